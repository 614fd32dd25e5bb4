/*
 * Checks the two steps a settings form goes through: validation, which returns messages keyed by
 * dotted field path, and merging into the stored settings tree. Validation is tried with values it
 * must refuse and with a full form it must accept. The merge tests call the merge directly,
 * without validating first, and look at what happens to values that are sent, sent empty or left
 * out. These three cases have different results, and the rule differs between fields.
 */
#include <gtest/gtest.h>

#include "app/yaml_io.h"
#include "gui/ui_settings.h"

namespace sarvik::gui {
namespace {

Value tree(const char* yaml) { return yaml::parse(yaml, "test"); }

TEST(UiSettings, RefusesValuesThatCannotBeSavedAndSaysWhy) {
  // The field is the key the error must appear under: the dotted path of the value, or the bare
  // section name when the section itself is not an object, as with "loot_threshold": 5.
  struct Case {
    const char* form;
    const char* field;
  };
  // The cases cover wrong types, such as true for a number, and values of the right type but out
  // of range: 1e12 for a threshold, 0 or 99999 for run_hours, and a port above 65535. Text with
  // spaces or shell characters is refused in names, addresses and serials.
  const std::vector<Case> cases = {
      {R"({"loot_threshold": {"gold": "lots"}})", "loot_threshold.gold"},
      {R"({"loot_threshold": {"gold": -5}})", "loot_threshold.gold"},
      {R"({"loot_threshold": {"elixir": 1e12}})", "loot_threshold.elixir"},
      {R"({"loot_threshold": {"dark_elixir": true}})", "loot_threshold.dark_elixir"},
      {R"({"loot_threshold": 5})", "loot_threshold"},
      {R"({"loot_match": "both"})", "loot_match"},
      {R"({"loot_match": 1})", "loot_match"},
      {R"({"dark_elixir_enabled": "yes"})", "dark_elixir_enabled"},
      {R"({"troops": {"primary": "barb; rm -rf /"}})", "troops.primary"},
      {R"({"troops": {"hero_enabled": 1}})", "troops.hero_enabled"},
      {R"({"deploy_mode": {"x": 1}})", "deploy_mode"},
      {R"({"schedule": {"run_hours": 0}})", "schedule.run_hours"},
      {R"({"schedule": {"run_hours": 99999}})", "schedule.run_hours"},
      {R"({"telegram": {"bot_token": "not a token"}})", "telegram.bot_token"},
      {R"({"telegram": {"chat_id": "12ab"}})", "telegram.chat_id"},
      {R"({"adb": {"address": "127.0.0.1:99999"}})", "adb.address"},
      {R"({"adb": {"address": "host; reboot"}})", "adb.address"},
      {R"({"adb": {"serial": "emulator-5554 && reboot"}})", "adb.serial"},
  };
  for (const auto& c : cases) {
    auto errors = validate_ui_settings(Json::parse(c.form));
    // This must stop the test before the lookup below, because operator[] on a standard map would
    // add the missing key with an empty message.
    ASSERT_EQ(errors.count(c.field), 1u) << c.form;
    EXPECT_FALSE(errors[c.field].empty());
  }
  // A form that is not an object has no field to blame, so the error goes under "ui_cfg".
  EXPECT_EQ(validate_ui_settings(Json::parse("[1,2]")).count("ui_cfg"), 1u);
}

TEST(UiSettings, AcceptsWhatTheFormSends) {
  // The edges that must pass are a fractional threshold, zero, null, and "AND" in capitals; the
  // merge later truncates the fraction and lowers the case.
  const Json form = Json::parse(R"({
    "loot_threshold": {"gold": 150.7, "elixir": 0, "dark_elixir": null},
    "dark_elixir_enabled": false, "loot_match": "AND",
    "troops": {"primary": "barbarian", "hero_enabled": true},
    "deploy_mode": "spread4", "strategy": "mixed",
    "schedule": {"enabled": true, "run_hours": 2.5},
    "village": {"auto_upgrade": false},
    "telegram": {"enabled": true, "bot_token": "123456789:AAHdqTcvCH1vGWJxfSeofSAs0K5PALDsaw", "chat_id": "-1001234567890"},
    "adb": {"address": "auto", "serial": "127.0.0.1:5555"}})");
  EXPECT_TRUE(validate_ui_settings(form).empty());
  EXPECT_TRUE(validate_ui_settings(Json::object()).empty());
  // A null form counts as an empty one, with nothing to refuse.
  EXPECT_TRUE(validate_ui_settings(Json()).empty());
}

TEST(UiSettings, MergeFollowsTheFormRules) {
  const Value stored = tree(R"(
loot_threshold: {gold: 100000, elixir: 100000}
loot_match: or
troops: {primary: goblin, hero_enabled: true}
adb: {address: "127.0.0.1:5555", serial: "emulator-5554"}
telegram: {enabled: true, bot_token: "111:stored", chat_id: 42}
other: {kept: yes}
)");
  // An empty serial keeps the saved one; thresholds are truncated; an empty token clears it.
  auto m = merge_ui_settings(stored, Json::parse(R"({"loot_threshold": {"gold": 150.7}, "loot_match": "AND",
      "adb": {"serial": ""}, "telegram": {"bot_token": ""}})"));
  // 150.7 becomes 150, where rounding would give 151.
  EXPECT_EQ(m.tree.find_path("loot_threshold.gold")->as_int(), 150);
  // Sections merge key by key: sending gold alone must not remove elixir.
  EXPECT_EQ(m.tree.find_path("loot_threshold.elixir")->as_int(), 100000);
  EXPECT_EQ(m.tree.find_path("loot_match")->as_string(), "and");
  EXPECT_EQ(m.tree.find_path("adb.serial")->as_string(), "emulator-5554");
  EXPECT_EQ(m.tree.find_path("adb.address")->as_string(), "auto");  // not sent: auto
  EXPECT_EQ(m.tree.find_path("telegram.bot_token")->as_string(), "");
  EXPECT_EQ(m.tree.find_path("telegram.chat_id")->as_int(), 42);     // absent: the stored value as it was
  EXPECT_TRUE(m.tree.find_path("troops.hero_enabled")->as_bool());  // absent: stored
  EXPECT_TRUE(m.tree.find_path("other.kept")->as_bool());
  EXPECT_FALSE(m.tree.find_path("schedule.enabled")->as_bool());    // absent everywhere: false
  EXPECT_EQ(m.tree.as_map().keys().front(), "loot_threshold");       // order kept

  // A token not sent keeps the stored one.
  auto kept = merge_ui_settings(stored, Json::parse(R"({"telegram": {"enabled": false}})"));
  // Absent and empty must stay distinct for the token: the empty string in the first merge cleared
  // it.
  EXPECT_EQ(kept.tree.find_path("telegram.bot_token")->as_string(), "111:stored");
  EXPECT_FALSE(kept.tree.find_path("telegram.enabled")->as_bool());

  // No adb part at all on an empty tree: the section is created with address auto.
  auto fresh = merge_ui_settings(Value(), Json::object());
  EXPECT_EQ(fresh.tree.find_path("adb.address")->as_string(), "auto");
  // No empty serial key is made up when neither side has one.
  EXPECT_EQ(fresh.tree.find_path("adb.serial"), nullptr);
  EXPECT_DOUBLE_EQ(merge_ui_settings(Value(), Json::parse(R"({"schedule": {"run_hours": 3}})"))
                       .tree.find_path("schedule.run_hours")
                       ->as_double(),
                   3.0);
  // The type is checked apart from the number, since the form sent the integer 3 and run_hours
  // must be stored as a float.
  EXPECT_TRUE(merge_ui_settings(Value(), Json::parse(R"({"schedule": {"run_hours": 3}})"))
                  .tree.find_path("schedule.run_hours")
                  ->is_float());
}

}  // namespace
}  // namespace sarvik::gui
