// COLLECT against the handler interface: the farming-only pause follows the bot's strategy
// (normalised once by the bot), not the raw text of the configuration.
#include "village/collect_cycle.h"

#include <gtest/gtest.h>

#include "app/yaml_io.h"
#include "image_codec/image_codec.h"
#include "support/fake_bot_context.h"
#include "support/offline_adb.h"
#include "support/screen_parts.h"
#include "support/temp_dir.h"

namespace sarvik::village {
namespace {

class PlainDevice : public device::AdbClient {
 public:
  PlainDevice() : device::AdbClient(Value::map(), testing::offline_adb_options()) {}
  cv::Mat screencap() override { return cv::Mat(900, 1600, CV_8UC3, cv::Scalar(60, 90, 40)); }
  void tap(int, int) override {}
  void swipe(int, int, int, int, int) override { ++swipes; }
  int swipes = 0;
};

TEST(CollectHandler, FarmingOnlyPauseFollowsTheBotsStrategy) {
  testing::TempDir dir;
  std::filesystem::create_directories(dir.file("templates"));
  sarvik::image_codec::write_file(dir.file("templates/collector_gold_bubble.png"), testing::noise_patch("collector_gold_bubble"));
  struct Case {
    std::string strategy;
    bool pauses;
  } cases[] = {{"farming_only", true}, {"mixed", false}, {"attack_only", false}};
  for (const auto& c : cases) {
    // The file says something else: only the bot's value counts.
    const Value config = yaml::parse("strategy: Farming_Only\nvillage: {collect_interval: 42}\nbot: {collect: {tour_enabled: false}}\n");
    PlainDevice adb;
    vision::Vision vision(config, dir.file("templates"));
    testing::FakeBotContext ctx(config, adb, vision);
    ctx.strategy_value = c.strategy;
    CollectCycle cycle(config);
    ctx.set_state(State::COLLECT);
    cycle._handle_collect(ctx);
    EXPECT_EQ(ctx.state(), State::HOME);
    const bool paused = std::find(ctx.sleeps.begin(), ctx.sleeps.end(), 42.0) != ctx.sleeps.end();
    EXPECT_EQ(paused, c.pauses) << c.strategy;
  }
}

}  // namespace
}  // namespace sarvik::village
