// Snapshots on disk: names that cannot leave the folder, the two folders, bad files, and the
// readers the other subsystems use.
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "app/file_util.h"
#include "inventory/base_inventory.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace sarvik::inventory {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

// The user data folder and the program data folder in a scratch folder, for one test.
class Folders {
 public:
  // Points both data folders at scratch ones. The environment belongs to the whole process, so a
  // test must create this object before it calls anything that looks up a default folder.
  Folders() {
    ::setenv("XDG_DATA_HOME", user_.path().c_str(), 1);
    ::setenv("SARVIK_DATA_DIR", program_.path().c_str(), 1);
  }
  // Runs before the members are destroyed, so the variables are gone before the scratch folders
  // are.
  ~Folders() {
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("SARVIK_DATA_DIR");
  }
  std::string user_dir() const { return user_.path() + "/sarvik/base_inventory"; }
  std::string legacy_dir() const { return program_.path() + "/base_inventory"; }

 private:
  TempDir user_, program_;
};

// Two wall rows of different levels are merged under one name, giving 12 at level 6 and 10 at
// level 7. The last row has neither type nor level and counts only as an unknown slot, so the
// totals are 5 slots, 1 unknown.
Aggregation sample_scan() {
  return aggregate_inventory({{"shahar_markazi", 9, 1, 0, 0, 0},
                              {"devor", 6, 12, 1, 0, 0},
                              {"devor", 7, 10, 2, 0, 0},
                              {"oltin_koni", 8, 3, 3, 0, 0},
                              {std::nullopt, std::nullopt, 2, 4, 0, 0}});
}

// Unsafe characters become underscores, and leading dots and separators are stripped, so
// "../../etc/passwd" ends as "etc_passwd". A name with nothing usable left falls back to
// "default", which means that several such accounts share one file.
TEST(BaseInventory, AccountNamesNeverLeaveTheFolder) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Main/Alt", "Main_Alt"}, {"..", "default"}, {"", "default"}, {"  ", "default"}, {"../../etc/passwd", "etc_passwd"},
      {"a\\b", "a_b"}, {".hidden", "hidden"}, {"x y?", "x_y"}, {"Akkaunt-2.bak", "Akkaunt-2.bak"},
      {"Карим", "Карим"}, {"nul\x01", "nul"}, {"\xff\xfe", "default"}, {"🙂", "default"}};
  for (const auto& [name, file] : cases) EXPECT_EQ(sanitize_account_name(name), file) << name;
  const std::string longest = sanitize_account_name(std::string(100, 'a'));
  EXPECT_EQ(longest, std::string(80, 'a'));
  std::string cyrillic;
  for (int i = 0; i < 100; ++i) cyrillic += "ж";
  // The limit counts letters, not bytes; cutting at 80 bytes would keep only 40 Cyrillic letters.
  EXPECT_EQ(sanitize_account_name(cyrillic).size(), 160u);  // 80 letters of two bytes
  TempDir dir;
  // Whatever the name, the file must sit directly in the given folder, not above it or in a
  // subfolder.
  for (const auto& [name, file] : cases)
    EXPECT_EQ(fs::path(snapshot_path(name, dir.path())).parent_path(), fs::path(dir.path())) << name;
}

TEST(BaseInventory, SavedSnapshotReadsBackAndGoesToTheUserFolder) {
  Folders folders;
  // The time is passed in, so the expected text is fixed. The quarter second survives in
  // scanned_at, but the ISO text drops it.
  const Snapshot s = update_inventory("Main/Alt", sample_scan(), 9, std::nullopt, 1714566896.25);
  EXPECT_TRUE(fs::exists(folders.user_dir() + "/Main_Alt.json"));
  EXPECT_EQ(s.scanned_at_iso, "2024-05-01T12:34:56+00:00");
  const auto back = load_inventory("Main/Alt");
  ASSERT_TRUE(back.has_value());
  // The file name is sanitised, yet the account inside keeps its original spelling.
  EXPECT_EQ(back->account, "Main/Alt");
  EXPECT_EQ(back->town_hall_level, 9);
  EXPECT_DOUBLE_EQ(back->scanned_at, 1714566896.25);
  EXPECT_EQ(back->total_slots, 5);
  EXPECT_EQ(back->unknown_type_slots, 1);
  ASSERT_EQ(back->items.size(), s.items.size());
  // Compared by position, so the order of items must survive the trip through the file as well as
  // their contents.
  for (size_t i = 0; i < s.items.size(); ++i) {
    EXPECT_EQ(back->items[i].first, s.items[i].first);
    EXPECT_EQ(back->items[i].second, s.items[i].second) << s.items[i].first;
  }
  const std::string text = snapshot_to_text(s);
  EXPECT_NE(text.find("\"level_counts\": {\n        \"6\": 12,\n        \"7\": 10\n      }"), std::string::npos) << text;
  // Offset 4 follows the brace, the line break and two spaces of indent, so the schema number is
  // the first key in the file.
  EXPECT_EQ(text.find("\"schema\": 1"), 4u);
  // Accounts are listed by file name without the extension, so the sanitised form comes back.
  EXPECT_EQ(list_accounts(), std::vector<std::string>{"Main_Alt"});
}

TEST(BaseInventory, LegacyFolderIsReadAndListedButNeverWritten) {
  Folders folders;
  fs::create_directories(folders.legacy_dir());
  Snapshot old = build_snapshot("old", sample_scan(), 8, 1700000000);
  // The temporary stream is destroyed at the end of this statement, which closes the file before
  // it is read.
  std::ofstream(folders.legacy_dir() + "/old.json") << snapshot_to_text(old);
  const auto found = load_inventory("old");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->town_hall_level, 8);
  EXPECT_EQ(list_accounts(), std::vector<std::string>{"old"});
  ASSERT_TRUE(save_inventory("old", build_snapshot("old", sample_scan(), 10, 1700000100)));
  EXPECT_EQ(load_inventory("old")->town_hall_level, 10);  // the user folder first
  // The save went to the user folder: the legacy file still says 8, while loading now gives 10.
  EXPECT_EQ(snapshot_from_text(*read_file(folders.legacy_dir() + "/old.json"))->town_hall_level, 8);
  // The account is now in both folders but is listed once.
  EXPECT_EQ(list_accounts(), std::vector<std::string>{"old"});
  // An explicit folder is the only one read and written.
  TempDir other;
  EXPECT_FALSE(load_inventory("old", other.path()).has_value());
  EXPECT_TRUE(list_accounts(other.path()).empty());
}

TEST(BaseInventory, BrokenTruncatedOrNewerSnapshotsAreNotTrusted) {
  TempDir dir;
  const std::string good = snapshot_to_text(build_snapshot("a", sample_scan(), 9, 1700000000));
  const std::vector<std::pair<std::string, std::string>> cases = {
      {good.substr(0, good.size() / 2), "truncated"},
      {"[1, 2, 3]", "a list"},
      {"", "empty"},
      {"{\"schema\": 2, \"items\": {}}", "a newer schema"},
      {"{\"schema\": \"one\"}", "a schema that is no number"},
  };
  for (const auto& [text, what] : cases) {
    dir.write("a.json", text);
    // A fresh capture for each case, so a warning from an earlier one cannot satisfy the check.
    testing::LogCapture logs;
    EXPECT_FALSE(load_inventory("a", dir.path()).has_value()) << what;
    EXPECT_TRUE(logs.has_prefix(logging::Level::WARNING, "base_inventory: o'qib bo'lmadi (" + dir.file("a.json") + "): "))
        << what << "\n" << logs.dump();
  }
  // Values of the wrong kind inside an otherwise good snapshot are left out, not trusted.
  dir.write("b.json", R"({"schema": 1, "account": "b", "town_hall_level": "nine",
    "items": {"devor": {"count": -4, "levels": [6, "x", 0], "level_counts": {"6": 3, "y": 2, "7": -1}}}})");
  const auto b = load_inventory("b", dir.path());
  ASSERT_TRUE(b.has_value());
  EXPECT_FALSE(b->town_hall_level.has_value());
  const InventoryItem* walls = find_item(b->items, "devor");
  ASSERT_NE(walls, nullptr);
  // A negative count becomes 0. Below, the text entry and level 0 drop out of the levels, and the
  // counts lose the key that is no number and the negative value, leaving the valid parts usable.
  EXPECT_EQ(walls->count, 0);
  EXPECT_EQ(walls->levels, std::vector<int>{6});
  EXPECT_EQ(walls->level_counts, (std::map<int, int>{{6, 3}}));
}

TEST(BaseInventory, WriteFailureIsReportedNotThrown) {
  TempDir dir;
  // A plain file in the folder's place makes the write fail whatever the user's permissions, even
  // for root.
  dir.write("blocker", "a file where the folder should be");
  testing::LogCapture logs;
  EXPECT_FALSE(save_inventory("a", build_snapshot("a", sample_scan()), dir.file("blocker")));
  EXPECT_TRUE(logs.has_prefix(logging::Level::WARNING, "base_inventory: saqlab bo'lmadi ("));
}

TEST(BaseInventory, ScanAge) {
  const double t = 1700000000;
  EXPECT_EQ(format_scanned_age(std::nullopt, t), "hech qachon");
  EXPECT_EQ(format_scanned_age(t, t + 59), "hozirgina");
  // A scan time in the future, as after a clock change, reads as just now and not as a negative
  // age.
  EXPECT_EQ(format_scanned_age(t, t - 500), "hozirgina");
  EXPECT_EQ(format_scanned_age(t, t + 61), "1 daqiqa oldin");
  // Units are cut, not rounded: 3599 s is 59 minutes, and 7300 s is 2 hours.
  EXPECT_EQ(format_scanned_age(t, t + 3599), "59 daqiqa oldin");
  EXPECT_EQ(format_scanned_age(t, t + 7300), "2 soat oldin");
  EXPECT_EQ(format_scanned_age(t, t + 86400 * 3 + 5), "3 kun oldin");
}

TEST(BaseInventory, ReadersForTheOtherSubsystems) {
  const Snapshot s = build_snapshot("a", sample_scan(), std::nullopt, 1700000000);
  const TypeMap map{{"shahar_markazi", "town_hall"}, {"devor", "wall"}, {"oltin_koni", "gold_mine"}};
  // One entry per wall segment, not per slot, in the order of the scan rows.
  std::vector<int> segments(12, 6);
  segments.insert(segments.end(), 10, 7);
  EXPECT_EQ(wall_levels(s, map), segments);
  EXPECT_EQ(wall_levels(s, {}), wall_levels(s, map));  // "devor" is the default name
  // A map that names another item as the wall replaces the default name, and the snapshot holds no
  // "stena".
  EXPECT_TRUE(wall_levels(s, {{"stena", "wall"}}).empty());
  const auto collectors = collector_levels(s, map);
  // Walls and the town hall are in the snapshot and the map too, but only the mine counts as a
  // collector.
  ASSERT_EQ(collectors.size(), 1u);
  EXPECT_EQ(collectors[0].element_id, "gold_mine");
  EXPECT_EQ(collectors[0].level, 8);
  EXPECT_EQ(collectors[0].count, 3);
  Value config = Value::map();
  config.set_path("base_scan.type_map", Value::map({{"devor", "wall"}, {"x", 5}, {"y", ""}}));
  // Entries whose value is a number or empty text are dropped; the valid one beside them stays.
  EXPECT_EQ(type_map_from_config(config), (TypeMap{{"devor", "wall"}}));
}

// The village's advisories read the snapshot in its file form: wall segments and collector
// levels come through as the file holds them.
TEST(BaseInventory, SnapshotAsAValueTreeForTheVillageAdvisories) {
  const Snapshot s = build_snapshot("a", sample_scan(), std::nullopt, 1700000000);
  const Value v = snapshot_to_value(s);
  EXPECT_EQ(v.get_double("scanned_at", 0), 1700000000.0);
  const Value* walls = v.find_path("items.devor.levels");
  ASSERT_TRUE(walls && walls->is_list());
  // Unlike wall_levels, which gives 22 entries, the file's list has one level per slot; the
  // numbers of segments are in level_counts.
  ASSERT_EQ(walls->as_list().size(), 2u);  // one per slot: 12 segments at 6, 10 at 7
  EXPECT_EQ(walls->as_list()[0].as_int(), 6);
  EXPECT_EQ(walls->as_list()[1].as_int(), 7);
  const Value* mines = v.find_path("items.oltin_koni.level_counts");
  ASSERT_TRUE(mines && mines->is_map());
  // Levels are text keys in the file form, so the lookup is by "8" and not by the number.
  EXPECT_EQ(mines->get_int("8", 0), 3);
}

}  // namespace
}  // namespace sarvik::inventory
