// The bot's side of Telegram: the remote-control manager over a real VellBot, the
// account-switch request, and the clean-up handing the stop message to the notifier's flush.
#include "core/bot_control.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "app/yaml_io.h"
#include "core/bot_fakes.h"

namespace sarvik {
namespace {
using namespace sarvik::testing;

// Puts sends and flushes into one list in the order they arrive, so a test can compare the order
// of the two kinds of call and not just their number.
class OrderNotifier : public NotifierPort {
 public:
  void send(const std::string&, const std::string& event, bool) override { calls.push_back("send:" + event); }
  bool flush() override {
    calls.push_back("flush");
    return true;
  }
  std::vector<std::string> calls;
};

// The handler sleeps 10 ms and sets no state, so the bot stays in HOME and run() goes on until
// something calls stop().
void loop_home(VellBot& bot) {
  bot.handlers().set(State::HOME, [](BotContext& b) { b._interruptible_sleep(0.01); });
}

TEST(BotControl, AccountSwitchRequestNeedsRotation) {
  WorkDir dir({"home_village"});
  // With an empty configuration rotation is off. The refused request must also leave nothing
  // pending, or a later tick would still switch the account.
  auto off = make_fake_bot(Value(ValueMap{}));
  EXPECT_EQ(off.bot->request_account_switch(),
            (std::pair<bool, std::string>{false, "Akkaunt-rotatsiya o'chirilgan (config: account_switch.enabled: false)."}));
  EXPECT_FALSE(off.bot->take_account_switch_request());

  LogCapture logs;
  auto on = make_fake_bot(yaml::parse("account_switch: {enabled: true}\n"));
  auto manager = make_bot_control(*on.bot);
  EXPECT_EQ(manager->switch_account(),
            "Qabul qilindi — bot xavfsiz nuqtaga (uy ekrani) yetgach keyingi akkauntga o'tadi.");
  EXPECT_TRUE(logs.has("INFO Masofaviy so'rov: keyingi akkauntga o'tish (HOME'da bajariladi)"));
  EXPECT_TRUE(on.bot->take_account_switch_request());
  EXPECT_FALSE(on.bot->take_account_switch_request());  // consumed once
}

TEST(BotControl, ManagerReadsTheBotAndStopsItThroughItsCleanUp) {
  WorkDir dir({"home_village"});
  LogCapture logs;
  // The quotes keep the blanks around bs1 in the YAML value; the status text is expected to show
  // the name trimmed.
  auto fb = make_fake_bot(yaml::parse("instance_name: ' bs1 '\n"));
  auto manager = make_bot_control(*fb.bot);
  EXPECT_EQ(manager->status_text(), "Instans: bs1\nHolat: HOME (to'xtagan)\nHujumlar: 0\nXatolar: 0");
  EXPECT_EQ(manager->start_bot(),
            "Bot bu yerdan ishga tushirilmaydi (boshqaruv serveri bot bilan birga ishlaydi). Kompyuterdagi GUI/CLI dan "
            "boshlang.");
  loop_home(*fb.bot);
  std::thread runner([&] { fb.bot->run(); });
  // run() sets the running flag on the other thread, so the test polls for it, at most 500 times
  // 10 ms, or 5 s.
  for (int i = 0; i < 500 && !fb.bot->running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fb.bot->running());
  EXPECT_EQ(manager->status_text(), "Instans: bs1\nHolat: HOME (ishlamoqda)\nHujumlar: 0\nXatolar: 0");
  EXPECT_EQ(manager->start_bot(), "Bot allaqachon ishlamoqda. /status — holat, /stop — to'xtatish.");
  EXPECT_EQ(manager->stats_text(), format_summary(fb.bot->stats_snapshot()));
  EXPECT_EQ(manager->stop_bot(), "To'xtatish signali yuborildi — joriy amal tugagach bot xavfsiz to'xtaydi.");
  // stop_bot() returns once the signal is sent. The closing log line is written by the clean-up
  // inside run(), so the thread is joined before the log is read.
  runner.join();
  EXPECT_FALSE(fb.bot->running());
  EXPECT_TRUE(logs.has("Bot tugatildi. Jami hujumlar: 0"));
}

TEST(BotControl, CleanUpFlushesAfterTheStopMessage) {
  WorkDir dir({"home_village"});
  auto fb = make_fake_bot(Value(ValueMap{}));
  auto notifier = std::make_shared<OrderNotifier>();
  fb.bot->set_notifier(notifier);
  // Stopping in the first tick takes the run straight from its start message to the clean-up,
  // which leaves three notifier calls to compare.
  fb.bot->handlers().set(State::HOME, [](BotContext& b) { b.stop(); });
  fb.bot->run();
  EXPECT_EQ(notifier->calls, (std::vector<std::string>{"send:start", "send:stop", "flush"}));
}

TEST(BotControl, DefaultSettingsLeaveTelegramOff) {
  WorkDir dir({"home_village"});
  LogCapture logs;
  auto fb = make_fake_bot(Value(ValueMap{}));
  fb.bot->handlers().set(State::HOME, [](BotContext& b) { b.stop(); });
  fb.bot->run();
  EXPECT_TRUE(logs.has("DEBUG Telegram control sozlanmagan — o'chiq"));
  EXPECT_FALSE(logs.has("Telegram masofaviy boshqaruv YOQILDI"));
  // A line counts as a warning when WARNING stands at position 0; the level and the word Telegram
  // must not meet in one line.
  for (const auto& line : logs.lines())
    EXPECT_FALSE(line.rfind("WARNING", 0) == 0 && line.find("Telegram") != std::string::npos) << line;
}

}  // namespace
}  // namespace sarvik
