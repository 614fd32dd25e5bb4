/*
 * Checks that saving the settings form edits the YAML text itself instead of writing the parsed
 * tree out anew, so the user's comments and layout survive. The form is merged into the parsed
 * file first, then the text writer gets the raw text, the old tree, the merged tree and the
 * merge's written value. The in_place result tells whether the old text could be edited or had to
 * be replaced as a whole. Results are checked both as exact text, for layout, and by parsing them
 * again, for values.
 */
#include <gtest/gtest.h>

#include "app/file_util.h"
#include "app/yaml_io.h"
#include "gui/settings_file.h"
#include "gui/ui_settings.h"

namespace sarvik::gui {
namespace {

// Both later steps start from the same parse of raw: file goes unchanged to the writer as the old
// state, beside the merged tree. The form is not validated here, so a test must pass values that
// can be saved.
SettingsText save(const std::string& raw, const char* form) {
  Value file = yaml::parse(raw, "test");
  auto m = merge_ui_settings(file, Json::parse(form));
  return settings_file_text(raw, file, m.tree, m.written);
}

TEST(SettingsFile, ChangesValuesWhereTheyStandAndKeepsEveryComment) {
  const std::string raw =
      "# Sarvik sozlamalari\n"
      "loot_match: or             # or: bitta resurs yetarli\n"
      "adb:\n"
      "  address: auto            # auto yoki host:port\n"
      "  serial: \"\"               # aniq qurilma serial\n"
      "\n"
      "loot_threshold:\n"
      "  gold: 200000             # oltin\n"
      "  elixir: 200000\n"
      "telegram:\n"
      "  enabled: false           # xabarlar\n"
      "  bot_token: \"\"           # maxfiy!\n";
  auto out = save(raw, R"({"loot_match": "and", "loot_threshold": {"gold": 350000},
      "adb": {"serial": "127.0.0.1:5555"}, "telegram": {"bot_token": "123456789:AAHdqTcvCH1vGWJxfSeofSAs0K5PALDsaw"}})");
  ASSERT_TRUE(out.in_place);
  // The expected strings run from the key to the end of the comment, spaces included, so a changed
  // gap fails as surely as a lost comment.
  EXPECT_NE(out.text.find("loot_match: and            # or: bitta resurs yetarli\n"), std::string::npos) << out.text;
  EXPECT_NE(out.text.find("  gold: 350000             # oltin\n"), std::string::npos) << out.text;
  EXPECT_NE(out.text.find("  serial: \"127.0.0.1:5555\"               # aniq qurilma serial\n"), std::string::npos);
  EXPECT_NE(out.text.find("# maxfiy!"), std::string::npos);
  EXPECT_NE(out.text.find("# Sarvik sozlamalari\n"), std::string::npos);
  Value back = yaml::parse(out.text, "out");
  EXPECT_EQ(back.find_path("telegram.bot_token")->as_string(), "123456789:AAHdqTcvCH1vGWJxfSeofSAs0K5PALDsaw");
  // The form sent only gold, so its neighbour in the same section must come through untouched.
  EXPECT_EQ(back.find_path("loot_threshold.elixir")->as_int(), 200000);
}

TEST(SettingsFile, AddsMissingKeysInsideTheirSectionAndMissingSectionsAtTheEnd) {
  const std::string raw =
      "adb:\n"
      "    address: auto   # manzil\n"
      "    # izoh\n"
      "troops:\n"
      "  primary: goblin\n"
      "last: 1\n";
  auto out = save(raw, R"({"adb": {"serial": "emulator-5554"}, "troops": {"hero_enabled": true},
      "schedule": {"enabled": true, "run_hours": 2}})");
  ASSERT_TRUE(out.in_place) << out.text;
  // The new key copies the four-space indent of its section and goes right after the last key,
  // ahead of the trailing comment line.
  EXPECT_NE(out.text.find("    address: auto   # manzil\n    serial: emulator-5554\n    # izoh\n"), std::string::npos)
      << out.text;
  // A section ends where the next top-level key starts, so hero_enabled has to land before "last",
  // or it would no longer belong to troops.
  EXPECT_NE(out.text.find("  primary: goblin\n  hero_enabled: true\nlast: 1\n"), std::string::npos) << out.text;
  EXPECT_NE(out.text.find("schedule:\n  enabled: true\n"), std::string::npos) << out.text;
  Value back = yaml::parse(out.text, "out");
  // The form sends the integer 2, yet the value must read back as a float, so the text has to show
  // it as one, for example 2.0.
  EXPECT_TRUE(back.find_path("schedule.run_hours")->is_float());
  EXPECT_EQ(back.find_path("last")->as_int(), 1);
}

TEST(SettingsFile, ALayoutThatCannotBeEditedInPlaceIsWrittenWhole) {
  // A flow-style section cannot take a new key line.
  const std::string raw = "adb: {address: auto}\ntroops: [1, 2]\n";
  Value file = yaml::parse(raw, "test");
  // The merge starts from a tree of its own with just the adb section, while the writer still gets
  // the real file's tree and text as the old state.
  auto m = merge_ui_settings(Value(ValueMap{{"adb", Value::map({{"address", "auto"}})}}), Json::parse(R"({"adb": {"serial": "x1"}})"));
  auto out = settings_file_text(raw, file, m.tree, m.written);
  EXPECT_FALSE(out.in_place);
  EXPECT_EQ(yaml::parse(out.text, "out").find_path("adb.serial")->as_string(), "x1");
  // No file yet: the tree as a new file.
  auto none = settings_file_text(std::nullopt, Value(ValueMap{}), m.tree, m.written);
  // With no earlier text there is nothing to replace, so a new file counts as in place.
  EXPECT_TRUE(none.in_place);
  EXPECT_EQ(yaml::parse(none.text, "out").find_path("adb.serial")->as_string(), "x1");
}

TEST(SettingsFile, TheShippedConfigKeepsAllItsCommentsThroughAFullSave) {
  // This reads the project's real config.yaml, so a change to that file's layout, such as a
  // flow-style section that needs a new key, can fail this test.
  auto raw = read_file(std::string(SARVIK_SOURCE_DIR) + "/config.yaml");
  ASSERT_TRUE(raw);
  auto out = save(*raw, R"({"loot_threshold": {"gold": 123456, "elixir": 234567, "dark_elixir": 3456},
      "dark_elixir_enabled": false, "loot_match": "and", "troops": {"primary": "goblin", "hero_enabled": false},
      "deploy_mode": "spread4", "strategy": "attack_only", "schedule": {"enabled": true, "run_hours": 1.5},
      "village": {"auto_upgrade": true}, "telegram": {"enabled": true, "chat_id": "-100200300"},
      "adb": {"address": "127.0.0.1:5555", "serial": "emulator-5554"}})");
  ASSERT_TRUE(out.in_place) << out.text;
  // Counts every # character, not comments as such. The comparison holds because no value in the
  // form contains a #.
  auto comments = [](const std::string& text) {
    size_t n = 0;
    for (size_t p = text.find('#'); p != std::string::npos; p = text.find('#', p + 1)) ++n;
    return n;
  };
  EXPECT_EQ(comments(out.text), comments(*raw));
  Value back = yaml::parse(out.text, "out");
  EXPECT_EQ(back.find_path("troops.primary")->as_string(), "goblin");
  EXPECT_EQ(back.find_path("strategy")->as_string(), "attack_only");
  EXPECT_DOUBLE_EQ(back.find_path("schedule.run_hours")->as_double(), 1.5);
}

}  // namespace
}  // namespace sarvik::gui
