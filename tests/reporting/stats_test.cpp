/*
 * Follows the bot's counters from recording, through the ordered map that to_dict() builds, to the
 * summary text and the JSON file. Start and current times can be passed in, so uptimes are exact
 * and no test has to wait. The summary accepts either the live record or a finished map; the map
 * fixes the uptime, while the record is measured at the moment of the call. The file tests run in
 * a folder of their own and check that a failed save returns false instead of throwing.
 */
#include "reporting/stats.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/file_util.h"

namespace sarvik {
namespace {
namespace fs = std::filesystem;

// In the result s is hours, d minutes and son seconds: 3725 = 3600 + 2 * 60 + 5. Fractions are
// cut, not rounded, and negative input counts as 0. Once there are hours, zero minutes are still
// shown.
TEST(FormatUptime, Cases) {
  const std::pair<double, const char*> cases[] = {
      {3725, "1s 2d 5son"}, {125, "2d 5son"}, {59.9, "59son"}, {-3, "0son"}, {3600, "1s 0d 0son"}, {0, "0son"}};
  for (const auto& [s, want] : cases) EXPECT_EQ(format_uptime(s), want) << s;
}

TEST(BotStats, RecordAttackLootSkipsZeroAndAbsent) {
  BotStats s(1000.0);
  // An absent amount and a zero are treated alike: the attack is counted, but neither the total
  // nor the last value of that resource changes.
  s.record_attack_loot(std::nullopt, 250000, 0);
  EXPECT_EQ(s.attacks, 1);
  EXPECT_EQ(s.elixir_seen_total, 250000);
  EXPECT_EQ(s.last_attack_elixir, 250000);
  EXPECT_EQ(s.gold_seen_total, 0);
  EXPECT_FALSE(s.last_attack_gold);
  EXPECT_EQ(s.dark_seen_total, 0);
  EXPECT_FALSE(s.last_attack_dark);
  s.record_attack_loot(100, 0, 7);
  EXPECT_EQ(s.attacks, 2);
  // The zero in the second attack leaves the earlier value in place, so the last_attack fields may
  // come from different attacks.
  EXPECT_EQ(s.last_attack_elixir, 250000);
  EXPECT_EQ(s.last_attack_gold, 100);
  EXPECT_EQ(s.dark_seen_total, 7);
}

TEST(BotStats, MapFormOrderAndUptime) {
  BotStats s(1000.0);
  s.record_skip();
  Value m = s.to_dict(1125.46);
  // The order is part of the contract, as a saved file also has to start with start_time.
  const std::vector<std::string> keys = {
      "start_time", "attacks", "skips", "errors", "storage_full_stops", "buildings_upgraded", "recoveries",
      "adb_reconnects", "gold_seen_total", "elixir_seen_total", "dark_seen_total", "last_attack_gold",
      "last_attack_elixir", "last_attack_dark", "uptime_seconds", "uptime_human"};
  EXPECT_EQ(m.as_map().keys(), keys);
  // 1125.46 - 1000 is 125.46, rounded to one decimal here, while the readable form drops the
  // fraction.
  EXPECT_DOUBLE_EQ(m.find("uptime_seconds")->as_double(), 125.5);
  EXPECT_EQ(m.find("uptime_human")->as_string(), "2d 5son");
  EXPECT_TRUE(m.find("last_attack_gold")->is_null());
  EXPECT_EQ(m.find("skips")->as_int(), 1);
  // A current time before the start, as after a clock change, gives 0 and not a negative uptime.
  EXPECT_DOUBLE_EQ(BotStats(2000.0).to_dict(1000.0).find("uptime_seconds")->as_double(), 0.0);
}

// Lines for dark elixir, upgrades, full storage, recoveries, reconnects and errors are left out
// while their counters are zero.
TEST(FormatSummary, FreshRecordHasFourLines) {
  BotStats s;
  EXPECT_EQ(format_summary(s),
            "Ishlash vaqti: 0son\n"
            "Hujumlar: 0  |  O'tkazilgan bazalar: 0\n"
            "Ko'rilgan oltin (jami, taxminiy): 0\n"
            "Ko'rilgan eliksir (jami, taxminiy): 0");
}

TEST(FormatSummary, OptionalLinesAndGrouping) {
  BotStats s(0);
  s.record_attack_loot(1234567, 1000, 999);
  s.record_upgrade();
  s.record_storage_full();
  s.record_recovery();
  s.record_adb_reconnect();
  s.record_error();
  // The summary is built from a map taken at 3725 s, because formatting the record itself would
  // measure from time 0 to now.
  Value m = s.to_dict(3725);
  EXPECT_EQ(format_summary(m),
            "Ishlash vaqti: 1s 2d 5son\n"
            "Hujumlar: 1  |  O'tkazilgan bazalar: 0\n"
            "Ko'rilgan oltin (jami, taxminiy): 1,234,567\n"
            "Ko'rilgan eliksir (jami, taxminiy): 1,000\n"
            "Ko'rilgan qora eliksir (jami, taxminiy): 999\n"
            "Bino ko'tarildi: 1\n"
            "Idish to'lib to'xtagan: 1 marta\n"
            "Watchdog tiklanishlari: 1\n"
            "ADB qayta ulanishlari: 1\n"
            "Xatoliklar: 1");
  EXPECT_EQ(group_thousands(0), "0");
  EXPECT_EQ(group_thousands(100), "100");
  EXPECT_EQ(group_thousands(1000), "1,000");
  EXPECT_EQ(group_thousands(-12345), "-12,345");
}

class StatsFileTest : public ::testing::Test {
 protected:
  // Process id and test name keep parallel runs apart. The folder is only cleared, not created, so
  // a test that needs it makes it or relies on save_json() to do so.
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("sarvik_stats_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
  }
  void TearDown() override {
    // With an error code, a failed cleanup is ignored instead of throwing out of TearDown.
    std::error_code ec;
    fs::permissions(dir_, fs::perms::owner_all, ec);
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
};

TEST_F(StatsFileTest, SaveCreatesFoldersAndWritesIndentedJson) {
  BotStats s(1.5);
  s.record_attack_loot(10, std::nullopt, std::nullopt);
  std::string path = (dir_ / "logs" / "stats.json").string();
  EXPECT_TRUE(s.save_json(path));
  auto text = read_file(path);
  ASSERT_TRUE(text);
  // The ordered variant keeps the keys as written; the plain json type would sort them, and the
  // check of the first key would fail.
  auto j = nlohmann::ordered_json::parse(*text);
  EXPECT_EQ(j["attacks"], 1);
  EXPECT_EQ(j["last_attack_gold"], 10);
  EXPECT_TRUE(j["last_attack_elixir"].is_null());
  EXPECT_EQ(j.begin().key(), "start_time");
  EXPECT_NE(text->find("\n  \"attacks\": 1,"), std::string::npos);
  // No temporary file is left beside it.
  int files = 0;
  for (auto& e : fs::directory_iterator(dir_ / "logs")) { (void)e; ++files; }
  EXPECT_EQ(files, 1);
}

TEST_F(StatsFileTest, UnwritablePathChangesNothingAndDoesNotThrow) {
  fs::create_directories(dir_);
  std::string blocker = (dir_ / "file").string();
  write_file_atomic(blocker, "x");
  BotStats s;
  EXPECT_FALSE(s.save_json(blocker + "/stats.json"));  // parent is a file
  EXPECT_EQ(*read_file(blocker), "x");
  // Root can write despite the mode bits, so this part would fail for it.
  if (::geteuid() != 0) {
    fs::create_directories(dir_ / "ro");
    // Without write permission no file can be created, while read and execute still allow the
    // existence check below.
    fs::permissions(dir_ / "ro", fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_FALSE(s.save_json((dir_ / "ro" / "stats.json").string()));
    EXPECT_FALSE(fs::exists(dir_ / "ro" / "stats.json"));
  }
}

}  // namespace
}  // namespace sarvik
