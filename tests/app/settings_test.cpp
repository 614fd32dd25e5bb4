/*
 * Checks how numeric settings are read from a parsed YAML tree through a dotted key, a default and
 * bounds. Each case parses a small document, calls one reader and then looks at both the returned
 * value and the captured log. An absent or null setting silently gives the default, or an empty
 * optional for the optional reader. An invalid value gives the same result but also logs a warning
 * naming the key, the value and the accepted range.
 */
#include "app/settings.h"

#include <gtest/gtest.h>

#include <cmath>

#include "app/log.h"
#include "app/yaml_io.h"
#include "support/log_capture.h"

namespace sarvik {
namespace {

struct Case {
  const char* yaml;
  double expected;
  const char* warning;  // empty: no warning
};

TEST(NumberSetting, TableOfValues) {
  // The invalid rows share one key but use different values; a repeated key and value warns once,
  // so a duplicate row could find no warning to count. The last row has a number where the section
  // map belongs, and this counts as absent rather than invalid.
  const std::vector<Case> cases = {
      {"adb: {connect_timeout: 4}\n", 4.0, ""},
      {"adb: {connect_timeout: 2.5}\n", 2.5, ""},
      {"adb: {}\n", 10.0, ""},
      {"adb: {connect_timeout: }\n", 10.0, ""},
      {"adb: {connect_timeout: -1}\n", 10.0,
       "Sozlama adb.connect_timeout = -1 noto'g'ri (kutilgan: 0.1 … 3600 son) — standart 10 ishlatiladi"},
      {"adb: {connect_timeout: .nan}\n", 10.0,
       "Sozlama adb.connect_timeout = .nan noto'g'ri (kutilgan: 0.1 … 3600 son) — standart 10 ishlatiladi"},
      {"adb: {connect_timeout: .inf}\n", 10.0, "adb.connect_timeout = .inf noto'g'ri"},
      {"adb: {connect_timeout: ten}\n", 10.0, "adb.connect_timeout = 'ten' noto'g'ri"},
      {"adb: {connect_timeout: true}\n", 10.0, "adb.connect_timeout = True noto'g'ri"},
      {"adb: {connect_timeout: 99999}\n", 10.0, "adb.connect_timeout = 99999 noto'g'ri"},
      {"adb: 5\n", 10.0, ""},
  };
  for (const auto& c : cases) {
    testing::LogCapture logs;
    Value config = yaml::parse(c.yaml);
    EXPECT_EQ(read_number_setting(config, "adb.connect_timeout", 10.0, 0.1, 3600), c.expected) << c.yaml;
    // Tests the first character, which is the terminator when no warning is expected. Otherwise
    // the text is matched as a part of the message, so a row may give just its beginning.
    if (*c.warning) {
      EXPECT_EQ(logs.count(logging::Level::WARNING), 1) << c.yaml;
      EXPECT_TRUE(logs.has_part(c.warning)) << c.yaml << logs.dump();
    } else {
      EXPECT_EQ(logs.count(logging::Level::WARNING), 0) << c.yaml << logs.dump();
    }
  }
}

TEST(IntSetting, WholeNumbersOnly) {
  testing::LogCapture logs;
  EXPECT_EQ(read_int_setting(yaml::parse("bot: {max_retries: 7}"), "bot.max_retries", 5, 1), 7);
  // 7.0 is accepted because its fraction is zero, while 7.5 below is refused rather than rounded.
  EXPECT_EQ(read_int_setting(yaml::parse("bot: {max_retries: 7.0}"), "bot.max_retries", 5, 1), 7);
  EXPECT_EQ(logs.count(logging::Level::WARNING), 0);
  EXPECT_EQ(read_int_setting(yaml::parse("bot: {max_retries: 7.5}"), "bot.max_retries", 5, 1), 5);
  EXPECT_EQ(read_int_setting(yaml::parse("bot: {max_retries: 0}"), "bot.max_retries", 5, 1), 5);
  // With no dot in it, 1e300 is typed as text by the YAML loader, as the YAML tests show for 1e5,
  // and text is refused here.
  EXPECT_EQ(read_int_setting(yaml::parse("bot: {max_retries: 1e300}"), "bot.max_retries", 5, 1), 5);
  EXPECT_TRUE(logs.has_part("Sozlama bot.max_retries = 0 noto'g'ri (kutilgan: 1 yoki undan katta butun son) — standart 5 "
                       "ishlatiladi"))
      << logs.dump();
  EXPECT_EQ(logs.count(logging::Level::WARNING), 3);
}

// A reader in a loop warns once per key and value.
TEST(NumberSetting, OneWarningPerKeyAndValue) {
  testing::LogCapture logs;
  Value config = yaml::parse("zoom: {min_interval_s: -3}\n");
  // The value -3 is below the minimum of 0, so each of the five reads falls back to the default
  // although one warning is logged.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(read_number_setting(config, "zoom.min_interval_s", 0.0, 0.0), 0.0);
  EXPECT_EQ(logs.count(logging::Level::WARNING), 1);
}

TEST(OptionalNumberSetting, AbsentNullAndInvalid) {
  testing::LogCapture logs;
  EXPECT_FALSE(read_optional_number_setting(yaml::parse("a: {r: }"), "a.r", 0, 1));
  EXPECT_FALSE(read_optional_number_setting(yaml::parse("a: {}"), "a.r", 0, 1));
  EXPECT_EQ(read_optional_number_setting(yaml::parse("a: {r: 0.5}"), "a.r", 0, 1), 0.5);
  EXPECT_EQ(logs.count(logging::Level::WARNING), 0);
  EXPECT_FALSE(read_optional_number_setting(yaml::parse("a: {r: 1.5}"), "a.r", 0, 1));
  EXPECT_TRUE(logs.has_part("Sozlama a.r = 1.5 noto'g'ri (kutilgan: 0 … 1 son) — e'tiborsiz qoldiriladi")) << logs.dump();
}

}  // namespace
}  // namespace sarvik
