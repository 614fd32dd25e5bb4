/*
 * Checks how the dashboard turns a folder of statistics files into one JSON snapshot. File names
 * decide which files count and what each instance is called, the content gives the figures, and
 * the file's modification time gives the age and from it the freshness. A file whose content
 * cannot be used stays in the list as an instance without data. The current time is passed in, so
 * ages can be set by moving a file's time back instead of waiting.
 */
#include "reporting/dashboard_data.h"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

#include "reporting/stats.h"
#include "support/temp_dir.h"

namespace sarvik {
namespace {
using namespace sarvik::testing;
using namespace sarvik::dashboard;
namespace fs = std::filesystem;

// Sets a file's modification time to `seconds_ago` before `now`.
void age_file(const std::string& path, double now, double seconds_ago) {
  // The difference is in fractional seconds, so it has to be cast to the system clock's own tick
  // before it can become a time point.
  auto sys = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::duration<double>(now - seconds_ago)));
  // The file clock may count from another epoch than the system clock, so the time is converted
  // and not copied over.
  fs::last_write_time(path, std::chrono::file_clock::from_sys(sys));
}

std::string stats_json(int attacks, int gold, double uptime) {
  BotStats s(1000.0);
  // The share per attack is an integer division, so the total equals gold only when attacks
  // divides it, as with 400000 over 4.
  for (int i = 0; i < attacks; ++i) s.record_attack_loot(gold / std::max(1, attacks), 0, 0);
  // The statistics start at 1000, so asking for them at 1000 + uptime yields exactly that uptime.
  return s.to_json(1000.0 + uptime);
}

TEST(DashboardData, DiscoversOnlyStatisticsFiles) {
  TempDir dir;
  for (const char* name : {"stats.json", "stats_bs1.json", "stats_.json", "stats.json.tmp", "notes.txt",
                           "stats_bs2.json.tmp", "xstats_a.json", "stats_a.jsonx"})
    dir.write(name, "{}");
  // A folder with a fitting name must not be taken for a statistics file.
  fs::create_directories(dir.file("stats_folder.json"));
  auto files = discover_stats_files(dir.path());
  std::vector<std::string> names;
  for (const auto& f : files) names.push_back(instance_name_from_path(f));
  // The unnamed stats.json is listed first, under the name default.
  EXPECT_EQ(names, (std::vector<std::string>{"default", "bs1"}));
  // A missing folder, and below it a path that is no folder, give an empty list instead of an
  // exception.
  EXPECT_TRUE(discover_stats_files(dir.file("missing")).empty());
  EXPECT_TRUE(discover_stats_files(dir.file("notes.txt")).empty());
}

TEST(DashboardData, FileNamePattern) {
  // The match is case-sensitive and covers the whole name, and after the underscore at least one
  // character must follow.
  const std::pair<const char*, bool> cases[] = {{"stats.json", true},      {"stats_x.json", true},
                                                {"stats_a_b.json", true},  {"stats_.json", false},
                                                {"stats.json.tmp", false}, {"Stats.json", false},
                                                {"stats_x.JSON", false},   {"stats_x.json.tmp", false}};
  for (const auto& [name, want] : cases) EXPECT_EQ(is_stats_file_name(name), want) << name;
  // The folder, the first prefix and the extension are cut off, so a further underscore stays part
  // of the name.
  EXPECT_EQ(instance_name_from_path("logs/stats_a_b.json"), "a_b");
  EXPECT_EQ(instance_name_from_path("logs/stats.json"), "default");
}

TEST(DashboardData, Freshness) {
  // Both limits belong to the better class: 30 is still fresh and 180 is still stale. A negative
  // age, from a file dated ahead of the clock, counts as fresh, and no age at all as offline.
  const std::pair<std::optional<double>, const char*> cases[] = {
      {10.0, "fresh"},   {30.0, "fresh"},    {30.1, "stale"},     {100.0, "stale"}, {180.0, "stale"},
      {200.0, "offline"}, {-50.0, "fresh"}, {std::nullopt, "offline"}};
  for (const auto& [age, want] : cases) EXPECT_EQ(compute_freshness(age), want) << (age ? *age : -1);
}

TEST(DashboardData, PerHourNumbers) {
  // With no uptime there is nothing to divide by, so the rates are null, which a reader can tell
  // from a true zero.
  Json none = compute_derived(Json{{"uptime_seconds", 0}, {"gold_seen_total", 5000}}, 3.0);
  for (const char* key : {"gold_per_hour", "elixir_per_hour", "dark_per_hour", "attacks_per_hour"})
    EXPECT_TRUE(none[key].is_null()) << key;
  // Half an hour of uptime doubles the totals: 250000 gold becomes 500000 per hour and 3 attacks
  // become 6.
  Json half = compute_derived(Json{{"uptime_seconds", 1800}, {"gold_seen_total", 250000}, {"attacks", 3},
                                   {"elixir_seen_total", "lots"}, {"dark_seen_total", nullptr}},
                              12.34);
  EXPECT_DOUBLE_EQ(half["gold_per_hour"].get<double>(), 500000.0);
  EXPECT_DOUBLE_EQ(half["attacks_per_hour"].get<double>(), 6.0);
  EXPECT_DOUBLE_EQ(half["elixir_per_hour"].get<double>(), 0.0);  // not a number counts as 0
  EXPECT_DOUBLE_EQ(half["dark_per_hour"].get<double>(), 0.0);
  EXPECT_EQ(half["freshness"], "fresh");
  // The age is rounded to one decimal, 12.34 to 12.3.
  EXPECT_DOUBLE_EQ(half["age_seconds"].get<double>(), 12.3);
  EXPECT_TRUE(compute_derived(Json::object(), std::nullopt)["age_seconds"].is_null());
}

TEST(DashboardData, AgesFromTheFileTime) {
  TempDir dir;
  const double now = now_seconds();
  const std::pair<double, const char*> cases[] = {{10, "fresh"}, {100, "stale"}, {200, "offline"}, {-60, "fresh"}};
  for (const auto& [ago, want] : cases) {
    // Writing the file resets its modification time, so the file has to be aged after the write in
    // each round.
    dir.write("stats_x.json", stats_json(1, 100, 60));
    age_file(dir.file("stats_x.json"), now, ago);
    Json snap = build_instance_snapshot(dir.file("stats_x.json"), now);
    EXPECT_EQ(snap["freshness"], want) << ago;
    // A file dated 60 seconds ahead has age 0, not -60. The tolerance leaves room for the rounding
    // to a tenth.
    EXPECT_NEAR(snap["age_seconds"].get<double>(), std::max(0.0, ago), 0.11) << ago;
    EXPECT_TRUE(snap["last_update_iso"].is_string());
  }
}

// Whatever is in a file, it is data only when it is a whole JSON object of sensible size.
TEST(DashboardData, BadFilesAreNoData) {
  TempDir dir;
  std::string deep = "{\"a\":";
  // Nesting this deep could exhaust the stack of a parser that recurses at each bracket. The text
  // is about 100 KB, far shorter than the big case below, so depth is what it tries.
  for (int i = 0; i < 100000; ++i) deep += "[";
  // This is well-formed JSON with a usable field, so only its size of over 300 KB can get it
  // refused.
  std::string big = "{\"attacks\": 1, \"pad\": \"" + std::string(300 * 1024, 'x') + "\"}";
  // The nul case passes its length, 8 characters of JSON and 3 zero bytes, because a string built
  // from the bare literal would end at the first zero. In the latin1 case the lone byte before the
  // quote is not valid UTF-8.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"empty", ""},
      {"half", stats_json(2, 500, 60).substr(0, 40)},
      {"garbage", "not json {"},
      {"list", "[1, 2, 3]"},
      {"number", "42"},
      {"string", "\"stats\""},
      {"latin1", std::string("{\"name\": \"caf\xe9\"}")},
      {"deep", deep},
      {"huge", big},
      {"nul", std::string("{\"a\": 1}\0\0\0", 11)},
  };
  for (const auto& [name, content] : cases) {
    dir.write("stats_" + name + ".json", content);
    EXPECT_FALSE(load_instance_stats(dir.file("stats_" + name + ".json"))) << name;
    Json snap = build_instance_snapshot(dir.file("stats_" + name + ".json"), now_seconds());
    EXPECT_EQ(snap["has_data"], false) << name;
    EXPECT_TRUE(snap["stats"].is_null()) << name;
    EXPECT_EQ(snap["freshness"], "offline") << name;
    // These files were written a moment ago and do have a modification time, so a null age shows
    // that it is withheld when the content is unusable.
    EXPECT_TRUE(snap["age_seconds"].is_null()) << name;
    EXPECT_TRUE(snap["last_update_iso"].is_null()) << name;
  }
  // A named pipe never blocks the reader.
  ASSERT_EQ(::mkfifo(dir.file("stats_pipe.json").c_str(), 0644), 0);
  // Nobody opens the pipe for writing, so an ordinary blocking open would hang the test here
  // instead of failing it.
  EXPECT_FALSE(load_instance_stats(dir.file("stats_pipe.json")));
  EXPECT_TRUE(load_instance_stats(dir.file("stats_missing.json")) == std::nullopt);
}

TEST(DashboardData, SnapshotTotalsAndCounts) {
  TempDir dir;
  const double now = now_seconds();
  dir.write("stats.json", stats_json(4, 400000, 3600));
  dir.write("stats_bs1.json", stats_json(2, 100000, 1800));
  dir.write("stats_list.json", "[{\"attacks\": 100}]");
  dir.write("stats_old.json", stats_json(1, 7, 60));
  // At 500 seconds the instance is offline, yet its figures still go into the totals below.
  age_file(dir.file("stats_old.json"), now, 500);
  Json snap = build_dashboard_snapshot(dir.path(), now);
  EXPECT_EQ(snap["logs_dir"], dir.path());
  EXPECT_EQ(snap["has_any_data"], true);
  EXPECT_TRUE(snap["message"].is_null());
  // The list file counts as an instance although it has no data. Only the two files just written
  // with real statistics are fresh.
  EXPECT_EQ(snap["instance_count"], 4);
  EXPECT_EQ(snap["fresh_count"], 2);
  // 4 + 2 + 1 = 7: the 100 attacks inside the list are left out, as the file's outermost value is
  // no object.
  EXPECT_EQ(snap["totals"]["attacks"], 7);
  EXPECT_EQ(snap["totals"]["gold_seen_total"], 500007);
  EXPECT_EQ(snap["totals"]["errors"], 0);
  std::vector<std::string> names;
  for (const auto& i : snap["instances"]) names.push_back(i["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"default", "bs1", "list", "old"}));
  // An uptime of 3600 seconds makes the hourly figure equal to the total.
  EXPECT_EQ(snap["instances"][0]["gold_per_hour"].get<double>(), 400000.0);
  EXPECT_EQ(snap["instances"][2]["has_data"], false);
  EXPECT_EQ(snap["instances"][3]["freshness"], "offline");
}

TEST(DashboardData, FolderWithoutFilesExplainsItself) {
  TempDir dir;
  // An empty folder and one that does not exist get the same answer, with the folder's path in the
  // message and the totals present as zeros.
  for (const std::string& folder : {dir.path(), dir.file("gone")}) {
    Json snap = build_dashboard_snapshot(folder, now_seconds());
    EXPECT_EQ(snap["has_any_data"], false);
    EXPECT_EQ(snap["instance_count"], 0);
    EXPECT_EQ(snap["message"],
              "Ma'lumot yo'q — '" + folder +
                  "' papkasida stats.json/stats_<nom>.json topilmadi (bot hali ishga tushmagan yoki boshqa papkada "
                  "ishlayotgan bo'lishi mumkin).");
    EXPECT_EQ(snap["totals"]["attacks"], 0);
  }
}

TEST(DashboardData, HugeNumbersDoNotOverflowTheTotals) {
  TempDir dir;
  dir.write("stats_a.json", "{\"attacks\": 1e300, \"gold_seen_total\": 9223372036854775807}");
  dir.write("stats_b.json", "{\"attacks\": 5, \"gold_seen_total\": 9223372036854775807}");
  Json snap = build_dashboard_snapshot(dir.path(), now_seconds());
  // Each file already holds the largest 64-bit value, so a plain sum would overflow. The total
  // stays at the limit instead.
  EXPECT_EQ(snap["totals"]["gold_seen_total"].get<int64_t>(), INT64_MAX);
  // 1e300 does not fit into 64 bits and counts as the limit, and the 5 from the other file must
  // not push the sum past it.
  EXPECT_EQ(snap["totals"]["attacks"].get<int64_t>(), INT64_MAX);
}

}  // namespace
}  // namespace sarvik
