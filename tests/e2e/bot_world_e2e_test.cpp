// The bot against the simulated game: the home screen is confirmed at each supported screen
// size with one calibration set, the regions scaled to the device.
#include <filesystem>

#include <gtest/gtest.h>

#include "app/yaml_io.h"
#include "app/compose/bot_assembly.h"
#include "core/bot_fakes.h"
#include "support/adb_fixture.h"
#include "support/temp_dir.h"

namespace sarvik {
namespace {
using namespace sarvik::testing;
namespace fs = std::filesystem;

// Starts the complete bot from build_bot against an emulated device of a given size and stops it
// on reaching CHECK_ARMY, so what is judged is the path from start to a confirmed home screen.
// Each size gets its own work directory with the calibration in place before the bot is built, a
// device process and a config pointed at that device. The checks then compare the log, the screen
// size and the scaled regions with the requested size.
const char* WORLD_PACKAGE = "com.vell.village";

// The calibration set shipped at the repository root; where it is not there yet, the one
// the simulated game exports at its reference size.
void install_calibration(const fs::path& into) {
  const fs::path root(SARVIK_SOURCE_DIR);
  // The error_code overloads make a missing path answer false instead of throwing, so lacking
  // either the file or the directory leads to the export below.
  std::error_code ec;
  if (fs::is_regular_file(root / "roi_config.yaml", ec) && fs::is_directory(root / "templates", ec)) {
    // A recursive copy merges into an existing directory, so the old templates go first and two
    // sets never mix.
    fs::remove_all(into / "templates");
    fs::copy(root / "templates", into / "templates", fs::copy_options::recursive);
    fs::copy_file(root / "roi_config.yaml", into / "roi_config.yaml", fs::copy_options::overwrite_existing);
    return;
  }
  TempDir out;
  auto r = run_program(std::string(SARVIK_BIN_DIR) + "/sarvik-vdevice",
                       {"--export-calibration", out.path(), "--size", "1600x900"}, out.path());
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  fs::remove_all(into / "templates");
  fs::copy(fs::path(out.path()) / "templates", into / "templates", fs::copy_options::recursive);
  fs::copy_file(fs::path(out.path()) / "roi_config.yaml", into / "roi_config.yaml",
                fs::copy_options::overwrite_existing);
}

class HomeAtResolution : public ::testing::TestWithParam<std::pair<int, int>> {};

TEST_P(HomeAtResolution, ConfirmedWithScaledRegions) {
  const auto [w, h] = GetParam();
  const std::string size = std::to_string(w) + "x" + std::to_string(h);
  WorkDir dir({});
  install_calibration(dir.path());
  VdeviceProcess::Options device;
  device.scenario_yaml = "source: game\nseed: 5\n";
  device.extra_args = {"--size", size};
  AdbFixture fx(device);
  LogCapture logs;

  Value config = yaml::parse("village: {collect_on_startup: false}\nbot: {tap_delay_min: 0, tap_delay_max: 0}\nhumanize: {action_jitter_min: 0, action_jitter_max: 0, micro_break_chance: 0}\n");
  config.set_path("adb.serial", fx.device_address());
  config.set_path("adb.binary_path", fx.server().adb_path());
  config.set_path("adb.package", WORLD_PACKAGE);
  BotOptions o;
  o.fixed_wait_scale = 0.2;
  // The factory holds fx by reference; fx is declared before the bot and so outlives it.
  o.adb_factory = [&fx](const Value& cfg, device::AdbClientOptions opts) {
    opts.env = fx.client_options().env;
    return std::make_unique<device::AdbClient>(cfg, std::move(opts));
  };
  auto built = build_bot(config, {}, {}, {}, std::move(o));
  VellBot& bot = *built;
  // Stays -1 if CHECK_ARMY is never reached, which fails the check for 0 just as a counted error
  // does.
  int errors = -1;
  bot.handlers().set(State::CHECK_ARMY, [&](BotContext& b) {
    errors = b.error_count();
    b.stop();
  });
  bot.run();

  EXPECT_TRUE(logs.has("Asosiy ekran tasdiqlandi")) << size;
  EXPECT_EQ(errors, 0);
  EXPECT_EQ(bot.screen_w(), w);
  EXPECT_EQ(bot.roi_config().get_int("screen_resolution.width", 0), w);
  EXPECT_EQ(bot.roi_config().get_int("screen_resolution.height", 0), h);
  if (w == 1600) {
    EXPECT_TRUE(logs.has("Kalibratsiya o'lchami mos: 1600x900"));
  } else {
    EXPECT_TRUE(logs.has("OCR ROI avto-masshtablandi: reference 1600x900 → joriy " + size));
    // A region keeps its place on the screen: x scales with the width.
    auto loot = bot._roi_from("loot_gold_roi");
    ASSERT_TRUE(loot);
    // The file still has to hold reference values here, so the check relies on scaling being done
    // in memory only.
    Value file = yaml::load_file("roi_config.yaml");
    // An x of 100 in the file is expected near 80 at width 1280 and near 120 at 1920; the
    // tolerance of 1 covers rounding to whole pixels.
    EXPECT_NEAR(loot->x, file.get_double("loot_gold_roi.x", 0) * w / 1600.0, 1.0);
  }
}

INSTANTIATE_TEST_SUITE_P(ThreeSizes, HomeAtResolution,
                         ::testing::Values(std::make_pair(1280, 720), std::make_pair(1600, 900),
                                           std::make_pair(1920, 1080)),
                         [](const auto& info) {
                           return std::to_string(info.param.first) + "x" + std::to_string(info.param.second);
                         });

}  // namespace
}  // namespace sarvik
