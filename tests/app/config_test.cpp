/*
 * Pins how a user's settings tree is laid over CONFIG_DEFAULTS and how the result is summed up as
 * text lines. The merge tests parse short YAML texts, pass them through config_with_defaults and
 * look up dotted paths in the returned tree. Further tests check value types and list sizes in the
 * defaults themselves, then feed format_config_summary a bare empty tree and a merged one.
 */
#include "app/config.h"

#include <gtest/gtest.h>

#include "app/yaml_io.h"

namespace sarvik {
namespace {

Value yaml(const std::string& text) { return yaml::parse(text); }

TEST(ConfigWithDefaults, EmptyTreeIsACopyAndListsAreNotShared) {
  Value first = config_with_defaults(Value());
  EXPECT_EQ(first, CONFIG_DEFAULTS);
  // A merge that handed out the shared list would now show 5 categories in the second result and
  // in CONFIG_DEFAULTS.
  first["build"]["categories"].as_list().push_back("walls");
  Value second = config_with_defaults(Value::map());
  EXPECT_EQ(second.find_path("build.categories")->as_list().size(), 4u);
  EXPECT_EQ(CONFIG_DEFAULTS.find_path("build.categories")->as_list().size(), 4u);
}

TEST(ConfigWithDefaults, MergeCases) {
  struct Case {
    const char* user;
    const char* path;
    Value expected;
  };
  // Rows sharing a text check both the user's value and the defaults around it. A scalar over a
  // map, as in watchdog: false, replaces the whole map, and the last row shows that a key written
  // without a value stays null instead of taking its default.
  const Case cases[] = {
      {"bot: {max_retries: 9}", "bot.max_retries", Value(9)},
      {"bot: {max_retries: 9}", "bot.watchdog.stuck_timeout", Value(600)},
      {"bot: {max_retries: 9}", "bot.next_delay", Value(2.5)},
      {"bot: {watchdog: false}", "bot.watchdog", Value(false)},
      {"bot: {watchdog: false}", "bot.popup.max_attempts", Value(3)},
      {"zoom: 5", "zoom", Value(5)},
      {"telegram: {bot_token: x}", "telegram.bot_token", Value("x")},
      {"telegram: {bot_token: x}", "telegram.control_enabled", Value(false)},
      {"telegram: {bot_token: x}", "telegram.allowed_chat_ids", Value::list()},
      {"my_own: {a: 1}", "my_own.a", Value(1)},
      {"trophy: {target_high: '1500'}", "trophy.target_high", Value("1500")},
      {"bot:", "bot", Value()},
  };
  for (const auto& c : cases) {
    Value merged = config_with_defaults(yaml(c.user));
    const Value* got = merged.find_path(c.path);
    // Stops before the dereference below. A key that holds null still yields a pointer, so the
    // empty bot row passes here.
    ASSERT_NE(got, nullptr) << c.user << " / " << c.path;
    EXPECT_EQ(*got, c.expected) << c.user << " / " << c.path;
  }
}

TEST(ConfigWithDefaults, KeepsUserOrderThenDefaultsOrder) {
  Value merged = config_with_defaults(yaml("logging: {file: x.log}\nzz_custom: 1\nstrategy: farm\n"));
  auto keys = merged.as_map().keys();
  ASSERT_GE(keys.size(), 4u);
  EXPECT_EQ(keys[0], "logging");
  EXPECT_EQ(keys[1], "zz_custom");
  EXPECT_EQ(keys[2], "strategy");
  // The first default key that the user text does not set follows the three user keys.
  EXPECT_EQ(keys[3], "loot_match");
  EXPECT_EQ(merged.find_path("logging")->as_map().keys().front(), "file");
}

TEST(ConfigWithDefaults, ArgumentIsNotChanged) {
  Value user = yaml("bot: {max_retries: 9}\n");
  Value copy = user;
  config_with_defaults(user);
  EXPECT_EQ(user, copy);
}

TEST(ConfigDefaults, DistinctScalarTypes) {
  EXPECT_TRUE(CONFIG_DEFAULTS.find_path("target_confidence")->is_float());
  EXPECT_TRUE(CONFIG_DEFAULTS.find_path("attack_control.full_epsilon")->is_int());
  EXPECT_TRUE(CONFIG_DEFAULTS.find_path("attack_control.army_ready_ratio")->is_float());
  EXPECT_TRUE(CONFIG_DEFAULTS.find_path("zoom.pan_detect_px")->is_float());
  EXPECT_TRUE(CONFIG_DEFAULTS.find_path("army_comp.th_level")->is_null());
  EXPECT_EQ(*CONFIG_DEFAULTS.find_path("zoom.device"), Value(""));
  const auto& criteria = CONFIG_DEFAULTS.find_path("build.criteria")->as_list();
  ASSERT_EQ(criteria.size(), 11u);
  EXPECT_EQ(*criteria[0].find("key"), Value("recommended"));
  EXPECT_EQ(*criteria[0].find("enabled"), Value(true));
  EXPECT_EQ(*criteria[10].find("key"), Value("gems"));
  EXPECT_EQ(*criteria[10].find("enabled"), Value(false));
}

TEST(FormatConfigSummary, EmptyTreeGivesFiveLines) {
  // This tree skips config_with_defaults, so the texts come from the formatter's own fallbacks,
  // with a question mark for a missing amount.
  auto lines = format_config_summary(Value());
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "Strategiya: mixed");
  EXPECT_EQ(lines[1], "Deploy rejimi: auto | to'liq armiya: ha");
  EXPECT_EQ(lines[2], "Asosiy qo'shin: ? | hero: o'chiq");
  EXPECT_EQ(lines[3], "Loot chegara: oltin=? eliksir=? dark=? (dark o'chiq)");
  EXPECT_EQ(lines[4], "Loot mos kelish (loot_match): or");
}

TEST(FormatConfigSummary, FullTreeAndNoSecrets) {
  Value cfg = config_with_defaults(
      yaml("loot_threshold: {gold: 200000, elixir: 150000, dark_elixir: 1000}\n"
           "troops: {primary: barbarian, hero_enabled: true}\n"
           "telegram: {bot_token: '123:SECRET', chat_id: 42}\n"));
  // The merged tree yields two lines more than the empty one; they rest on defaults, as the text
  // above sets nothing about building.
  auto lines = format_config_summary(cfg);
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[2], "Asosiy qo'shin: barbarian | hero: yoqilgan");
  EXPECT_EQ(lines[3], "Loot chegara: oltin=200000 eliksir=150000 dark=1000 (dark yoqilgan)");
  EXPECT_EQ(lines[5], "Avto-bino-qurish: yoqilgan (wall_first=ha)");
  EXPECT_EQ(lines[6], "Avto bino ko'tarish: yoqilgan");
  for (const auto& l : lines) EXPECT_EQ(l.find("SECRET"), std::string::npos);
}

}  // namespace
}  // namespace sarvik
