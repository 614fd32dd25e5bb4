// The device shell in-process (no adb): the texts of the less common paths.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/yaml_io.h"
#include "vdevice/device.h"
#include "vdevice/source_registry.h"

namespace vdevice {
namespace {

// The scenario is used twice: for the device settings and again by the screen source, which reads
// its own section. Passing nullopt leaves the size to the scenario.
std::unique_ptr<Device> make_device(const std::string& yaml) {
  sarvik::Value scenario = sarvik::yaml::parse(yaml);
  DeviceSettings s = read_device_settings(scenario, std::nullopt);
  return std::make_unique<Device>(s, make_screen_source(s.source_kind, scenario, s.size, ""), "");
}

TEST(DeviceShell, NoAppInFrontGivesANullFocus) {
  auto d = make_device("size: 64x48\nscripted: {foreground: \"\"}\n");
  std::string out = d->run_shell("dumpsys window windows");
  // The newlines on both sides pin the complete line, indentation included.
  EXPECT_NE(out.find("\n  mCurrentFocus=null\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("mCurrentFocus=Window"), std::string::npos);
}

TEST(DeviceShell, TextsOfTheRarerCommands) {
  // One device serves all cases in order, so state carries over: the first case leaves an override
  // of 32x24, which the second one resets before asking for the size again.
  auto d = make_device("size: 64x48\ndevice: {realtime_input: false, properties: {ro.x: \"1\"}}\n");
  struct Case {
    std::string command;
    std::string expected;
  } cases[] = {
      {"wm size 32x24 && wm size", "Physical size: 64x48\nOverride size: 32x24\n"},
      {"wm size reset; wm size", "Physical size: 64x48\n"},
      {"getprop ro.missing fallback", "fallback\n"},
      {"getprop ro.x", "1\n"},
      {"input tap 1", "Error: Invalid arguments for command: tap\nUsage: input [<source>] <command> [<arg>...]\n"},
      {"input touchscreen tap 1 2", ""},
      {"input keyevent KEYCODE_NOPE", "Error: Unknown keycode KEYCODE_NOPE\n"},
      {"sleep soon", "sleep: Need 1 argument\n"},
      {"monkey -p com.example.game -c android.intent.category.LAUNCHER 1",
       "  bash arg: -p\n  bash arg: com.example.game\n  bash arg: -c\n  bash arg: android.intent.category.LAUNCHER\n"
       "  bash arg: 1\nEvents injected: 1\n"
       "## Network stats: elapsed time=18ms (0ms mobile, 0ms wifi, 18ms not connected)\n"},
      {"echo 'unterminated", "/system/bin/sh: syntax error: unterminated quoted string\n"},
      {"false && echo no || echo yes", "yes\n"},
      {"screencap -p /sdcard/shot.png", ""},
  };
  // The chain "false && echo no || echo yes" prints only "yes": the skipped echo leaves the failed
  // status standing, and || acts on that. The command is printed on failure because the loop does
  // not otherwise show which case broke.
  for (const auto& c : cases) EXPECT_EQ(d->run_shell(c.command), c.expected) << c.command;
}

TEST(DeviceShell, ForegroundControlGoesThroughTheSource) {
  auto d = make_device("size: 64x48\n");
  // The word "launcher" stands for the launcher's package, while other names are taken as they
  // are.
  EXPECT_EQ(d->control("foreground launcher"), "ok");
  EXPECT_NE(d->run_shell("dumpsys window windows").find("mCurrentFocus=Window{1a2b3c u0 com.android.launcher3/"),
            std::string::npos);
  EXPECT_EQ(d->control("foreground com.example.game"), "ok");
  // The slash after the name makes sure that the whole package matched and not just the start of a
  // longer one.
  EXPECT_NE(d->run_shell("dumpsys window windows").find("mCurrentFocus=Window{1a2b3c u0 com.example.game/"),
            std::string::npos);
}

}  // namespace
}  // namespace vdevice
