/*
 * Tests how an older configuration is brought up to date, both as a parsed tree and as text on
 * disk. Version keys decide which rows of CONFIG_MIGRATIONS are still pending;
 * apply_config_migrations changes stale values in a tree, and replace_config_scalar_text does the
 * like in raw text so that comments and line ends survive. The fixture tests then run
 * migrate_config_file on real files, where missing top-level sections are appended and the version
 * marker is written, so a second run has nothing left to do.
 */
#include "app/migrations.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "app/config.h"
#include "app/yaml_io.h"
#include "support/temp_dir.h"

namespace sarvik {
namespace {

using testing::TempDir;

// Parts are split at dots and count by their leading digits, so "7rc2" gives 7, and a text without
// a usable number gives {0}. Numeric comparison puts 1.9.0 before 1.10.0, which a text comparison
// would not.
TEST(VersionKey, OrdersVersionsNumerically) {
  EXPECT_EQ(version_key("1.10.0"), (std::vector<int64_t>{1, 10, 0}));
  EXPECT_TRUE(version_less(version_key("1.9.0"), version_key("1.10.0")));
  EXPECT_EQ(version_key("v2"), (std::vector<int64_t>{0}));
  // When one key is the start of the other, the shorter one is less.
  EXPECT_TRUE(version_less(version_key("1.5"), version_key("1.5.0")));
  EXPECT_EQ(version_key(""), (std::vector<int64_t>{0}));
  EXPECT_EQ(version_key("  \"1.6.0\" "), (std::vector<int64_t>{1, 6, 0}));
  EXPECT_EQ(version_key("1.7rc2.3"), (std::vector<int64_t>{1, 7, 3}));
}

TEST(PendingMigrations, SelectsRowsAfterTheFileVersion) {
  // A file without a version counts as older than any row, so the whole table is pending.
  EXPECT_EQ(pending_migrations("").size(), CONFIG_MIGRATIONS().size());
  auto from16 = pending_migrations("1.6.0");
  // Tied to the migration table: a new row for any version after 1.6.0 changes this count.
  ASSERT_EQ(from16.size(), 8u);
  for (const auto& r : from16) EXPECT_EQ(r.version, "1.7.0");
  EXPECT_TRUE(pending_migrations("1.7.0").empty());
  EXPECT_TRUE(pending_migrations("2.0").empty());
  auto from15 = pending_migrations("1.5.0");
  ASSERT_FALSE(from15.empty());
  EXPECT_EQ(from15.front().key, "zoom.steps");
}

TEST(ApplyConfigMigrations, ChangesOnlyStaleValuesOfTheSameType) {
  Value cfg = yaml::parse(
      "dark_elixir_enabled: false\n"
      "trophy: {target_high: 999999.0, enabled: 'false'}\n"
      "zoom: {steps: 15}\n"
      "adb: {serial: 127.0.0.1:5555}\n");
  // A value is replaced only if it equals the stale one in type as well, since anything else may
  // be the user's own choice.
  auto [out, changes] = apply_config_migrations(cfg);
  EXPECT_EQ(*out.find("dark_elixir_enabled"), Value(true));
  EXPECT_EQ(*out.find_path("zoom.steps"), Value(8));
  EXPECT_EQ(*out.find_path("adb.serial"), Value(""));
  EXPECT_EQ(*out.find_path("trophy.target_high"), Value(999999.0));  // float is not the stale int
  EXPECT_EQ(*out.find_path("trophy.enabled"), Value("false"));      // quoted text is not the stale bool
  EXPECT_EQ(*out.find("config_version"), Value("1.7.0"));
  // Changes follow the order of the migration table, not of the file: adb comes before zoom here
  // although the text has it last. The version marker is set without being listed.
  ASSERT_EQ(changes.size(), 3u);
  // Searching backwards from position 0 can match only at the start, so this checks the prefix and
  // leaves the reason in brackets open.
  EXPECT_EQ(changes[0].rfind("dark_elixir_enabled: False → True (", 0), 0u) << changes[0];
  EXPECT_EQ(changes[1].rfind("adb.serial: '127.0.0.1:5555' → '' (", 0), 0u) << changes[1];
  EXPECT_EQ(changes[2].rfind("zoom.steps: 15 → 8 (", 0), 0u) << changes[2];
  EXPECT_EQ(*cfg.find("dark_elixir_enabled"), Value(false));  // argument untouched
}

TEST(ApplyConfigMigrations, SwitchedOffOrCurrent) {
  Value off = yaml::parse("config_migration: false\ndark_elixir_enabled: false\n");
  auto [a, ca] = apply_config_migrations(off);
  EXPECT_TRUE(ca.empty());
  EXPECT_EQ(*a.find("dark_elixir_enabled"), Value(false));
  Value newer = yaml::parse("config_version: '1.9.0'\ndark_elixir_enabled: false\n");
  auto [b, cb] = apply_config_migrations(newer);
  EXPECT_TRUE(cb.empty());
  // A marker newer than the last migration is not lowered to 1.7.0.
  EXPECT_EQ(*b.find("config_version"), Value("1.9.0"));
}

// Each case gives the raw text, the dotted path, the stale and the fresh value, and then the
// expected text with the number of lines changed. A count of 0 must go with unchanged text.
TEST(ReplaceConfigScalarText, Cases) {
  struct Case {
    const char* name;
    std::string raw;
    const char* dotted;
    Value stale;
    Value fresh;
    std::string expected;
    int count;
  };
  // The text step compares more loosely than the tree step: a quoted "false" or FALSE matches the
  // stale bool here. A hash starts a comment only after a blank, so a#b is one value and does not
  // match a. Sections are followed by indentation alone, which is why list items and flow maps are
  // passed over.
  const Case cases[] = {
      {"comment kept with one blank", "adb:\n  serial: 127.0.0.1:5555  # eski\n", "adb.serial", Value("127.0.0.1:5555"),
       Value(""), "adb:\n  serial: \"\" # eski\n", 1},
      {"other section untouched", "emu:\n  serial: 127.0.0.1:5555\nadb:\n  address: auto\n", "adb.serial",
       Value("127.0.0.1:5555"), Value(""), "emu:\n  serial: 127.0.0.1:5555\nadb:\n  address: auto\n", 0},
      {"quoted stale", "trophy:\n  enabled: \"false\"\n", "trophy.enabled", Value(false), Value(true),
       "trophy:\n  enabled: true\n", 1},
      {"bool any case", "dark_elixir_enabled: FALSE\n", "dark_elixir_enabled", Value(false), Value(true),
       "dark_elixir_enabled: true\n", 1},
      {"hash inside a word", "a:\n  b: x#y\n", "a.b", Value("x#y"), Value("z"), "a:\n  b: z\n", 1},
      {"hash inside a word is no comment", "a:\n  b: a#b\n", "a.b", Value("a"), Value("z"), "a:\n  b: a#b\n", 0},
      {"tabs count four", "zoom:\n\tsteps: 15\n", "zoom.steps", Value(15), Value(8), "zoom:\n\tsteps: 8\n", 1},
      {"crlf kept", "zoom:\r\n  steps: 15 # old\r\nbot: {}\r\n", "zoom.steps", Value(15), Value(8),
       "zoom:\r\n  steps: 8 # old\r\nbot: {}\r\n", 1},
      {"every matching line", "zoom:\n  steps: 15\nzoom:\n  steps: 15\n", "zoom.steps", Value(15), Value(8),
       "zoom:\n  steps: 8\nzoom:\n  steps: 8\n", 2},
      {"different value stays", "trophy:\n  target_high: 5000\n", "trophy.target_high", Value(999999), Value(1200),
       "trophy:\n  target_high: 5000\n", 0},
      {"list items skipped", "build:\n  - enabled: false\n", "build.enabled", Value(false), Value(true),
       "build:\n  - enabled: false\n", 0},
      {"empty separator gets a blank", "zoom:\n  steps:15\n", "zoom.steps", Value(15), Value(8), "zoom:\n  steps: 8\n",
       1},
      {"no final newline", "zoom:\n  steps: 15", "zoom.steps", Value(15), Value(8), "zoom:\n  steps: 8", 1},
      {"deeper nesting", "account_switch:\n  switch_after:\n    storage_full: false\n  enabled: false\n",
       "account_switch.switch_after.storage_full", Value(false), Value(true),
       "account_switch:\n  switch_after:\n    storage_full: true\n  enabled: false\n", 1},
      {"flow map not entered", "zoom: {steps: 15}\n", "zoom.steps", Value(15), Value(8), "zoom: {steps: 15}\n", 0},
  };
  for (const auto& c : cases) {
    auto [text, n] = replace_config_scalar_text(c.raw, c.dotted, c.stale, c.fresh);
    EXPECT_EQ(text, c.expected) << c.name;
    EXPECT_EQ(n, c.count) << c.name;
  }
  // The last argument forces quotes around the new value. The stale one is matched even though the
  // file has it unquoted.
  auto [quoted, n] = replace_config_scalar_text("config_version: 1.6.0\n", "config_version", Value("1.6.0"),
                                                Value("1.7.0"), true);
  EXPECT_EQ(quoted, "config_version: \"1.7.0\"\n");
  EXPECT_EQ(n, 1);
}

// Each test gets its own folder. migrate() reads the file again on each call, so a second call
// starts from what the first one wrote.
class MigrateConfigFile : public ::testing::Test {
 protected:
  TempDir dir;
  std::string path() const { return dir.file("config.yaml"); }
  std::vector<std::string> migrate() { return migrate_config_file(path(), yaml::load_file(path())); }
};

TEST_F(MigrateConfigFile, SecondRunChangesNothing) {
  dir.write("config.yaml",
            "# my settings\r\ndark_elixir_enabled: false  # keep comment\r\ntrophy:\r\n  target_high: 999999\r\n");
  auto first = migrate();
  EXPECT_FALSE(first.empty());
  std::string after = dir.read("config.yaml");
  // The line keeps its comment and its CRLF end, but the two blanks before the hash shrink to one.
  EXPECT_NE(after.find("dark_elixir_enabled: true # keep comment\r\n"), std::string::npos) << after;
  EXPECT_NE(after.find("  target_high: 1200\r\n"), std::string::npos);
  EXPECT_NE(after.find("config_version: \"1.7.0\"\r\n"), std::string::npos);
  EXPECT_NE(after.find("# --- Avto-qo'shilgan (yangi versiya default'lari) ---"), std::string::npos);
  EXPECT_EQ(after.rfind("# my settings\r\n", 0), 0u);
  Value tree = yaml::parse(after);
  EXPECT_EQ(*tree.find("config_version"), Value("1.7.0"));
  EXPECT_NE(tree.find("telemetry"), nullptr);
  EXPECT_EQ(*tree.find_path("trophy.target_high"), Value(1200));
  // Only the missing top-level sections were appended; trophy stays partial in the file.
  EXPECT_EQ(tree.find_path("trophy.enabled"), nullptr);

  // The marker now rules out every migration row and the sections are present, so no change is
  // reported and the bytes stay the same.
  auto second = migrate();
  EXPECT_TRUE(second.empty());
  EXPECT_EQ(dir.read("config.yaml"), after);
}

TEST_F(MigrateConfigFile, OlderMarkerGetsOnlyNewerRows) {
  dir.write("config.yaml", "config_version: \"1.6.0\"\nzoom:\n  steps: 15\nhumanize:\n  enabled: false\n");
  migrate();
  Value tree = yaml::load_file(path());
  EXPECT_EQ(*tree.find_path("zoom.steps"), Value(15));  // a 1.6.0 row: already applied by that version
  // This value belongs to a 1.7.0 row, so it is still pending for a file marked 1.6.0.
  EXPECT_EQ(*tree.find_path("humanize.enabled"), Value(true));
  EXPECT_EQ(*tree.find("config_version"), Value("1.7.0"));
}

// The switch stops value changes and the version marker, but not the adding of missing sections.
// Added sections are listed by their bare key, which is how telemetry is found in the result.
TEST_F(MigrateConfigFile, SwitchedOffStillAppendsSections) {
  dir.write("config.yaml", "config_migration: false\ndark_elixir_enabled: false\n");
  auto changes = migrate();
  Value tree = yaml::load_file(path());
  EXPECT_EQ(*tree.find("dark_elixir_enabled"), Value(false));
  EXPECT_NE(tree.find("telemetry"), nullptr);
  EXPECT_EQ(tree.find("config_version"), nullptr);
  EXPECT_NE(std::find(changes.begin(), changes.end(), "telemetry"), changes.end());
}

TEST_F(MigrateConfigFile, KeepsPermissionsAndFollowsLinks) {
  // The configuration path is a link to this file. Replacing the link itself would leave real.yaml
  // stale, and a newly created file could lose the 0640 mode.
  dir.write("real.yaml", "dark_elixir_enabled: false\n");
  ::chmod(dir.file("real.yaml").c_str(), 0640);
  std::filesystem::create_symlink(dir.file("real.yaml"), path());
  migrate();
  EXPECT_TRUE(std::filesystem::is_symlink(path()));
  struct stat st {};
  ASSERT_EQ(::stat(dir.file("real.yaml").c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also holds.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(*yaml::load_file(dir.file("real.yaml")).find("dark_elixir_enabled"), Value(true));
}

}  // namespace
}  // namespace sarvik
