// Raw touch through the device shell: getevent listing, sendevent chains split the way the
// bot's zoom splits them, and the gestures the device decodes from them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pinch_script.h"
#include "vdevice_fixture.h"

namespace sarvik::testing {
namespace {

using VdeviceSendeventTest = VdeviceTest;

std::string scenario_with_touch(bool slots) {
  return std::string(R"(
size: 1600x900
device:
  input_devices:
    - {path: /dev/input/event0, kind: keyboard, name: qwerty2}
    - {path: /dev/input/event2, name: virtual_touch, slots: )") +
         (slots ? "true" : "false") + "}\n";
}

// Joins lines with "; " into commands of at most `max_len` characters, never cutting a line.
std::vector<std::string> chunks(const std::vector<std::string>& lines, size_t max_len = 3500) {
  std::vector<std::string> out;
  std::string current;
  for (const auto& l : lines) {
    if (!current.empty() && current.size() + 2 + l.size() > max_len) {
      out.push_back(current);
      current.clear();
    }
    current += (current.empty() ? "" : "; ") + l;
  }
  if (!current.empty()) out.push_back(current);
  return out;
}

TEST_F(VdeviceSendeventTest, GeteventListsTheScenariosDevices) {
  start(scenario_with_touch(true));
  AdbResult r = shell("getevent -pl");
  EXPECT_EQ(r.out.rfind("add device 1: /dev/input/event0\n  name:     \"qwerty2\"\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("add device 2: /dev/input/event2\n  name:     \"virtual_touch\"\n"), std::string::npos);
  EXPECT_NE(r.out.find("ABS (0003): ABS_MT_SLOT           : value 0, min 0, max 9"), std::string::npos);
}

TEST_F(VdeviceSendeventTest, PinchScriptIsOnePinchWithItsScale) {
  start(scenario_with_touch(true));
  // Split into several calls: the finger state must carry over from one shell call to the next.
  auto commands = chunks(pinch_script("/dev/input/event2", 1600, 900, 432, 132, 8, true), 1200);
  ASSERT_GE(commands.size(), 3u);
  for (const auto& c : commands) {
    AdbResult r = shell(c);
    EXPECT_EQ(r.out, "");
  }
  auto pinches = records("pinch");
  ASSERT_EQ(pinches.size(), 1u);
  EXPECT_NEAR(pinches[0]["scale"].get<double>(), 264.0 / 864.0, 0.002);
  EXPECT_EQ(pinches[0]["fingers"], 2);
  EXPECT_EQ(pinches[0]["start"], nlohmann::json::parse("[[368,450],[1232,450]]"));
  EXPECT_EQ(pinches[0]["end"], nlohmann::json::parse("[[668,450],[932,450]]"));
  EXPECT_EQ(pinches[0]["via"], "sendevent");
  EXPECT_EQ(pinches[0]["device"], "/dev/input/event2");
  EXPECT_GE(pinches[0]["duration_ms"].get<int>(), 250);  // the script's sleeps ran on the device
  EXPECT_TRUE(records("drag").empty());
}

TEST_F(VdeviceSendeventTest, TheSameScriptOnATouchScreenWithoutSlotsPans) {
  start(scenario_with_touch(false));
  AdbResult listing = shell("getevent -pl");
  EXPECT_EQ(listing.out.find("ABS_MT_SLOT"), std::string::npos);
  // The whole 96-line script in one call, about 3200 characters.
  auto commands = chunks(pinch_script("/dev/input/event2", 1600, 900, 432, 132, 8, true));
  ASSERT_EQ(commands.size(), 1u);
  ASSERT_GT(commands[0].size(), 3000u);
  EXPECT_EQ(shell(commands[0]).out, "");
  EXPECT_TRUE(records("pinch").empty());
  auto drags = records("drag");
  ASSERT_EQ(drags.size(), 1u);
  EXPECT_EQ(drags[0]["x"], 368);
  EXPECT_EQ(drags[0]["x2"], 932);
  EXPECT_EQ(drags[0]["fingers"], 1);
}

TEST_F(VdeviceSendeventTest, UnlistedDevicePathAndBadArgumentsFail) {
  start(scenario_with_touch(true));
  EXPECT_EQ(shell("sendevent /dev/input/event9 0 0 0").out,
            "could not open /dev/input/event9, No such file or directory\n");
  EXPECT_EQ(shell("sendevent /dev/input/event2 3 53").out, "use: sendevent device type code value\n");
  // Events to the keyboard are accepted and touch nothing.
  EXPECT_EQ(shell("sendevent /dev/input/event0 1 330 1; sendevent /dev/input/event0 0 0 0").out, "");
  EXPECT_TRUE(records("tap").empty());
}

}  // namespace
}  // namespace sarvik::testing
