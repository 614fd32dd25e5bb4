/*
 * Checks how one settings tree with an `emulators` list becomes a separate configuration for each
 * device. build_instance_configs takes the shared settings, lays an entry's overrides on top and
 * gives the instance its own serial, name, statistics file and screenshot folder. The two helpers
 * it can be understood through, _sanitize_name and _deep_merge, are tested on their own first.
 * Lists that are empty, malformed or would make two instances collide must end in
 * MultiConfigError.
 */
#include <gtest/gtest.h>

#include "app/instance_configs.h"
#include "app/yaml_io.h"

namespace sarvik {
namespace {

// The list text must carry its own two-space indent, since it is pasted directly below the
// emulators key. The settings before it are the shared base that the tests expect to find in each
// instance.
Value with_emulators(const std::string& yaml_list) {
  return yaml::parse("strategy: mixed\nadb:\n  connect_timeout: 7\nlogging:\n  level: INFO\nemulators:\n" + yaml_list);
}

std::vector<std::string> names_of(const std::vector<Value>& configs) {
  std::vector<std::string> out;
  for (const auto& c : configs) out.push_back(c.get_string("instance_name", ""));
  return out;
}

// Runs of unsuitable characters become one underscore, then dots and underscores are stripped from
// both ends: "a b//c" gives "a_b_c" and "../../etc" gives "etc". If nothing is left the name is
// "emu". The result goes into file paths, so it must hold no separator.
TEST(SanitizeName, Table) {
  const std::pair<std::string, std::string> cases[] = {
      {"127.0.0.1:5555", "127.0.0.1_5555"}, {"  bs1  ", "bs1"},      {"***", "emu"},
      {"..", "emu"},                        {"a b//c", "a_b_c"},     {"_.x._", "x"},
      {"ферма 2", "2"},                     {"emulator-5554", "emulator-5554"},
      {"../../etc", "etc"},                 {"", "emu"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(_sanitize_name(in), out) << in;
}

// Only map over map is merged key by key. The list under a.c is replaced, not extended, and the
// text in d gives way to a map.
TEST(DeepMerge, MapsMergeOthersReplaceInputsUntouched) {
  Value base = yaml::parse("a:\n  b: 1\n  c: [1, 2]\nd: x\n");
  Value over = yaml::parse("a:\n  c: [3]\n  e: 2\nd:\n  f: 1\n");
  Value merged = _deep_merge(base, over);
  EXPECT_EQ(merged.get_int("a.b", 0), 1);
  EXPECT_EQ(merged.find_path("a.c")->as_list().size(), 1u);
  EXPECT_EQ(merged.get_int("a.e", 0), 2);
  EXPECT_EQ(merged.get_int("d.f", 0), 1);
  EXPECT_EQ(base.find_path("a.c")->as_list().size(), 2u);
  EXPECT_EQ(base.get_string("d", ""), "x");
}

TEST(BuildInstanceConfigs, TextAndMapEntriesGetTheirOwnFiles) {
  auto configs = build_instance_configs(with_emulators(
      "  - 127.0.0.1:5555\n"
      "  - serial: 127.0.0.1:5565\n"
      "    name: bs2\n"
      "    overrides:\n"
      "      strategy: farming_only\n"
      "      adb: {serial: 127.0.0.1:9999, connect_timeout: 3}\n"
      "      instance_name: hacked\n"));
  ASSERT_EQ(configs.size(), 2u);
  EXPECT_EQ(names_of(configs), (std::vector<std::string>{"127.0.0.1_5555", "bs2"}));
  EXPECT_EQ(configs[0].get_string("logging.stats_file", ""), "logs/stats_127.0.0.1_5555.json");
  EXPECT_EQ(configs[0].get_string("logging.screenshots_dir", ""), "screenshots/127.0.0.1_5555");
  EXPECT_EQ(configs[1].get_string("logging.stats_file", ""), "logs/stats_bs2.json");
  EXPECT_EQ(configs[1].get_string("logging.screenshots_dir", ""), "screenshots/bs2");
  EXPECT_EQ(configs[1].get_string("adb.serial", ""), "127.0.0.1:5565");  // the override cannot move it
  // The name, like the serial, wins over the overrides; otherwise two entries could be steered to
  // the same identity.
  EXPECT_EQ(configs[1].get_string("instance_name", ""), "bs2");
  EXPECT_EQ(configs[1].get_int("adb.connect_timeout", 0), 3);
  // The first instance keeps the shared 7, so the override of 3 did not leak between
  // configurations.
  EXPECT_EQ(configs[0].get_int("adb.connect_timeout", 0), 7);
  EXPECT_EQ(configs[1].get_string("strategy", ""), "farming_only");
  EXPECT_EQ(configs[0].get_string("strategy", ""), "mixed");
  EXPECT_EQ(configs[0].get_string("logging.level", ""), "INFO");
  for (const auto& c : configs) EXPECT_EQ(c.find("emulators"), nullptr);
}

TEST(BuildInstanceConfigs, RepeatedNamesBecomeUnique) {
  auto configs = build_instance_configs(with_emulators(
      "  - {serial: '127.0.0.1:5555', name: bs}\n"
      "  - {serial: '127.0.0.1:5565', name: bs}\n"
      "  - bs\n"
      "  - {serial: '127.0.0.1:5585', name: bs-2}\n"
      "  - {serial: '127.0.0.1:5595', name: '***'}\n"));
  // A taken name gets the first free number: the second bs becomes bs-2 and the third bs-3. The
  // fourth entry asks for bs-2, which is gone by then, so the suffix is added to that name and
  // gives bs-2-2.
  EXPECT_EQ(names_of(configs), (std::vector<std::string>{"bs", "bs-2", "bs-3", "bs-2-2", "emu"}));
}

TEST(BuildInstanceConfigs, StatsFileOverrideReplacesTheDefault) {
  auto configs = build_instance_configs(
      with_emulators("  - {serial: a, overrides: {logging: {stats_file: 'other/a.json'}}}\n  - b\n"));
  // An override of one logging key leaves its neighbours alone: the screenshot folder is still
  // derived from the serial, which serves as the name here, and the level comes from the shared
  // settings.
  EXPECT_EQ(configs[0].get_string("logging.stats_file", ""), "other/a.json");
  EXPECT_EQ(configs[0].get_string("logging.screenshots_dir", ""), "screenshots/a");
  EXPECT_EQ(configs[0].get_string("logging.level", ""), "INFO");
}

TEST(BuildInstanceConfigs, BadListsAreRefusedWithTheirReason) {
  const std::pair<std::string, std::string> cases[] = {
      {"emulators: []\n", MULTI_NO_INSTANCES},
      {"emulators:\n", MULTI_NO_INSTANCES},
      {"other: 1\n", MULTI_NO_INSTANCES},
      {"emulators: 127.0.0.1:5555\n", "`emulators` ro'yxat (list) bo'lishi kerak"},
      {"emulators: {serial: x}\n", "`emulators` ro'yxat (list) bo'lishi kerak"},
      {"emulators:\n  - {name: bs1}\n", "emulators[0] uchun `serial` majburiy"},
      {"emulators:\n  - a\n  - {serial: '  '}\n", "emulators[1] uchun `serial` majburiy"},
      {"emulators:\n  - {serial: a, overrides: [1]}\n", "emulators[0]: `overrides` map"},
      {"emulators:\n  - {serial: a, overrides: fast}\n", "emulators[0]: `overrides` map"},
      {"emulators:\n  - [a, b]\n", "emulators[0]: element matn (serial) yoki map bo'lishi kerak, berilgan: list"},
      {"emulators:\n  - 5555\n", "emulators[0]: element matn (serial) yoki map bo'lishi kerak, berilgan: int"},
      {"emulators:\n  - a\n  - {serial: a, name: other}\n", "emulators[1]: serial a emulators[0] bilan bir qurilma"},
      {"emulators:\n  - emulator-5554\n  - 127.0.0.1:5555\n", "emulators[1]: serial 127.0.0.1:5555 emulators[0]"},
      {"emulators:\n  - a\n  - {serial: b, overrides: {logging: {stats_file: logs/stats_a.json}}}\n",
       "bitta statistika faylini yozadi (logs/stats_a.json)"},
  };
  for (const auto& [yaml_text, fragment] : cases) {
    try {
      build_instance_configs(yaml::parse(yaml_text));
      // Reached only when nothing was thrown. An exception of another type is not caught below and
      // fails the test as well.
      ADD_FAILURE() << "accepted: " << yaml_text;
    } catch (const MultiConfigError& e) {
      EXPECT_NE(std::string(e.what()).find(fragment), std::string::npos) << yaml_text << " -> " << e.what();
    }
  }
}

// Inside a map an integer serial or name is turned into text, whereas a bare integer as a list
// item is refused, as the table above shows.
TEST(BuildInstanceConfigs, NumericSerialInAMapIsText) {
  auto configs = build_instance_configs(yaml::parse("emulators:\n  - {serial: 5555, name: 7}\n"));
  EXPECT_EQ(configs[0].get_string("adb.serial", ""), "5555");
  EXPECT_EQ(configs[0].get_string("instance_name", ""), "7");
}

}  // namespace
}  // namespace sarvik
