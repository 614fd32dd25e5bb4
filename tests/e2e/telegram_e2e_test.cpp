// Telegram end to end: a farming run on the simulated game with a fake Bot API on loopback.
// The run reports its start, milestone and stop; commands from the allowed chats are answered
// and /stop ends the run through its clean-up, while the same commands from another chat are
// refused and change nothing. An API that stalls or drops every connection must not slow the
// loop nor cost statistics.
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <thread>

#include <gtest/gtest.h>

#include "app/file_util.h"
#include "app/yaml_io.h"
#include "core/bot_control.h"
#include "core/bot_fakes.h"
#include "farm_world.h"
#include "reporting/notifier.h"
#include "support/fake_telegram_api.h"
#include "support/wait_until.h"
#include "support/sarvik_run.h"

namespace sarvik {
namespace {
using namespace sarvik::testing;
using Clock = std::chrono::steady_clock;

const std::string TOKEN = "424242:AAG-e2e_Secret_token";

// Runs the bot on its own thread; a failed check still stops and joins it.
class BotThread {
 public:
  explicit BotThread(VellBot& bot) : bot_(bot), thread_([&bot] { bot.run(); }) {}
  ~BotThread() {
    if (!thread_.joinable()) return;
    bot_.stop();
    thread_.join();
  }
  // Waits for a run that ends by itself.
  void join() { thread_.join(); }

 private:
  VellBot& bot_;
  std::thread thread_;
};

std::string telegram_yaml(const FakeTelegramApi& api) {
  return "telegram: {enabled: true, bot_token: '" + TOKEN +
         "', chat_id: 555, control_enabled: true, allowed_chat_ids: [777], api_base: '" + api.base() +
         "', milestone_every: 1, min_interval: 0}\n";
}

// A working folder with the game's calibration set, the virtual device playing `world` behind
// a private adb server, and the fake Bot API.
struct TelegramWorld {
  explicit TelegramWorld(const std::string& world) : fx(device_options(world)) {
    install_world_calibration(dir.path());
  }
  static VdeviceProcess::Options device_options(const std::string& world) {
    VdeviceProcess::Options device;
    device.scenario_yaml = world;
    return device;
  }
  WorkDir dir{{}};
  AdbFixture fx;
  FakeTelegramApi api{TOKEN};
};

TEST(TelegramE2E, FarmingRunReportsAndObeysOnlyTheAllowedChats) {
  TelegramWorld world(SMALL_ARMY_WORLD);
  AdbFixture& fx = world.fx;
  FakeTelegramApi& api = world.api;
  LogCapture logs;
  auto bot = make_farm_bot(
      fx, farm_config(fx, "deploy: {spell_count: 1, end_battle_min_wait: 60, hold_deploy: false}\n" + telegram_yaml(api)));
  BotThread runner(*bot);

  ASSERT_TRUE(api.wait_text("555", "🤖 Bot ishga tushdi (strategiya: mixed).", 30));
  ASSERT_TRUE(api.wait_text("555", "Vell bot boshqaruvi yoqildi. /help — buyruqlar.", 10));

  // A stranger, by number and by text: refused, nothing else happens.
  api.push_text(999, "/stop");
  api.push_text("999", "/status");
  ASSERT_TRUE(wait_until([&] { return api.sent_to("999").size() == 2; }, 10));
  for (const auto& s : api.sent_to("999")) EXPECT_EQ(s.text, "Ruxsat yo'q.");
  EXPECT_TRUE(bot->running());
  EXPECT_EQ(logs.count("To'xtatish signali qabul qilindi"), 0);

  ASSERT_TRUE(api.wait_text("555", "⚔️ 1-hujum boshlandi.\n\nIshlash vaqti: ", 60));

  // The allowed chats: a listed one by number, the configured one by text.
  api.push_text(777, "/status");
  ASSERT_TRUE(api.wait_text("777", "Holat: ", 10));
  const std::string status = api.sent_to("777").back().text;
  EXPECT_NE(status.find("(ishlamoqda)"), std::string::npos) << status;
  EXPECT_NE(status.find("Hujumlar: 1"), std::string::npos) << status;
  api.push_text("555", "/stop@sarvik_bot");
  ASSERT_TRUE(api.wait_text("555", "To'xtatish signali yuborildi — joriy amal tugagach bot xavfsiz to'xtaydi.", 10));
  ASSERT_TRUE(wait_until([&] { return !bot->running(); }, 30));
  runner.join();

  // The clean-up ran and its forced stop message carries the summary.
  EXPECT_TRUE(logs.has("Bot tugatildi. Jami hujumlar: 1"));
  ASSERT_TRUE(api.wait_text("555", "🔴 Bot to'xtadi.\n\nIshlash vaqti: ", 1));
  std::string stop_text;
  for (const auto& s : api.sent_to("555"))
    if (s.text.rfind("🔴 Bot to'xtadi.", 0) == 0) stop_text = s.text;
  EXPECT_NE(stop_text.find("Hujumlar: 1"), std::string::npos) << stop_text;
  EXPECT_EQ(api.sent_to("555").back().text, stop_text);  // the last word of the run
  EXPECT_EQ(logs.count("To'xtatish signali qabul qilindi"), 1);
  EXPECT_EQ(logs.count("Telegram: ruxsatsiz chat 999 buyruq yubordi"), 2);
  EXPECT_EQ(api.sent_to("999").size(), 2u);

  // The world agrees: one base shown was not skipped but attacked, and the statistics file
  // counts it.
  const auto record = read_record(fx.device());
  EXPECT_EQ(world_events(record, "base_shown").size(), world_events(record, "base_skipped").size() + 1);
  Value stats = yaml::parse(read_file("logs/stats.json").value_or(""));
  EXPECT_EQ(stats.get_int("attacks", -1), 1);

  // The token is nowhere: not in the log, not in the statistics file.
  for (const auto& line : logs.lines()) EXPECT_EQ(line.find(TOKEN), std::string::npos) << line;
  EXPECT_EQ(read_file("logs/stats.json").value_or("").find(TOKEN), std::string::npos);
  dump_run(logs, fx, "telegram_farm");
}

// The command line wires Telegram in: `sarvik run` reports its start, obeys /stop from the
// configured chat, exits 0 after its clean-up and never writes the token to its log file.
TEST(TelegramE2E, CommandLineRunIsStoppedFromTelegram) {
  TelegramWorld world(SMALL_ARMY_WORLD);
  AdbFixture& fx = world.fx;
  FakeTelegramApi& api = world.api;
  Value config = farm_config(fx, telegram_yaml(api) + "logging: {file: run.log, console: false}\n");
  write_file_atomic("config.yaml", yaml::dump(config));
  pid_t pid = spawn_sarvik_run(fx, {"run", "--log-level", "DEBUG"});
  ASSERT_GT(pid, 0);
  struct Reaper {
    pid_t pid;
    ~Reaper() {
      if (pid > 0 && ::kill(pid, 0) == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
      }
    }
  } reaper{pid};
  ASSERT_TRUE(api.wait_text("555", "🤖 Bot ishga tushdi", 30));
  ASSERT_TRUE(api.wait_text("555", "Vell bot boshqaruvi yoqildi.", 10));
  api.push_text(555, "/stop");
  int status = -1;
  for (int i = 0; i < 300 && ::waitpid(pid, &status, WNOHANG) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  reaper.pid = -1;
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(api.wait_text("555", "🔴 Bot to'xtadi.\n\nIshlash vaqti: ", 1));
  const std::string log = read_file("run.log").value_or("");
  EXPECT_NE(log.find("Telegram buyruq: /stop (chat 555)"), std::string::npos);
  EXPECT_NE(log.find("Bot tugatildi."), std::string::npos);
  EXPECT_EQ(log.find(TOKEN), std::string::npos);
  EXPECT_EQ(read_file("logs/stats.json").value_or("").find(TOKEN), std::string::npos);
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Bases are judged (and skipped) one after another while a notification goes out for each;
// the API is healthy, then stalls for 30 s per request, then drops every connection.
TEST(TelegramE2E, StalledOrDroppingApiDoesNotSlowTheLoop) {
  constexpr int PER_PHASE = 6;
  TelegramWorld world(
      "source: game\nseed: 5\nsearch_s: 0.3\nbattle: {scout_s: 100000}\n"
      "bases: {generate: {gold: [20000, 60000], elixir: [20000, 60000], dark: [0, 0], dead_ratio: 0}}\n");
  AdbFixture& fx = world.fx;
  FakeTelegramApi& api = world.api;
  LogCapture logs;
  auto bot = make_farm_bot(fx, farm_config(fx, "loot_threshold: {gold: 900000, elixir: 900000, dark_elixir: 90000}\n"
                                               "dark_elixir_enabled: false\nbot: {next_delay: 0.3}\n" +
                                                   telegram_yaml(api)));
  NotifierSettings settings = notifier_settings_from_config(bot->config());
  settings.timeout = 2.0;  // the final flush's bound
  bot->set_notifier(std::make_shared<TelegramNotifier>(settings));

  // Judged bases: when each verdict was reached; one notification per base.
  std::mutex mutex;
  std::vector<double> judged;
  const auto t0 = Clock::now();
  after_handler(*bot, State::CHECK_LOOT, [&](BotContext& b) {
    const int n = int(b.stats_snapshot().skips);
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (n == int(judged.size())) return;  // no verdict on this pass
      judged.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    }
    b._notify("⏭ baza " + std::to_string(n) + " o'tkazildi", "error", true);
    if (n >= 3 * PER_PHASE + 1) b.stop();
  });
  auto judged_count = [&] {
    std::lock_guard<std::mutex> lock(mutex);
    return int(judged.size());
  };
  BotThread runner(*bot);
  ASSERT_TRUE(wait_until([&] { return judged_count() >= PER_PHASE; }, 60)) << judged_count();
  api.set_stall_seconds(30);
  api.set_mode(FakeTelegramApi::Mode::stall);
  ASSERT_TRUE(wait_until([&] { return judged_count() >= 2 * PER_PHASE; }, 60)) << judged_count();
  api.set_mode(FakeTelegramApi::Mode::drop);
  ASSERT_TRUE(wait_until([&] { return !bot->running(); }, 60));
  const auto stop_seen = Clock::now();
  runner.join();
  const double cleanup_s = std::chrono::duration<double>(Clock::now() - stop_seen).count();

  std::vector<double> t;
  {
    std::lock_guard<std::mutex> lock(mutex);
    t = judged;
  }
  ASSERT_GE(int(t.size()), 3 * PER_PHASE + 1);
  // Time per base within each phase (the base at a switch belongs to neither).
  auto per_base = [&](int from, int to) {
    std::vector<double> d;
    for (int i = from + 1; i < to; ++i) d.push_back(t[i] - t[i - 1]);
    return d;
  };
  const double healthy = median(per_base(0, PER_PHASE));
  const double stalled = median(per_base(PER_PHASE, 2 * PER_PHASE));
  const double dropping = median(per_base(2 * PER_PHASE, 3 * PER_PHASE + 1));
  std::cout << "time per base judged: healthy " << healthy << " s, stalled " << stalled << " s, dropping " << dropping
            << " s; clean-up after the stop " << cleanup_s << " s" << std::endl;
  RecordProperty("per_base_healthy_s", std::to_string(healthy));
  RecordProperty("per_base_stalled_s", std::to_string(stalled));
  RecordProperty("per_base_dropping_s", std::to_string(dropping));
  // A send that waited on the network would cost each base its 2-8 s time-out; the margin is
  // far below that and far above the noise of a loaded machine.
  EXPECT_LT(stalled, healthy + 1.0);
  EXPECT_LT(dropping, healthy + 1.0);
  // The clean-up still gave the stop message its time-out, and no more.
  EXPECT_LT(cleanup_s, 2.0 + 4.0);

  // No statistics lost: the world, the log and the statistics file agree on every skip.
  const auto record = read_record(fx.device());
  const int world_skips = int(world_events(record, "base_skipped").size());
  EXPECT_GE(world_skips, 3 * PER_PHASE);
  EXPECT_EQ(logs.count("Loot yetarli emas — Next bosiladi"), world_skips);
  Value stats = yaml::parse(read_file("logs/stats.json").value_or(""));
  EXPECT_EQ(stats.get_int("skips", -1), world_skips);
  EXPECT_EQ(bot->stats_snapshot().skips, world_skips);
  // The healthy phase was delivered.
  EXPECT_TRUE(api.wait_text("555", "⏭ baza 1 o'tkazildi", 1));
  dump_run(logs, fx, "telegram_stall");
}

}  // namespace
}  // namespace sarvik
