// The simulated game inside the running device, driven through adb as the bot drives it:
// taps and holds by `input`, the zoom pinch by `sendevent`.
#include <gtest/gtest.h>

#include "pinch_script.h"
#include "vdevice_fixture.h"
#include "world_measure.h"

namespace sarvik::testing {
namespace {

using WorldDeviceTest = VdeviceTest;

// Plays the simulated game inside a device process through adb and judges the result by
// screenshots and recorded events. game_scenario writes the configuration, with or without touch
// slots, and each test hands it to start before anything else. Pinch scripts are joined into one
// shell command, and world_transform measures zoom and shift between the pictures taken before and
// after. world_events then picks the game's own events out of the device's records.
std::string game_scenario(bool slots) {
  return std::string("source: game\nsize: 1280x720\n"
                     "device:\n  realtime_input: false\n  input_devices:\n"
                     "    - {path: /dev/input/event2, name: virtual_touch, slots: ") +
         (slots ? "true" : "false") +
         ", min_x: 0, max_x: 32767, min_y: 0, max_y: 32767}\n"
         "game:\n  seed: 4\n  camera: {start_zoom: 1.25}\n  search_s: 0.5\n";
}

// Puts the separator only between lines, so "a" and "b" become "a; b", and the whole script runs
// in one shell call.
std::string joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += (s.empty() ? "" : "; ") + l;
  return s;
}

// A record wraps the game's event: the outer "event" is the object and the inner one its name.
// Only the inner objects are returned, in recorded order.
std::vector<nlohmann::json> world_events(const std::vector<nlohmann::json>& world, const std::string& name) {
  std::vector<nlohmann::json> out;
  for (const auto& r : world)
    if (r["event"]["event"] == name) out.push_back(r["event"]);
  return out;
}

TEST_F(WorldDeviceTest, SendeventPinchZoomsTheGameOutToItsLimit) {
  start(game_scenario(true));
  cv::Mat before = decode_png(exec_out({"screencap", "-p"}).out);
  ASSERT_EQ(before.size(), cv::Size(1280, 720));
  std::string pinch = joined(pinch_script("/dev/input/event2", 1280, 720, 345, 106, 8, true));
  EXPECT_EQ(shell(pinch).out, "");
  cv::Mat after = decode_png(exec_out({"screencap", "-p"}).out);
  auto t = vdevice::world::world_transform(before, after);
  ASSERT_TRUE(t);
  // The fingers close from 345 to 106, a factor of about 0.31, yet the picture shrinks only to
  // 0.8: from the start zoom of 1.25 down to 1.0, where the limit stops it.
  EXPECT_NEAR(t->scale, 0.8, 0.03);
  EXPECT_EQ(shell(pinch).out, "");
  auto t2 = vdevice::world::world_transform(after, decode_png(exec_out({"screencap", "-p"}).out));
  ASSERT_TRUE(t2);
  // The same pinch at the limit leaves the picture unchanged but is still reported, hence two
  // events below.
  EXPECT_NEAR(t2->scale, 1.0, 0.01);
  auto zooms = world_events(records("world"), "zoom_changed");
  ASSERT_EQ(zooms.size(), 2u);
  EXPECT_EQ(zooms[1]["at_limit"], true);
}

TEST_F(WorldDeviceTest, ThePinchOnATouchScreenWithoutSlotsOnlyPans) {
  start(game_scenario(false));
  cv::Mat before = decode_png(exec_out({"screencap", "-p"}).out);
  EXPECT_EQ(shell(joined(pinch_script("/dev/input/event2", 1280, 720, 345, 106, 8, true))).out, "");
  auto t = vdevice::world::world_transform(before, decode_png(exec_out({"screencap", "-p"}).out));
  ASSERT_TRUE(t);
  // The size stays the same while the view shifts by at least 40 pixels, so the gesture acted as a
  // drag.
  EXPECT_NEAR(t->scale, 1.0, 0.02);
  EXPECT_GE(std::abs(t->dx), 40.0);
  EXPECT_TRUE(world_events(records("world"), "zoom_changed").empty());
}

TEST_F(WorldDeviceTest, AttackPathByInputTapsAndAHoldDeploy) {
  start(game_scenario(true));
  // Village → attack menu → army review → search → scout (coordinates at 1280x720).
  for (const char* tap : {"input tap 80 640", "input tap 288 504", "input tap 1088 624"}) EXPECT_EQ(shell(tap).out, "");
  // Longer than the search time of 0.5 s set in game_scenario.
  usleep(800 * 1000);  // the search flash
  exec_out({"screencap", "-p"});
  // Select the first card, then hold for 3 s on open ground left of the base.
  EXPECT_EQ(shell("input tap 150 648").out, "");
  // A swipe that ends where it began is a hold, here of 3000 ms.
  EXPECT_EQ(shell("input swipe 120 338 120 338 3000").out, "");
  auto world = records("world");
  auto shown = world_events(world, "base_shown");
  ASSERT_EQ(shown.size(), 1u);
  auto drops = world_events(world, "unit_dropped");
  // About 20 units in 3 s, one every 150 ms, with a margin of two either way.
  EXPECT_GE(drops.size(), 18u);
  EXPECT_LE(drops.size(), 22u);
  for (const auto& d : drops) EXPECT_EQ(d["ground"], "open");
  EXPECT_EQ(world_events(world, "battle_started").size(), 1u);
}

}  // namespace
}  // namespace sarvik::testing
