// The scripted screen source on its own: frames, regions, keys, timers, packages, and the
// errors a scenario author sees.
#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/yaml_io.h"
#include "image_codec/image_codec.h"
#include "vdevice/png_provider.h"
#include "vdevice/source_registry.h"

namespace vdevice {
namespace {

// The default screen of 64x48 is the space in which the region and tap coordinates of these tests
// are given. `dir` is where the pictures named in a scenario are looked up.
std::unique_ptr<ScreenSource> make(const std::string& yaml, const std::string& dir = "", cv::Size size = {64, 48}) {
  return make_screen_source("scripted", sarvik::yaml::parse(yaml), size, dir);
}

// Asking for a frame also moves the source's clock on to `t` and lets due timers run, so the calls
// in a test go forward in time.
cv::Vec3b scripted_centre(ScreenSource& s, double t) {
  cv::Mat f = s.frame(t);
  return f.at<cv::Vec3b>(f.rows / 2, f.cols / 2);
}

// OpenCV orders the channels blue, green, red, so "#ff0000" in a scenario reads back as (0, 0,
// 255).
const cv::Vec3b RED(0, 0, 255), GREEN(0, 255, 0), BLUE(255, 0, 0), WHITE(255, 255, 255);

TEST(ScriptedSource, TimersChainAndReportEachSwitch) {
  auto s = make(R"(
scripted:
  frames:
    splash: {background: "#ff0000", after_s: 1, then: loading}
    loading: {background: "#00ff00", after_s: 0.5, then: home}
    home: {background: "#0000ff"}
)");
  std::vector<nlohmann::json> events;
  s->on_world_event = [&](const nlohmann::json& e) { events.push_back(e); };
  EXPECT_EQ(scripted_centre(*s, 0.0), RED);
  EXPECT_EQ(scripted_centre(*s, 0.99), RED);
  EXPECT_EQ(scripted_centre(*s, 1.2), GREEN);
  // The second timer counts from when the first was due, not from when it was noticed: 1 + 0.5 =
  // 1.5, so 1.6 is blue. Counted from the call at 1.2 it would still be green.
  EXPECT_EQ(scripted_centre(*s, 1.6), BLUE);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], nlohmann::json::parse(R"({"event":"frame","from":"splash","to":"loading","cause":"timer"})"));
  // Both timers run off in one step when time jumps.
  auto again = make(R"(
scripted:
  frames:
    splash: {background: "#ff0000", after_s: 1, then: loading}
    loading: {background: "#00ff00", after_s: 0.5, then: home}
    home: {background: "#0000ff"}
)");
  // A single call has to work through both switches, due at 1 and 1.5, before it draws.
  EXPECT_EQ(scripted_centre(*again, 10.0), BLUE);
}

TEST(ScriptedSource, RegionsTakeTapsAndHoldsButNotDrags) {
  auto s = make(R"(
scripted:
  frames:
    home:
      background: "#ff0000"
      regions: [{name: b, x: 0, y: 0, w: 10, h: 10, goto: next}]
    next: {background: "#00ff00", regions: [{name: back, x: 0, y: 0, w: 64, h: 48, goto: home}]}
)");
  // Starts inside region b and ends outside it; it must not count as a press on b.
  Gesture drag{Gesture::Kind::Drag, {{5, 5}}, {{50, 40}}, 300, 1.0};
  s->touch(drag, 0.1);
  EXPECT_EQ(scripted_centre(*s, 0.2), RED);
  // Same starting point, but without movement: a hold of 900 ms works like a tap.
  Gesture hold{Gesture::Kind::Hold, {{5, 5}}, {{5, 5}}, 900, 1.0};
  s->touch(hold, 0.3);
  EXPECT_EQ(scripted_centre(*s, 0.4), GREEN);
  // (30, 30) lies outside the 10x10 region of "home" but inside the full-screen region of "next",
  // so only the frame now showing can have taken it.
  Gesture tap{Gesture::Kind::Tap, {{30, 30}}, {{30, 30}}, 0, 1.0};
  s->touch(tap, 0.5);
  EXPECT_EQ(scripted_centre(*s, 0.6), RED);
}

TEST(ScriptedSource, ForceStopShowsTheLauncherFrameAndLaunchRestarts) {
  auto s = make(R"(
scripted:
  package: com.game
  start_frame: title
  launcher_frame: desk
  frames:
    title: {background: "#ff0000", regions: [{name: go, x: 0, y: 0, w: 64, h: 48, goto: play}]}
    play: {background: "#00ff00"}
    desk: {background: "#ffffff"}
)");
  // Leaves the start frame first; otherwise the last check could not tell a restart from a game
  // that simply went on.
  s->touch(Gesture{Gesture::Kind::Tap, {{1, 1}}, {{1, 1}}, 0, 1.0}, 0.1);
  EXPECT_EQ(scripted_centre(*s, 0.2), GREEN);
  // Stopping a package that is not this game changes nothing.
  s->force_stop("com.other", 0.3);
  EXPECT_EQ(s->foreground_package(0.3), "com.game");
  s->force_stop("com.game", 0.4);
  EXPECT_EQ(s->foreground_package(0.4), "com.android.launcher3");
  EXPECT_EQ(scripted_centre(*s, 0.5), WHITE);
  // Had the title frame taken this tap, "play" would show green after the launch.
  s->touch(Gesture{Gesture::Kind::Tap, {{1, 1}}, {{1, 1}}, 0, 1.0}, 0.6);  // the game does not see it
  s->launch("com.game", 0.7);
  EXPECT_EQ(s->foreground_package(0.7), "com.game");
  EXPECT_EQ(scripted_centre(*s, 0.8), RED);  // started again at its start frame
}

TEST(ScriptedSource, KeysOfTheFrameWinOverGlobalKeys) {
  auto s = make(R"(
scripted:
  keys: {3: a}
  frames:
    a: {background: "#ff0000", keys: {4: b}}
    b: {background: "#00ff00", keys: {3: b}}
)");
  s->key_event(4, 0.1);
  EXPECT_EQ(scripted_centre(*s, 0.1), GREEN);
  // The global key 3 leads to "a", which would show red; staying green proves that the frame's own
  // entry was used.
  s->key_event(3, 0.2);  // b's own key 3 stays on b
  EXPECT_EQ(scripted_centre(*s, 0.2), GREEN);
  // A key that neither the frame nor the global list knows is ignored.
  s->key_event(66, 0.3);
  EXPECT_EQ(scripted_centre(*s, 0.3), GREEN);
}

TEST(ScriptedSource, PngFilesAreServedExactlyOnlyAtTheScreenSize) {
  std::string dir = ::testing::TempDir();
  cv::Mat pic(48, 64, CV_8UC3, cv::Scalar(10, 20, 30));
  sarvik::image_codec::write_file(dir + "/exact.png", pic);
  sarvik::image_codec::write_file(dir + "/small.png", cv::Mat(24, 32, CV_8UC3, cv::Scalar(10, 20, 30)));
  // Read in binary mode, as the comparison below is byte for byte with the file and not with its
  // pixels.
  std::ifstream in(dir + "/exact.png", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto s = make("scripted:\n  frames:\n    a: {png: exact.png}\n    b: {png: small.png}\n  keys: {4: b}\n", dir);
  // Serving ready PNG bytes is a separate interface that a screen source may offer, so it has to
  // be asked for by a cast that gives null otherwise.
  auto* provider = dynamic_cast<PngBytesProvider*>(s.get());
  ASSERT_NE(provider, nullptr);
  // Drawn first so that the bytes asked for next belong to frame "a".
  s->frame(0);
  ASSERT_NE(provider->current_png_bytes(), nullptr);
  EXPECT_EQ(*provider->current_png_bytes(), bytes);
  s->key_event(4, 0.1);
  cv::Mat f = s->frame(0.2);
  EXPECT_EQ(f.size(), cv::Size(64, 48));  // resized to the screen
  // The file holds 32x24 pixels while the screen shows 64x48, so its bytes no longer describe the
  // picture and none are offered.
  EXPECT_EQ(provider->current_png_bytes(), nullptr);
}

TEST(ScriptedSource, ScenarioMistakesAreNamed) {
  struct Case {
    const char* yaml;
    const char* message;
  } cases[] = {
      {"scripted: {frames: {a: {regions: [{goto: nowhere}]}}}", "scripted: 'a' refers to an unknown frame 'nowhere'"},
      {"scripted: {frames: {a: {after_s: 1}}}", "scripted.frames.a: after_s needs 'then'"},
      {"scripted: {frames: {a: {keys: {back: a}}}}", "scripted.frames.a.keys: key codes are numbers, got 'back'"},
      {"scripted: {frames: {a: {background: blue}}}", "scripted.frames.a.background: a colour is \"#rrggbb\" or [r, g, b]"},
      {"scripted: {frames: {a: {png: none.png}}}", "scripted.frames.a: cannot read /nonexistent/none.png"},
      {"scripted: {start_frame: z, frames: {a: {}}}", "scripted: 'start_frame' refers to an unknown frame 'z'"},
  };
  for (const auto& c : cases) {
    try {
      // No frame is requested: unknown targets, bad colours and unreadable files must already be
      // reported when the source is made, not when the frame is first shown.
      make(c.yaml, "/nonexistent");
      ADD_FAILURE() << "accepted: " << c.yaml;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), c.message) << c.yaml;
    }
  }
}

}  // namespace
}  // namespace vdevice
