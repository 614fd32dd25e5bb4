/*
 * Checks how a scenario text turns into device settings. YAML goes through the parser into
 * read_device_settings, and the tests look at the defaults, at a scenario that sets many keys, at
 * the exact error texts, and at the commands that end a timed fault. Nothing is shared between
 * tests and no device is started.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "app/yaml_io.h"
#include "vdevice/scenario.h"

namespace vdevice {
namespace {

TEST(ScenarioSize, ParsesWidthByHeight) {
  EXPECT_EQ(parse_size("1600x900"), cv::Size(1600, 900));
  EXPECT_EQ(parse_size(" 1280X720 "), cv::Size(1280, 720));
  // A failed parse is an empty optional, not an exception. Zero and negative sides are refused,
  // and so is text left over after a valid start, as in "1600x900x3".
  for (const char* bad : {"", "1600", "0x900", "1600x", "-5x3", "1600x900x3", "axb"}) EXPECT_FALSE(parse_size(bad)) << bad;
}

TEST(ScenarioSettings, DefaultsWithoutAScenario) {
  // A default Value stands for having no scenario at all, which is a valid case and not an error.
  DeviceSettings s = read_device_settings(sarvik::Value(), std::nullopt);
  EXPECT_EQ(s.source_kind, "scripted");
  EXPECT_EQ(s.size, cv::Size(1600, 900));
  EXPECT_FALSE(s.override_size);
  ASSERT_EQ(s.input_devices.size(), 1u);
  EXPECT_EQ(s.input_devices[0].path, "/dev/input/event2");
  EXPECT_TRUE(s.input_devices[0].slots);
  EXPECT_TRUE(s.realtime_input);
  // The size handed in by the caller replaces the built-in default; the end of the next test shows
  // that it also beats the scenario's own size.
  EXPECT_EQ(read_device_settings(sarvik::Value(), cv::Size(800, 600)).size, cv::Size(800, 600));
}

TEST(ScenarioSettings, ReadsEveryDeviceKey) {
  sarvik::Value v = sarvik::yaml::parse(R"(
source: game
size: 1280x720
device:
  product: p1
  model: Model One
  name: d1
  override_size: 640x360
  realtime_input: false
  png_compression: 3
  packages: [com.a, com.b]
  properties: {ro.product.brand: Nox, ro.build.version.sdk: 28}
  input_devices:
    - {path: /dev/input/event0, kind: keyboard}
    - {path: /dev/input/event5, slots: false, min_x: 10, max_x: 4095, max_y: 2047}
faults:
  - {command: "fault refuse on", at_s: 2.5, duration_s: 1}
  - {command: "fault stall 3", after_commands: 10}
  - {command: "fault silent"}
)");
  DeviceSettings s = read_device_settings(v, std::nullopt);
  EXPECT_EQ(s.source_kind, "game");
  EXPECT_EQ(s.size, cv::Size(1280, 720));
  EXPECT_EQ(s.product, "p1");
  EXPECT_EQ(s.model, "Model One");
  EXPECT_EQ(s.device, "d1");
  EXPECT_EQ(s.override_size, cv::Size(640, 360));
  EXPECT_FALSE(s.realtime_input);
  EXPECT_EQ(s.png_compression, 3);
  EXPECT_EQ(s.packages, (std::vector<std::string>{"com.a", "com.b"}));
  ASSERT_EQ(s.properties.size(), 2u);
  // The list keeps the order of the file, and the YAML number 28 arrives as text.
  EXPECT_EQ(s.properties[1], (std::pair<std::string, std::string>{"ro.build.version.sdk", "28"}));
  ASSERT_EQ(s.input_devices.size(), 2u);
  EXPECT_EQ(s.input_devices[0].kind, InputDeviceSpec::Kind::Keyboard);
  // The entry gives no name, so this one is filled in according to its kind.
  EXPECT_EQ(s.input_devices[0].name, "qwerty2");
  EXPECT_FALSE(s.input_devices[1].slots);
  EXPECT_EQ(s.input_devices[1].min_x, 10);
  EXPECT_EQ(s.input_devices[1].max_x, 4095);
  EXPECT_EQ(s.input_devices[1].max_y, 2047);
  ASSERT_EQ(s.faults.size(), 3u);
  EXPECT_EQ(s.faults[0].at_s, 2.5);
  EXPECT_EQ(s.faults[0].duration_s, 1.0);
  EXPECT_EQ(s.faults[1].after_commands, 10);
  // A fault triggered by a command count has no start time. The field stays empty rather than 0,
  // because 0 is what an entry without any trigger gets, as the next line shows.
  EXPECT_FALSE(s.faults[1].at_s);
  EXPECT_EQ(s.faults[2].at_s, 0.0);  // no trigger: at start
  EXPECT_EQ(read_device_settings(v, cv::Size(320, 200)).size, cv::Size(320, 200));
}

// Each text names the key at fault, and the full message is compared, so rewording one in the
// reader means changing it here as well.
TEST(ScenarioSettings, MalformedValuesAreNamed) {
  struct Case {
    const char* yaml;
    const char* message;
  } cases[] = {
      {"size: big", "size: expected WIDTHxHEIGHT, got 'big'"},
      {"device: {override_size: 12}", "device.override_size: expected WIDTHxHEIGHT"},
      {"device: {png_compression: 12}", "device.png_compression: 0..9"},
      {"device: {input_devices: [{path: /dev/input/event1, kind: mouse}]}",
       "device.input_devices: unknown kind 'mouse' (touch or keyboard)"},
      {"faults: [{at_s: 3}]", "faults: an entry has no 'command'"},
      {"- just a list", "the scenario must be a mapping"},
  };
  for (const auto& c : cases) {
    try {
      read_device_settings(sarvik::yaml::parse(c.yaml), std::nullopt);
      // Reached only when nothing was thrown. It does not stop the loop, so the remaining cases
      // still run.
      ADD_FAILURE() << "accepted: " << c.yaml;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), c.message) << c.yaml;
    }
  }
}

// The first two words are kept and whatever follows gives way to "off": "fault stall 5" becomes
// "fault stall off", and "fault silent" merely gains the word. Commands that are not faults, or a
// bare "fault" naming none, have no undo and give an empty string.
TEST(ScenarioFaults, UndoCommands) {
  EXPECT_EQ(undo_command("fault refuse on"), "fault refuse off");
  EXPECT_EQ(undo_command("fault screencap truncated"), "fault screencap off");
  EXPECT_EQ(undo_command("fault stall 5"), "fault stall off");
  EXPECT_EQ(undo_command("fault drop_mid_transfer 2"), "fault drop_mid_transfer off");
  EXPECT_EQ(undo_command("fault silent"), "fault silent off");
  EXPECT_EQ(undo_command("foreground com.android.launcher3"), "");
  EXPECT_EQ(undo_command("fault"), "");
}

}  // namespace
}  // namespace vdevice
