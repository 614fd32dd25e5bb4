/*
 * Checks the reading side of telemetry in two steps. The text tests fill report structs by hand
 * and compare the whole formatted string, so they need no database. The reader tests build files
 * in a temporary folder, load them and compare sums, the last run and recent errors. Where a
 * result depends on today, the day is passed in as a fixed string, which keeps the clock out of
 * it. Trouble with a file is expected in read_error, not as an exception, and the file must come
 * through a read unchanged.
 */
#include "reporting/telemetry_report.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "telemetry_fixtures.h"

namespace sarvik {
namespace {
using namespace sarvik::testing;
using namespace sarvik::telemetry;
namespace fs = std::filesystem;

TEST(TelemetryText, HumanDuration) {
  // Hours and seconds share the letter s, so position tells them apart: 3725 = 1*3600 + 2*60 + 5
  // gives "1s 2d 5s". Below a minute the long word is used. Once a larger unit appears, the
  // smaller ones stay even at zero (3600, 60). Fractions are cut, not rounded (59.99 gives 59),
  // and negative input counts as zero.
  const std::pair<double, const char*> cases[] = {{45, "45soniya"}, {125, "2d 5s"},       {3725, "1s 2d 5s"},
                                                  {3600, "1s 0d 0s"}, {0, "0soniya"},      {-7, "0soniya"},
                                                  {59.99, "59soniya"}, {60, "1d 0s"}};
  for (const auto& [seconds, want] : cases) EXPECT_EQ(human_duration(seconds), want) << seconds;
}

TEST(TelemetryText, SpacedNumbers) {
  // Groups of three are counted from the right, and the minus sign is no digit of a group: -1234
  // becomes "-1 234". 999 and 1000 sit on either side of the first separator.
  const std::pair<int64_t, const char*> cases[] = {
      {0, "0"}, {999, "999"}, {1000, "1 000"}, {1234567, "1 234 567"}, {-1234, "-1 234"}};
  for (const auto& [n, want] : cases) EXPECT_EQ(format_spaced(n), want) << n;
}

TEST(TelemetryText, ValidDays) {
  // 2024 is a leap year, so its 29 February exists; the same day of 2023 is in the rejected list
  // below.
  for (const char* ok : {"2024-02-29", "2023-12-31", "2000-01-01"}) EXPECT_TRUE(is_valid_day(ok)) << ok;
  // Shape and calendar are both checked. "2024-1-01" fails for its missing zero, "2024-01-32" for
  // a day that does not exist, and "2024-01-01x" would pass a parser that stops after ten
  // characters.
  for (const char* bad : {"2023-02-29", "2024-13-01", "2024-1-01", "24-01-01", "2024/01/01", "2024-01-01x", "",
                          "yesterday", "2024-00-10", "2024-01-32", "2024-01-0a"})
    EXPECT_FALSE(is_valid_day(bad)) << bad;
}

TEST(TelemetryText, DailyReportLines) {
  DailyReport r;
  r.day = "2024-05-01";
  r.sessions = 2;
  r.duration_sec = 3725;
  r.attacks = 12;
  r.cycles = 40;
  r.gold = 1234567;
  r.elixir = 0;
  r.dark = 8000;
  r.errors = 1;
  // The text has no newline after its last line. Elixir is 0 and still gets its line, so the
  // report keeps the same eight lines whatever was collected.
  EXPECT_EQ(format_daily_report(r),
            "Sarvik - kunlik hisobot (2024-05-01)\n"
            "Sessiyalar: 2\n"
            "Davomiylik: 1s 2d 5s\n"
            "Hujumlar: 12  Sikllar: 40\n"
            "Oltin: 1 234 567\n"
            "Eliksir: 0\n"
            "Qora eliksir: 8 000\n"
            "Xatolar: 1");
}

TEST(TelemetryText, OverallReportWithoutData) {
  // A default StatsReport counts as having no data, so the hint replaces all the sections instead
  // of showing rows of zeros.
  EXPECT_EQ(format_stats_text(StatsReport{}),
            "===========================================\n"
            "  SARVIK - STATISTIKA\n"
            "===========================================\n"
            "  Hali ma'lumot yo'q.\n"
            "  Botni ishga tushiring: sarvik run\n"
            "===========================================");
}

TEST(TelemetryText, OverallReportWithData) {
  StatsReport r;
  r.total_sessions = 3;
  r.total_duration_sec = 7200;
  r.total_attacks = 25;
  r.total_cycles = 90;
  r.total_errors = 2;
  r.total_gold = 5000000;
  r.total_elixir = 4200000;
  r.total_dark = 30000;
  r.today_attacks = 5;
  r.today_gold = 1000000;
  r.today_elixir = 900000;
  r.today_dark = 0;
  // Dark is not set here and keeps its default, which the expected text shows as D=0.
  SessionSummary last;
  last.started_at = "2024-05-01T10:00:00";
  last.duration_sec = 125;
  last.attacks = 5;
  last.cycles = 17;
  last.gold = 1000000;
  last.elixir = 900000;
  r.last_session = last;
  // The second message contains a line break. It must come out as "a b", so that one error takes
  // one line of the report.
  r.recent_errors = {{"2024-05-01T10:30:00", "HOME:AdbError (holat: ERROR_RECOVERY)"}, {"2024-05-01T10:20:00", "a\nb"}};
  EXPECT_EQ(format_stats_text(r),
            "===========================================\n"
            "  SARVIK - STATISTIKA\n"
            "===========================================\n"
            "  Sessiyalar:      3\n"
            "  Umumiy vaqt:     2s 0d 0s\n"
            "  Jami hujumlar:   25\n"
            "  Jami sikllar:    90\n"
            "  Xatolar:         2\n"
            "-------------------------------------------\n"
            "  JAMI YIG'IM\n"
            "    Oltin:         5 000 000\n"
            "    Eliksir:       4 200 000\n"
            "    Qora eliksir:  30 000\n"
            "-------------------------------------------\n"
            "  BUGUNGI YIG'IM\n"
            "    Hujumlar:      5\n"
            "    Oltin:         1 000 000\n"
            "    Eliksir:       900 000\n"
            "    Qora eliksir:  0\n"
            "-------------------------------------------\n"
            "  OXIRGI SESSIYA\n"
            "    Boshlanish:    2024-05-01T10:00:00\n"
            "    Davomiylik:    2d 5s\n"
            "    Hujum/sikl:    5 / 17\n"
            "    Yig'im:        O=1 000 000 E=900 000 D=0\n"
            "-------------------------------------------\n"
            "  OXIRGI XATOLAR\n"
            "    [2024-05-01T10:30:00] HOME:AdbError (holat: ERROR_RECOVERY)\n"
            "    [2024-05-01T10:20:00] a b\n"
            "===========================================");
}

TEST(TelemetryReaders, MissingFileGivesTheEmptyReport) {
  TempDir dir;
  StatsReport r = load_stats(dir.file("none.db"));
  // No file yet is the normal state before the first run, so it means no data and not a read
  // error.
  EXPECT_FALSE(r.has_data());
  EXPECT_TRUE(r.read_error.empty());
  // SQLite creates a missing file when opened in create mode; a reader must not leave such a file
  // behind.
  EXPECT_FALSE(fs::exists(dir.file("none.db")));
  DailyReport d = load_daily_report(dir.file("none.db"), "2024-05-01");
  EXPECT_EQ(d.sessions, 0);
  // The requested day comes back even without rows, so the caller can still print a dated report
  // of zeros.
  EXPECT_EQ(d.day, "2024-05-01");
}

TEST(TelemetryReaders, EmptyDatabaseWithoutTables) {
  TempDir dir;
  { sqlite::Connection db(dir.file("empty.db"), sqlite::Connection::Mode::ReadWriteCreate, 1000); }
  // SQLite accepts a zero-byte file as an empty database, so this one is no damaged file.
  dir.write("zero.db", "");
  for (const char* name : {"empty.db", "zero.db"}) {
    StatsReport r = load_stats(dir.file(name));
    EXPECT_FALSE(r.has_data()) << name;
    EXPECT_TRUE(r.read_error.empty()) << name;
    // The user must see the same text as for a default report, with no hint that a file without
    // tables was there.
    EXPECT_EQ(format_stats_text(r), format_stats_text(StatsReport{})) << name;
  }
}

TEST(TelemetryReaders, TotalsTodayLastSessionAndUnfinishedRuns) {
  TempDir dir;
  const std::string path = dir.file("t.db");
  // The first run starts a second before midnight and ends on the next day; the third never ended.
  // Together they cover the day boundary and NULL columns.
  write_telemetry_db(path, {
                               {"2024-04-30T23:59:59", "2024-05-01T00:30:00", 1801.0, 4, 10, 100, 200, 30, 1},
                               {"2024-05-01T08:00:00", "2024-05-01T09:00:00", 3600.0, 6, 20, 1000, 2000, 300, 0},
                               // killed: no end, no duration
                               {"2024-05-01T12:00:00", std::nullopt, std::nullopt, 2, 5, 10, 20, 3, 2},
                           });
  StatsReport r = load_stats(path, 5, "2024-05-01");
  EXPECT_EQ(r.total_sessions, 3);
  // 1801 + 3600; the unfinished run has a NULL duration and adds nothing.
  EXPECT_DOUBLE_EQ(r.total_duration_sec, 5401.0);
  EXPECT_EQ(r.total_attacks, 12);
  EXPECT_EQ(r.total_cycles, 35);
  EXPECT_EQ(r.total_gold, 1110);
  EXPECT_EQ(r.total_elixir, 2220);
  EXPECT_EQ(r.total_dark, 333);
  EXPECT_EQ(r.total_errors, 3);
  // A run belongs to the day it started on.
  EXPECT_EQ(r.today_attacks, 8);
  EXPECT_EQ(r.today_cycles, 25);
  EXPECT_EQ(r.today_gold, 1010);
  ASSERT_TRUE(r.last_session);
  // An unfinished run can be the last session too. Its missing duration is read as 0, while
  // ended_at stays empty, which is how the two cases are told apart.
  EXPECT_EQ(r.last_session->started_at, "2024-05-01T12:00:00");
  EXPECT_FALSE(r.last_session->ended_at);
  EXPECT_DOUBLE_EQ(r.last_session->duration_sec, 0.0);
  EXPECT_EQ(r.last_session->duration_human(), "0soniya");

  DailyReport d = load_daily_report(path, "2024-05-01");
  EXPECT_EQ(d.sessions, 2);
  EXPECT_EQ(d.attacks, 8);
  // 0 + 2 from the error counts in the session rows; this database has no rows in the errors
  // table.
  EXPECT_EQ(d.errors, 2);
  EXPECT_DOUBLE_EQ(d.duration_sec, 3600.0);
  EXPECT_EQ(load_daily_report(path, "2024-04-30").sessions, 1);
  EXPECT_EQ(load_daily_report(path, "2024-05-02").sessions, 0);
}

TEST(TelemetryReaders, YesterdayOnlyLeavesTodayAtZero) {
  TempDir dir;
  const std::string path = dir.file("t.db");
  write_telemetry_db(path, {{"2024-04-30T10:00:00", "2024-04-30T11:00:00", 3600.0, 9, 9, 9, 9, 9, 0}});
  // No run started on the given day. SUM over no rows is NULL in SQL, so the today fields have to
  // be turned into 0, while the totals still see yesterday's 9 attacks.
  StatsReport r = load_stats(path, 5, "2024-05-01");
  EXPECT_EQ(r.total_attacks, 9);
  EXPECT_EQ(r.today_attacks, 0);
  EXPECT_EQ(r.today_cycles, 0);
  EXPECT_EQ(r.today_gold, 0);
  EXPECT_EQ(r.today_elixir, 0);
  EXPECT_EQ(r.today_dark, 0);
}

TEST(TelemetryReaders, RecentErrorsNewestFirstUpToTheLimit) {
  TempDir dir;
  auto errors = [](int n) {
    std::vector<std::pair<std::string, std::string>> out;
    // Time and insertion order both rise with i. The "10:0" prefix gives a valid time only for i
    // from 1 to 9.
    for (int i = 1; i <= n; ++i) out.emplace_back("2024-05-01T10:0" + std::to_string(i) + ":00", "e" + std::to_string(i));
    return out;
  };
  write_telemetry_db(dir.file("three.db"), {SessionRow{"2024-05-01T10:00:00", std::nullopt, std::nullopt}}, errors(3));
  write_telemetry_db(dir.file("seven.db"), {SessionRow{"2024-05-01T10:00:00", std::nullopt, std::nullopt}}, errors(7));
  auto messages = [](const StatsReport& r) {
    std::vector<std::string> out;
    for (const auto& [ts, m] : r.recent_errors) out.push_back(m);
    return out;
  };
  // No limit is passed, so the default applies: three errors all come back, and of seven only the
  // newest five, e7 down to e3.
  EXPECT_EQ(messages(load_stats(dir.file("three.db"))), (std::vector<std::string>{"e3", "e2", "e1"}));
  EXPECT_EQ(messages(load_stats(dir.file("seven.db"))), (std::vector<std::string>{"e7", "e6", "e5", "e4", "e3"}));
}

TEST(TelemetryReaders, UnreadableFilesSayWhyAndStayUnchanged) {
  TempDir dir;
  // The padding makes the file far longer than SQLite's 100-byte header, so it fails for its
  // content and not for being short.
  dir.write("text.db", "not a database at all, just some text that is long enough" + std::string(3000, '.'));
  {
    sqlite::Connection db(dir.file("foreign.db"), sqlite::Connection::Mode::ReadWriteCreate, 1000);
    // A sound SQLite file, but with somebody else's table. Unlike a database without tables, it
    // must be reported as an error and not as "no data yet".
    db.exec("CREATE TABLE users (id INTEGER PRIMARY KEY, name TEXT)");
  }
  // A folder in the place of the file: the path exists but cannot be opened as a database.
  fs::create_directories(dir.file("folder.db"));
  for (const char* name : {"text.db", "foreign.db", "folder.db"}) {
    const std::string before = bytes_of(dir.file(name));
    StatsReport r = load_stats(dir.file(name));
    EXPECT_FALSE(r.has_data()) << name;
    EXPECT_FALSE(r.read_error.empty()) << name;
    // Both loaders have to give a reason, since each opens the file for itself.
    EXPECT_FALSE(load_daily_report(dir.file(name), "2024-05-01").read_error.empty()) << name;
    EXPECT_EQ(bytes_of(dir.file(name)), before) << name;
  }
}

TEST(TelemetryReaders, ReadingChangesNothing) {
  TempDir dir;
  const std::string path = dir.file("t.db");
  write_telemetry_db(path, {{"2024-05-01T10:00:00", "2024-05-01T11:00:00", 3600.0, 3, 4, 5, 6, 7, 0}});
  const std::string before = bytes_of(path);
  // The time is compared as well as the bytes, because rewriting the same content would leave the
  // bytes equal.
  auto mtime = fs::last_write_time(path);
  load_stats(path);
  load_daily_report(path, "2024-05-01");
  EXPECT_EQ(bytes_of(path), before);
  EXPECT_EQ(fs::last_write_time(path), mtime);
  // SQLite puts its -wal and -journal files beside the database, so a leftover one would show that
  // the read was not free of traces.
  EXPECT_FALSE(fs::exists(path + "-wal"));
  EXPECT_FALSE(fs::exists(path + "-journal"));
}

}  // namespace
}  // namespace sarvik
