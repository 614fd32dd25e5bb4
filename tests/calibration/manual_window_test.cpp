// `sarvik calibrate` in its real window on a private X display: this test moves the pointer
// and presses keys as a user does (xdotool), marks the village screen of the simulated game on
// the virtual device, then closes the window. The templates saved must be found on the live
// screen, the trophy region must read the world's trophies, and a screenshot of the window
// with its instruction panel is kept.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <chrono>
#include <filesystem>
#include <thread>

#include <opencv2/imgproc.hpp>

#include "app/file_util.h"
#include "app/migrations.h"
#include "app/yaml_io.h"
#include "calibration/calibrate_vocabulary.h"
#include "calibration/highgui_window.h"
#include "image_codec/image_codec.h"
#include "support/adb_fixture.h"
#include "support/background_process.h"
#include "support/page_tools.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "support/xvfb_display.h"
#include "vdevice/world/game_world.h"
#include "vision/regions.h"
#include "vision/vision.h"

namespace sarvik::calibration {
namespace {

namespace fs = std::filesystem;
using namespace sarvik::testing;

const char* const GAME =
    "seed: 9\n"
    "player: {trophies: 1468, resources: {gold: 600000, elixir: 500000, dark: 4000}, builders: 5, free_builders: 1}\n"
    "battle: {scout_s: 100000}\n";

// Where the kept screenshots go: $SARVIK_TEST_ARTEFACTS, else the build folder.
fs::path artefact_dir() { return fs::path(sarvik::testing::test_artefacts_dir()); }

TEST(ManualCalibrationWindow, MarksTheVillageWithTheMouse) {
  XvfbDisplay x;
  if (!x.available()) GTEST_SKIP() << x.reason();

  const cv::Size size(1600, 900);  // shown at 1280 x 720: every corner is mapped back
  const double scale = 1280.0 / 1600.0;
  VdeviceProcess::Options device;
  device.scenario_yaml = std::string("source: game\nsize: 1600x900\n") + GAME;
  AdbFixture fx(device);
  // The same world in this process tells where the device draws each element.
  auto world = vdevice::world::make_game_world(yaml::parse(GAME), size);

  TempDir work;
  Value config = Value::map();
  config.set_path("config_version", Value(std::string(CONFIG_VERSION)));
  config.set_path("adb.serial", fx.device_address());
  config.set_path("adb.binary_path", fx.server().adb_path());
  write_file_atomic(work.file("config.yaml"), yaml::dump(config));
  TempDir runtime;
  ::chmod(runtime.path().c_str(), 0700);

  BackgroundProcess::Options run;
  run.program = std::string(SARVIK_BIN_DIR) + "/sarvik";
  run.args = {"-c", "config.yaml", "calibrate"};
  run.cwd = work.path();
  run.env = fx.client_options().env;
  run.env["DISPLAY"] = x.name();
  run.env["XDG_RUNTIME_DIR"] = runtime.path();
  run.env["QT_QPA_PLATFORM"] = "xcb";
  BackgroundProcess cli(run);
  auto fail_text = [&] { return "\n--- stdout\n" + cli.output() + "\n--- stderr\n" + cli.errors(); };

  const std::string win = x.wait_window(CALIBRATION_WINDOW_NAME, 30);
  ASSERT_FALSE(win.empty()) << "no calibration window" << fail_text();
  ASSERT_TRUE(x.key(win, "space"));  // the intro
  size_t at = cli.wait_for_output("SARVIK — QO'LDA KALIBRATSIYA", 10);
  ASSERT_NE(at, std::string::npos) << fail_text();
  // The home screen's prompt: the game shows the village already.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(x.key(win, "space"));

  const std::vector<std::string> not_on_the_village = {"reconnect_button", "loading_screen", "upgrade_confirm_button"};
  const auto groups = group_items_by_screen(default_item_names());
  ASSERT_EQ(groups[0].first, "home");
  std::vector<std::string> drawn;
  int idx = 0;
  for (const std::string& name : groups[0].second) {
    ++idx;
    at = cli.wait_for_output("[" + std::to_string(idx) + "/30] ", 20, at);
    ASSERT_NE(at, std::string::npos) << name << fail_text();
    const std::optional<cv::Rect> rect = world->element_rect(name);
    const bool skip = std::find(not_on_the_village.begin(), not_on_the_village.end(), name) != not_on_the_village.end();
    if (skip || !rect) {
      ASSERT_TRUE(x.key(win, "s"));
      at = cli.wait_for_output("  [—] " + name + " o'tkazildi.", 10, at);
      ASSERT_NE(at, std::string::npos) << name << fail_text();
      continue;
    }
    // Drawn from the lower right corner to the upper left one, as people also do.
    const int x1 = static_cast<int>(std::ceil(rect->x * scale)), y1 = static_cast<int>(std::ceil(rect->y * scale));
    const int x2 = static_cast<int>((rect->x + rect->width) * scale), y2 = static_cast<int>((rect->y + rect->height) * scale);
    // Enter once the rectangle shows, as a user does (the key must not overtake the mouse). A
    // drag that ends before the window has taken the new picture leaves nothing, so it is drawn
    // again, as a person would; the waits only guard against a hang on two loaded cores.
    bool shown = false;
    for (int attempt = 0; attempt < 3 && !shown; ++attempt) {
      ASSERT_TRUE(x.drag(win, x2, y2, x1, y1));
      const cv::Rect placed = x.window_rect(win);
      const cv::Point edge_at(placed.x + x1, placed.y + (y1 + y2) / 2);
      shown = sarvik::testing::wait_until(
          [&] {
            const cv::Mat px = x.screenshot(cv::Rect(edge_at, cv::Size(1, 1)));
            return !px.empty() && px.at<cv::Vec3b>(0, 0) == cv::Vec3b(0, 255, 0);
          },
          10.0, 50);
    }
    ASSERT_TRUE(shown) << name << ": no selection rectangle on the screen" << fail_text();
    if (name == "trophy_roi") {
      // The window as the user sees it: the picture, the green rectangle, the instructions.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      const cv::Mat whole = x.screenshot();
      ASSERT_FALSE(whole.empty());
      const cv::Mat screen = whole(x.window_rect(win) & cv::Rect(0, 0, whole.cols, whole.rows)).clone();
      const fs::path kept = artefact_dir() / "manual_calibration_window.png";
      sarvik::image_codec::write_file(kept.string(), screen);
      RecordProperty("screenshot", kept.string());
      EXPECT_EQ(screen.size(), cv::Size(1280, 720));
      const cv::Vec3b edge = screen.at<cv::Vec3b>((y1 + y2) / 2, x1);
      EXPECT_EQ(edge, cv::Vec3b(0, 255, 0)) << "selection rectangle at " << x1 << "," << (y1 + y2) / 2;
      // The panel moved to the bottom, out of the way of the marked corner: dark, with white text.
      cv::Mat grey;
      cv::cvtColor(screen(cv::Rect(12, 560, 700, 150)), grey, cv::COLOR_BGR2GRAY);
      EXPECT_GT(cv::countNonZero(grey > 240), 500);
      EXPECT_LT(cv::mean(grey)[0], 80);
    }
    ASSERT_TRUE(x.key(win, "Return"));
    at = cli.wait_for_output("  [OK] " + name + " saqlandi — ", 20, at);
    ASSERT_NE(at, std::string::npos) << name << fail_text();
    drawn.push_back(name);
  }
  // The next screen's prompt is up: the user closes the window there.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(x.request_close(win));
  ASSERT_EQ(cli.wait_exit(20), 0) << fail_text();
  const std::string out = cli.output();
  EXPECT_NE(out.find("KALIBRATSIYA BEKOR QILINDI"), std::string::npos) << out;
  EXPECT_NE(out.find("[OK] trophy_roi saqlandi — ✓ o'qildi: 1468"), std::string::npos) << out;
  EXPECT_EQ(out.find("TOPILMADI"), std::string::npos) << out;
  EXPECT_GE(drawn.size(), 10u);

  // What was saved works on the live screen through the bot's own matching and reading.
  auto adb = fx.connected_client();
  const cv::Mat live = adb->screencap();
  vision::Vision vision(work.file("templates"));
  vision.set_screen_width(live.cols);
  for (const std::string& name : drawn) {
    if (is_region_element(name)) continue;
    const auto m = vision.template_match(live, name);
    ASSERT_TRUE(m) << name;
    const cv::Rect r = *world->element_rect(name);
    EXPECT_LE(std::abs(m->x - (r.x + r.width / 2)) + std::abs(m->y - (r.y + r.height / 2)), 4) << name;
  }
  const Value roi = yaml::load_file(work.file("roi_config.yaml"));
  EXPECT_EQ(roi.get_int("screen_resolution.width", 0), 1600);
  const std::optional<vision::Region> trophy = vision::region_from_entry(*roi.find("trophy_roi"));
  ASSERT_TRUE(trophy);
  EXPECT_EQ(vision.ocr_number(live, *trophy), 1468);
  EXPECT_EQ(roi.find("attack_button"), nullptr);
}

}  // namespace
}  // namespace sarvik::calibration
