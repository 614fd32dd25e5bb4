// The deploy and battle-end unit against the handler interface, with a device that only
// counts: the cached battle-over test, and DEPLOY's bookkeeping when no troop is deployed.
#include "support/offline_adb.h"
#include "attack/deploy_cycle.h"

#include <gtest/gtest.h>

#include "app/yaml_io.h"
#include "support/fake_bot_context.h"

namespace sarvik::attack {
namespace {

class CountingDevice : public device::AdbClient {
 public:
  CountingDevice() : device::AdbClient(Value::map(), sarvik::testing::offline_adb_options()) {}
  cv::Mat screencap() override {
    ++screencaps;
    if (broken) throw device::ScreencapDecodeError("Ekran tasvirini decode qilib bo'lmadi");
    return cv::Mat(900, 1600, CV_8UC3, cv::Scalar(60, 60, 60));
  }
  bool broken = false;
  void tap(int, int) override { ++taps; }
  void tap_batch(const std::vector<cv::Point2d>&, int, int, const ShouldStop&) override { ++taps; }
  int screencaps = 0;
  int taps = 0;

};

struct Unit {
  explicit Unit(const std::string& yaml)
      : config(yaml::parse(yaml)), vision(Value::map(), "no_templates_here"), ctx(config, adb, vision), cycle(config, nullptr) {}
  Value config;
  CountingDevice adb;
  vision::Vision vision;
  testing::FakeBotContext ctx;
  DeployCycle cycle;
};

TEST(DeployCycleBattleOver, CallsWithoutAFrameAreAnsweredFromTheCacheWithinTheInterval) {
  Unit u("deploy: {battle_over_min_interval: 30}\n");
  u.ctx.on_home = [](const cv::Mat&) { return false; };
  EXPECT_FALSE(u.cycle._battle_over(u.ctx));  // real test: one screenshot
  EXPECT_FALSE(u.cycle._battle_over(u.ctx));  // cached
  EXPECT_EQ(u.adb.screencaps, 1);
  // A given frame is always tested and refreshes the cache: the home village ends the battle.
  u.ctx.on_home = [](const cv::Mat&) { return true; };
  EXPECT_TRUE(u.cycle._battle_over(u.ctx, cv::Mat(900, 1600, CV_8UC3, cv::Scalar(0, 0, 0))));
  EXPECT_TRUE(u.cycle._battle_over(u.ctx));
  EXPECT_EQ(u.adb.screencaps, 1);
}

TEST(DeployCycleBattleOver, ZeroIntervalTestsEveryCall) {
  Unit u("deploy: {battle_over_min_interval: 0}\n");
  u.ctx.on_home = [](const cv::Mat&) { return false; };
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(u.cycle._battle_over(u.ctx));
  EXPECT_EQ(u.adb.screencaps, 3);
}

// The attack was counted when the loot was judged (CHECK_LOOT); the deploy counts nothing.
TEST(DeployCycleHandler, UnknownModeDeploysNothingAndGoesToFinish) {
  Unit u("troops: {use_full_army: false}\ndeploy_mode: sideways\ntelegram: {milestone_every: 1}\n");
  u.ctx.on_home = [](const cv::Mat&) { return false; };
  u.ctx.set_state(State::DEPLOY);
  u.cycle._handle_deploy(u.ctx);
  EXPECT_EQ(u.ctx.state(), State::FINISH);
  EXPECT_EQ(u.ctx.attack_count(), 0);
  EXPECT_EQ(u.adb.taps, 0);
  EXPECT_TRUE(u.ctx.telemetry.empty());
  EXPECT_TRUE(u.ctx.notes.empty());
}

// A screen nobody could read gives no verdict: not "battle over", not "running", not "card
// empty"; the fault goes to the loop (which counts one error and recovers).
TEST(DeployCycleBattleOver, AnUnreadableScreenIsNoVerdict) {
  Unit u("deploy: {battle_over_min_interval: 0}\n");
  u.adb.broken = true;
  EXPECT_THROW(u.cycle._battle_over(u.ctx), device::ScreencapDecodeError);
  u.ctx.set_state(State::DEPLOY);
  EXPECT_THROW(u.cycle._handle_deploy(u.ctx), device::ScreencapDecodeError);
  EXPECT_EQ(u.ctx.state(), State::DEPLOY);
  EXPECT_EQ(u.adb.taps, 0);
}

// After the battle the next state follows the bot's strategy, normalised once by the bot.
TEST(FinishHandler, NextStateFollowsTheBotsStrategy) {
  struct Case {
    std::string strategy;
    std::string config;
    State next;
  } cases[] = {
      {"mixed", "", State::COLLECT},
      {"attack_only", "", State::HOME},
      {"farming_only", "", State::COLLECT},
      {"mixed", "bot: {collect_after_attack: false}\n", State::HOME},
      // The raw text in the file is not what the handler reads.
      {"attack_only", "strategy: ' Mixed '\n", State::HOME},
  };
  for (const auto& c : cases) {
    Unit u(c.config.empty() ? "{}" : c.config);
    u.ctx.strategy_value = c.strategy;
    u.ctx.on_home = [](const cv::Mat&) { return true; };  // the game went home by itself
    u.ctx.set_state(State::FINISH);
    u.cycle._handle_finish(u.ctx);
    EXPECT_EQ(u.ctx.state(), c.next) << c.strategy << " " << c.config;
  }
}

TEST(DeployCycleHandler, BattleAlreadyOverGoesStraightToFinish) {
  Unit u("");
  u.ctx.on_home = [](const cv::Mat&) { return true; };
  u.ctx.set_state(State::DEPLOY);
  u.cycle._handle_deploy(u.ctx);
  EXPECT_EQ(u.ctx.state(), State::FINISH);
  EXPECT_EQ(u.ctx.attack_count(), 0);
  EXPECT_EQ(u.adb.taps, 0);
}

TEST(DeployCycleHandler, StopRequestedLeavesTheStateAlone) {
  Unit u("");
  u.ctx.set_state(State::DEPLOY);
  u.ctx.stop();
  u.cycle._handle_deploy(u.ctx);
  EXPECT_EQ(u.ctx.state(), State::DEPLOY);
  EXPECT_EQ(u.adb.screencaps, 0);
}

}  // namespace
}  // namespace sarvik::attack
