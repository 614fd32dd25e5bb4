// `sarvik stats` and `sarvik dashboard` run as processes: texts, exit codes, files left alone.
#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "reporting/dashboard_server.h"
#include "support/temp_dir.h"
#include "telemetry_fixtures.h"

namespace sarvik {
namespace {
using namespace sarvik::testing;
namespace fs = std::filesystem;

const std::string kSarvik = std::string(SARVIK_BIN_DIR) + "/sarvik";

// The working directory matters: each test puts its config.yaml there, and relative database paths
// start from it. The unprivileged flag is for checks on folder permissions, which root would
// bypass.
ProcessResult sarvik(const std::vector<std::string>& args, const std::string& cwd, bool unprivileged = false) {
  return run_program(kSarvik, args, cwd, unprivileged);
}

// A configuration at the current version, so loading it never rewrites it.
std::string config_text(bool telemetry_on, const std::string& db_path = "logs/telemetry.db") {
  return std::string("telemetry:\n  enabled: ") + (telemetry_on ? "true" : "false") + "\n  db_path: " + db_path +
         "\nconfig_version: \"1.7.0\"\n";
}

// A missing database is a normal state before the first session, so the command exits with 0 and
// explains itself. The hint after the path depends on whether telemetry is enabled in the
// configuration.
TEST(StatsCommand, MissingDatabaseSaysSoAndWhetherTelemetryIsOn) {
  TempDir dir;
  dir.write("config.yaml", config_text(true));
  auto on = sarvik({"stats"}, dir.path());
  EXPECT_EQ(on.exit_code, 0) << on.err;
  EXPECT_NE(on.out.find("  Hali ma'lumot yo'q.\n"), std::string::npos) << on.out;
  EXPECT_NE(on.out.find("\n\n(Baza fayli yo'q: logs/telemetry.db)\n"
                        "Telemetriya yoqilgan, lekin hali bironta sessiya yozilmagan (bot hech ishlamagan bo'lishi mumkin).\n"),
            std::string::npos)
      << on.out;
  // Reading statistics must not create the database or its folder.
  EXPECT_FALSE(fs::exists(dir.file("logs")));

  dir.write("config.yaml", config_text(false));
  // The --db option overrides the configured path, and the message names the path actually tried.
  auto off = sarvik({"stats", "--db", "elsewhere/t.db"}, dir.path());
  EXPECT_EQ(off.exit_code, 0);
  EXPECT_NE(off.out.find("(Baza fayli yo'q: elsewhere/t.db)\n"
                         "Telemetriya O'CHIQ - yoqish uchun config.yaml da `telemetry.enabled: true` qiling va botni "
                         "ishga tushiring.\n"),
            std::string::npos)
      << off.out;
}

TEST(StatsCommand, ReportsFromTheConfiguredDatabase) {
  TempDir dir;
  dir.write("config.yaml", config_text(true, "data/t.db"));
  fs::create_directories(dir.file("data"));
  // Two sessions on different days let the totals and the daily filter be told apart: gold is
  // 1234567 + 10 = 1 234 577 overall, but 10 for the second day alone.
  write_telemetry_db(dir.file("data/t.db"),
                     {{"2024-05-01T08:00:00", "2024-05-01T09:00:00", 3600.0, 6, 20, 1234567, 2000, 300, 1},
                      {"2024-05-02T08:00:00", "2024-05-02T08:02:05", 125.0, 1, 2, 10, 20, 3, 0}},
                     {{"2024-05-01T08:30:00", "HOME:AdbError (holat: ERROR_RECOVERY)"}});
  // Taken before the first run and compared after the last, so it covers the overall report and
  // both daily ones.
  const std::string before = bytes_of(dir.file("data/t.db"));
  auto overall = sarvik({"stats"}, dir.path());
  EXPECT_EQ(overall.exit_code, 0) << overall.err;
  EXPECT_NE(overall.out.find("  Sessiyalar:      2\n"), std::string::npos) << overall.out;
  EXPECT_NE(overall.out.find("    Oltin:         1 234 577\n"), std::string::npos) << overall.out;
  EXPECT_NE(overall.out.find("    [2024-05-01T08:30:00] HOME:AdbError (holat: ERROR_RECOVERY)\n"), std::string::npos);
  EXPECT_EQ(overall.out.find("Baza fayli"), std::string::npos);

  // The second session lasts 125 s, printed as 2d 5s, where d stands for minutes and not days.
  auto day = sarvik({"stats", "--daily", "--day", "2024-05-02"}, dir.path());
  EXPECT_EQ(day.exit_code, 0);
  EXPECT_EQ(day.out,
            "Sarvik - kunlik hisobot (2024-05-02)\nSessiyalar: 1\nDavomiylik: 2d 5s\nHujumlar: 1  Sikllar: 2\n"
            "Oltin: 10\nEliksir: 20\nQora eliksir: 3\nXatolar: 0\n");
  // Giving --day without --daily is enough to select the daily report.
  auto implied = sarvik({"stats", "--day", "2024-05-01"}, dir.path());
  EXPECT_NE(implied.out.find("Sarvik - kunlik hisobot (2024-05-01)\nSessiyalar: 1\n"), std::string::npos);
  EXPECT_EQ(bytes_of(dir.file("data/t.db")), before);
}

TEST(StatsCommand, MalformedDayIsAUsageError) {
  TempDir dir;
  dir.write("config.yaml", config_text(true));
  // The form is checked as well as the calendar: month 13 and 29 February in a non-leap year fail,
  // and so does a month or day without its leading zero.
  for (const char* day : {"2024-13-01", "2024-5-1", "yesterday", "2023-02-29", "'; DROP TABLE sessions; --"}) {
    auto r = sarvik({"stats", "--daily", "--day", day}, dir.path());
    EXPECT_EQ(r.exit_code, 2) << day;
    EXPECT_NE(r.err.find("usage: sarvik"), std::string::npos) << day;
    // The day is checked before any report text is produced, so standard output stays empty.
    EXPECT_TRUE(r.out.empty()) << day;
  }
}

TEST(StatsCommand, UnreadableDatabaseFailsAndStaysUnchanged) {
  TempDir dir;
  dir.write("config.yaml", config_text(true));
  // These bytes carry no SQLite header, so the file exists but cannot be read as a database.
  // Unlike a missing file this exits with 1, though the empty report is still printed.
  dir.write("logs/telemetry.db", std::string(8192, 'z'));
  auto r = sarvik({"stats"}, dir.path());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.out.find("  Hali ma'lumot yo'q.\n"), std::string::npos);
  EXPECT_NE(r.out.find("(Baza faylini o'qib bo'lmadi: logs/telemetry.db — "), std::string::npos) << r.out;
  EXPECT_EQ(dir.read("logs/telemetry.db"), std::string(8192, 'z'));
}

// A database in WAL mode normally needs helper files beside it even for reading, and this folder
// does not allow creating them. The command must still report, without changing the database.
TEST(StatsCommand, ReadsADatabaseInAReadOnlyFolder) {
  TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  dir.write("config.yaml", config_text(true, "ro/telemetry.db"));
  fs::create_directories(dir.file("ro"));
  write_telemetry_db(dir.file("ro/telemetry.db"), {{"2024-05-01T08:00:00", "2024-05-01T09:00:00", 3600.0, 6, 20, 5, 6, 7, 0}});
  {
    // The journal mode is stored in the database file, so it outlasts this connection. The block
    // closes the connection before the folder becomes read-only, while SQLite can still tidy up
    // its WAL file.
    sqlite::Connection wal(dir.file("ro/telemetry.db"), sqlite::Connection::Mode::ReadWrite, 1000);
    wal.query_text("PRAGMA journal_mode=WAL");
  }
  ::chmod(dir.file("config.yaml").c_str(), 0644);
  ::chmod(dir.file("ro").c_str(), 0555);
  const std::string before = bytes_of(dir.file("ro/telemetry.db"));
  // Run without privileges because root ignores the folder's mode bits and the test would then
  // prove nothing.
  auto r = sarvik({"stats"}, dir.path(), true);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("  Jami hujumlar:   6\n"), std::string::npos) << r.out;
  EXPECT_EQ(bytes_of(dir.file("ro/telemetry.db")), before);
  EXPECT_FALSE(fs::exists(dir.file("ro/telemetry.db-wal")));
  ::chmod(dir.file("ro").c_str(), 0755);
}

TEST(DashboardCommand, BusyPortAndBadPort) {
  TempDir dir;
  dir.write("config.yaml", config_text(true));
  dashboard::ServerSettings settings;
  // Port 0 lets the system pick a free port, which is read back through taken.port(). The server
  // stays alive while the child process tries to bind the same one.
  settings.port = 0;
  settings.logs_dir = dir.path();
  dashboard::DashboardServer taken(settings);
  taken.start_background();
  auto busy = sarvik({"dashboard", "--port", std::to_string(taken.port())}, dir.path());
  EXPECT_EQ(busy.exit_code, 1);
  EXPECT_NE(busy.err.find("XATO: "), std::string::npos) << busy.err;
  EXPECT_EQ(busy.out.find("Telemetriya paneli"), std::string::npos);  // nothing printed before binding
  // Ports end at 65535, so this is a usage error with exit code 2, while a valid port that is
  // already in use gives 1.
  auto bad = sarvik({"dashboard", "--port", "70000"}, dir.path());
  EXPECT_EQ(bad.exit_code, 2);
  auto help = sarvik({"dashboard", "--help"}, dir.path());
  EXPECT_NE(help.out.find("stats*.json fayllari papkasi (std: config'dagi logging.stats_file papkasi)"),
            std::string::npos);
}

}  // namespace
}  // namespace sarvik
