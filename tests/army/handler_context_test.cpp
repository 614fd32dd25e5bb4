// A handler unit outside the bot's library reaches the bot only through BotContext; this
// builds one against the test context without linking the bot.
#include <gtest/gtest.h>

#include "support/offline_adb.h"
#include "support/fake_bot_context.h"

namespace sarvik {
namespace {

class NoDevice : public device::AdbClient {
 public:
  NoDevice() : device::AdbClient(Value::map(), sarvik::testing::offline_adb_options()) {}
  cv::Mat screencap() override { return cv::Mat(90, 160, CV_8UC3, cv::Scalar(0, 0, 0)); }
  void tap(int x, int y) override { taps.emplace_back(x, y); }
  std::vector<std::pair<int, int>> taps;

};

// A WAIT_ARMY-like unit: waits the configured interval, then goes home.
void wait_then_home(BotContext& bot) {
  double interval = bot.config().get_double("bot.army_check_interval", 60);
  if (!bot._interruptible_sleep(interval)) return;
  bot.update_stats([](BotStats& s) { s.record_skip(); });
  bot.set_state(State::HOME);
}

TEST(HandlerContext, UnitRunsAgainstTheInterface) {
  NoDevice adb;
  vision::Vision vision(Value::map(), "no_templates_here");
  testing::FakeBotContext ctx(Value::map({{"bot", Value::map({{"army_check_interval", 12}})}}), adb, vision);
  ctx.set_state(State::WAIT_ARMY);
  HandlerTable table;
  table.set(State::WAIT_ARMY, wait_then_home);
  ASSERT_TRUE(table.find(State::WAIT_ARMY));
  EXPECT_FALSE(table.find(State::DEPLOY));
  (*table.find(State::WAIT_ARMY))(ctx);
  EXPECT_EQ(ctx.state(), State::HOME);
  EXPECT_EQ(ctx.sleeps, (std::vector<double>{12}));
  EXPECT_EQ(ctx.stats.skips, 1);

  // A handler that sees the stop flag leaves the state alone.
  ctx.set_state(State::WAIT_ARMY);
  ctx.stop();
  wait_then_home(ctx);
  EXPECT_EQ(ctx.state(), State::WAIT_ARMY);
}

}  // namespace
}  // namespace sarvik
