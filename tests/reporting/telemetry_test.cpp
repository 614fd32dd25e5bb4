/*
 * Drives the recorder as the bot does (start a run, record attacks, cycles and errors, end it) and
 * then reads the database back over separate connections. Recording only queues rows for a writer,
 * so a test calls flush() before it looks for them in the file. The failure tests hold locks,
 * damage files or take away folder permissions. They expect the recorder to switch itself off with
 * a single warning, to throw nothing at the bot and to leave a file it could not open as it was.
 */
#include "reporting/telemetry.h"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "telemetry_fixtures.h"

namespace sarvik {
namespace {
using namespace sarvik::testing;
namespace fs = std::filesystem;
using logging::Level;

// Sets only the switch. The tests give the database path as the recorder's second argument, which
// wins over a db_path in the config.
Value enabled_config() { return Value::map({{"telemetry", Value::map({{"enabled", true}})}}); }

// Defaults of -1 cannot be mistaken for a count, so a row that was not found differs from a row of
// zeros.
struct SessionRowRead {
  int64_t attacks = -1, cycles = -1, gold = -1, elixir = -1, dark = -1, errors = -1;
  bool ended = false;
};

// Opens its own read-only connection, so it sees just what has been committed to the file. Call
// flush() first, or the row may still be waiting in the queue. An unknown id returns the defaults.
SessionRowRead read_session(const std::string& path, int64_t id) {
  sqlite::Connection db(path, sqlite::Connection::Mode::ReadOnly, 1000);
  auto st = db.prepare("SELECT * FROM sessions WHERE id = ?");
  st.bind(1, id);
  SessionRowRead r;
  if (!st.step()) return r;
  // The values are assigned by position and must follow the member order of SessionRowRead; the
  // columns are fetched by name, so their order in the table does not matter.
  r = {st.get_int("attacks"), st.get_int("cycles"), st.get_int("gold"),  st.get_int("elixir"),
       st.get_int("dark"),    st.get_int("errors"), !st.is_null("ended_at")};
  return r;
}

// A table name cannot be a bound parameter in SQL, so it is joined into the text; pass only names
// written in the test.
int64_t count_rows(const std::string& path, const std::string& table) {
  sqlite::Connection db(path, sqlite::Connection::Mode::ReadOnly, 1000);
  auto st = db.prepare("SELECT COUNT(*) AS n FROM " + table);
  return st.step() ? st.get_int("n") : -1;
}

// Counts records of exactly WARNING level that contain the fragment. Comparing with 1 checks two
// things at once: that the warning came and that it was not repeated.
int warnings_with(const LogCapture& logs, const std::string& fragment) {
  int n = 0;
  for (const auto& r : logs.records())
    if (r.level == Level::WARNING && r.message.find(fragment) != std::string::npos) ++n;
  return n;
}

TEST(TelemetryRecorder, DisabledOpensNoFileAndDoesNothing) {
  TempDir dir;
  // The logs folder does not exist yet. Checking for the folder at the end, not just the file,
  // shows that not even the parent was created.
  const std::string path = dir.file("logs/telemetry.db");
  TelemetryRecorder rec(Value::map({{"telemetry", Value::map({{"enabled", false}, {"db_path", path}})}}));
  EXPECT_FALSE(rec.enabled());
  EXPECT_EQ(rec.start_session(), std::nullopt);
  rec.record_attack(1, 2, 3);
  rec.record_cycle();
  rec.record_error("x");
  EXPECT_EQ(rec.end_session(), std::nullopt);
  EXPECT_FALSE(fs::exists(dir.file("logs")));
}

TEST(TelemetryRecorder, PathFallsBackToTheReadersDefault) {
  // Telemetry is disabled in both cases, so asking for the path does not create a database in the
  // working directory. The second case gives two paths, and the argument beats the config.
  EXPECT_EQ(TelemetryRecorder(Value::map({{"telemetry", Value::map({{"enabled", false}})}})).db_path(),
            "stats/telemetry.db");
  EXPECT_EQ(TelemetryRecorder(Value::map({{"telemetry", Value::map({{"enabled", false}, {"db_path", "a.db"}})}}),
                              std::string("b.db"))
                .db_path(),
            "b.db");
}

TEST(TelemetryRecorder, SessionCountsLootCyclesAndErrors) {
  TempDir dir;
  // The folder is missing here too, so an enabled recorder has to create it before it can open the
  // file.
  const std::string path = dir.file("logs/telemetry.db");
  TelemetryRecorder rec(enabled_config(), path);
  ASSERT_TRUE(rec.enabled());
  auto id = rec.start_session();
  ASSERT_TRUE(id.has_value());
  // An empty value means the amount was not read. It adds nothing to the run's sum: gold ends as 0
  // + 300000, elixir as 120000 + 250000 = 370000.
  rec.record_attack(std::nullopt, 120000, std::nullopt);
  rec.record_attack(300000, 250000, 4000);
  rec.record_cycle();
  // Without an argument a cycle counts as 1, so the two calls make 1 + 3 = 4.
  rec.record_cycle(3);
  // 600 characters, many of them two bytes long: 500 characters are kept, not 500 bytes.
  std::string long_uzbek;
  for (int i = 0; i < 600; ++i) long_uzbek += "ў";
  rec.record_error(long_uzbek);
  // The summary is available at once, before the flush; the same numbers are then checked a second
  // time in the file.
  auto summary = rec.end_session();
  ASSERT_TRUE(summary.has_value());
  EXPECT_EQ(summary->attacks, 2);
  EXPECT_EQ(summary->cycles, 4);
  EXPECT_EQ(summary->gold, 300000);
  EXPECT_EQ(summary->elixir, 370000);
  EXPECT_EQ(summary->dark, 4000);
  EXPECT_EQ(summary->errors, 1);
  EXPECT_EQ(summary->session_id, id);
  ASSERT_TRUE(rec.flush());

  SessionRowRead row = read_session(path, *id);
  EXPECT_EQ(row.attacks, 2);
  EXPECT_EQ(row.cycles, 4);
  EXPECT_EQ(row.gold, 300000);
  EXPECT_EQ(row.elixir, 370000);
  EXPECT_EQ(row.dark, 4000);
  EXPECT_EQ(row.errors, 1);
  EXPECT_TRUE(row.ended);

  sqlite::Connection db(path, sqlite::Connection::Mode::ReadOnly, 1000);
  auto err = db.prepare("SELECT session_id, message FROM errors");
  ASSERT_TRUE(err.step());
  EXPECT_EQ(err.get_int("session_id"), *id);
  // The expected text comes from the same helper the last test covers; the size check below does
  // not depend on it.
  EXPECT_EQ(*err.get_text("message"), utf8_prefix(long_uzbek, 500));
  EXPECT_EQ(err.get_text("message")->size(), 1000u);  // 500 two-byte characters
  // Ordering by id gives the order of recording, so the attack with unread gold comes first.
  auto attacks = db.prepare("SELECT gold, elixir, dark FROM attacks ORDER BY id");
  ASSERT_TRUE(attacks.step());
  EXPECT_TRUE(attacks.is_null("gold"));  // unread stays unread in the attack row
  EXPECT_EQ(attacks.get_int("elixir"), 120000);
  ASSERT_TRUE(attacks.step());
  EXPECT_EQ(attacks.get_int("gold"), 300000);
  EXPECT_FALSE(attacks.step());
  // WAL mode is stored in the database file, so this separate connection can see what the writer
  // chose.
  EXPECT_EQ(db.query_text("PRAGMA journal_mode"), "wal");
}

TEST(TelemetryRecorder, ErrorOutsideARunHasNoSession) {
  TempDir dir;
  const std::string path = dir.file("t.db");
  TelemetryRecorder rec(enabled_config(), path);
  // An error may come before any run, for example while starting up. It is kept with a NULL
  // session, whereas an attack needs an open run.
  rec.record_error("oldin");
  rec.record_attack(1, 1, 1);  // no open run: nothing
  // Without a successful flush the zero counts below would prove nothing, since rows might still
  // be queued.
  ASSERT_TRUE(rec.flush());
  EXPECT_EQ(count_rows(path, "sessions"), 0);
  EXPECT_EQ(count_rows(path, "attacks"), 0);
  sqlite::Connection db(path, sqlite::Connection::Mode::ReadOnly, 1000);
  auto st = db.prepare("SELECT session_id FROM errors");
  ASSERT_TRUE(st.step());
  EXPECT_TRUE(st.is_null("session_id"));
}

TEST(TelemetryRecorder, TwoBotsOnOneFileShareOneWriter) {
  TempDir dir;
  const std::string path = dir.file("shared.db");
  auto a = telemetry::TelemetryWriter::acquire(path);
  // The same file spelled differently. Writers are shared by file and not by the text of the path,
  // so "/./" must lead to the same object.
  auto b = telemetry::TelemetryWriter::acquire(dir.path() + "/./shared.db");
  EXPECT_EQ(a.get(), b.get());
  TelemetryRecorder bs1(enabled_config(), path), bs2(enabled_config(), path);
  auto id1 = bs1.start_session();
  auto id2 = bs2.start_session();
  ASSERT_TRUE(id1 && id2);
  EXPECT_NE(*id1, *id2);
  // The runs overlap on purpose: 5 attacks of 100 gold must end in the first row as 500, and the 7
  // elixir only in the second.
  for (int i = 0; i < 5; ++i) bs1.record_attack(100, 0, 0);
  bs2.record_attack(0, 7, 0);
  bs1.end_session();
  bs2.end_session();
  // Flushing one recorder covers both, because they share the writer and both runs ended before
  // this call.
  ASSERT_TRUE(bs1.flush());
  EXPECT_EQ(read_session(path, *id1).attacks, 5);
  EXPECT_EQ(read_session(path, *id1).gold, 500);
  EXPECT_EQ(read_session(path, *id2).elixir, 7);
}

TEST(TelemetryRecorder, FullQueueDropsOldestWithOneWarningAndNeverBlocks) {
  TempDir dir;
  const std::string path = dir.file("t.db");
  LogCapture logs;
  TelemetryOptions options;
  // With room for 8 jobs, 200 attacks overflow the queue while the writer is stuck. The long busy
  // timeout matters as well: the lock below must end well before it, or telemetry would switch off
  // instead of dropping rows.
  options.queue_capacity = 8;
  options.busy_timeout_ms = 5000;
  TelemetryRecorder rec(enabled_config(), path, options);
  auto id = rec.start_session();
  ASSERT_TRUE(id);
  {
    // Another program holds the write lock: the writer waits, the bot's calls must not.
    sqlite::Connection other(path, sqlite::Connection::Mode::ReadWrite, 1000);
    // IMMEDIATE takes the write lock now and not at the first write, so it is held before the
    // first attack is recorded.
    other.exec("BEGIN IMMEDIATE");
    auto start = std::chrono::steady_clock::now();
    double slowest = 0;
    for (int i = 0; i < 200; ++i) {
      auto t0 = std::chrono::steady_clock::now();
      rec.record_attack(1000, 10, 1);
      // The slowest call is tracked apart from the total, because one pause of 0.4 s would still
      // pass the 0.5 s limit for the whole loop.
      slowest = std::max(slowest, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 0.5);
    EXPECT_LT(slowest, 0.05);
    EXPECT_GT(rec.dropped_rows(), 0);
    // Keeps the lock a little longer after the last call, so the writer meets it even if the loop
    // finished very quickly.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    other.exec("COMMIT");
  }
  // The run ends after the lock is released, so this last job can carry the final totals to the
  // file.
  auto summary = rec.end_session();
  ASSERT_TRUE(rec.flush());
  EXPECT_EQ(warnings_with(logs, "Telemetriya navbati to'ldi"), 1);
  // Every job carries the run's whole row, so the dropped ones cost no count.
  SessionRowRead row = read_session(path, *id);
  EXPECT_EQ(row.attacks, 200);
  // 200 attacks of 1000 gold each. The session row is complete although single attack rows are
  // gone, as the count of the attacks table below shows.
  EXPECT_EQ(row.gold, 200000);
  EXPECT_TRUE(row.ended);
  EXPECT_EQ(summary->attacks, 200);
  EXPECT_LT(count_rows(path, "attacks"), 200);  // some attack rows were dropped
  EXPECT_TRUE(rec.enabled());
}

TEST(TelemetryRecorder, LockHeldPastTheTimeOutSwitchesItOffOnce) {
  TempDir dir;
  const std::string path = dir.file("t.db");
  LogCapture logs;
  TelemetryOptions options;
  // Short, so that the writer gives up while the lock is still held.
  options.busy_timeout_ms = 150;
  TelemetryRecorder rec(enabled_config(), path, options);
  ASSERT_TRUE(rec.start_session());
  sqlite::Connection other(path, sqlite::Connection::Mode::ReadWrite, 1000);
  other.exec("BEGIN IMMEDIATE");
  rec.record_attack(1, 2, 3);
  // Gives the writer time to run into the timeout before enabled() is checked. The result is left
  // unchecked because the row cannot be written.
  rec.flush(3);
  EXPECT_FALSE(rec.enabled());
  rec.record_attack(1, 2, 3);  // off: returns at once
  // The run was open when telemetry went off, but no summary is given any more; callers have to
  // handle an empty result even after a successful start.
  EXPECT_EQ(rec.end_session(), std::nullopt);
  other.exec("ROLLBACK");
  // Further calls after the failure must not add warnings, so both fragments are found just once.
  EXPECT_EQ(warnings_with(logs, "Telemetriya bazasiga yozib bo'lmadi"), 1);
  EXPECT_EQ(warnings_with(logs, "band"), 1);
}

TEST(TelemetryRecorder, LockedAtStartDisablesAndChangesNothing) {
  TempDir dir;
  const std::string path = dir.file("t.db");
  write_telemetry_db(path, {{"2024-05-01T10:00:00", "2024-05-01T11:00:00", 3600.0, 3, 4, 5, 6, 7, 0}});
  // Read before the lock is taken, and again only after the rollback. On POSIX, closing any
  // descriptor of a file drops the locks the process holds on it, so reading in between could
  // release the lock under test.
  const std::string before = bytes_of(path);
  sqlite::Connection other(path, sqlite::Connection::Mode::ReadWrite, 1000);
  // The lock is in place before the recorder is built, so opening itself fails, not a later write.
  other.exec("BEGIN EXCLUSIVE");
  LogCapture logs;
  TelemetryOptions options;
  options.busy_timeout_ms = 150;
  TelemetryRecorder rec(enabled_config(), path, options);
  EXPECT_FALSE(rec.enabled());
  EXPECT_EQ(rec.start_session(), std::nullopt);
  EXPECT_EQ(warnings_with(logs, "Telemetriya bazasini ochib bo'lmadi"), 1);
  other.exec("ROLLBACK");
  EXPECT_EQ(bytes_of(path), before);
}

// Files that are not ours: each switches telemetry off with one WARNING and stays as it was.
TEST(TelemetryRecorder, CorruptAndForeignFilesAreNeverWritten) {
  TempDir dir;
  // One bad file: make writes it at the given path, and reason is a piece of text the single
  // warning must contain.
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
    const char* reason;
  };
  // From plainly wrong to nearly right. The header_only file starts with SQLite's 16-byte
  // signature, whose last byte is zero; the length is given explicitly because a plain C string
  // would stop before it. With 4080 more bytes it is 4096 long.
  const std::vector<Case> cases = {
      {"text.db", [](const std::string& p) { write_file_atomic(p, std::string(5000, 'x')); }, "SQLite"},
      {"header_only.db",
       [](const std::string& p) { write_file_atomic(p, std::string("SQLite format 3\0", 16) + std::string(4080, '\x7f')); },
       "SQLite"},
      {"damaged.db",
       [](const std::string& p) {
         // 400 rows make the file several pages long, so there are used pages to damage behind the
         // first.
         write_telemetry_db(p, std::vector<SessionRow>(400, SessionRow{"2024-05-01T10:00:00", std::nullopt,
                                                                        std::nullopt, 1, 1, 1, 1, 1, 0}));
         std::string bytes = *read_file(p);
         // With SQLite's default page size of 4096 bytes, this overwrites from byte 4196 to the
         // end of the third page. The first page, with the header and schema, stays intact, so the
         // file still looks like ours until its later pages are examined.
         for (size_t i = 4096 + 100; i < bytes.size() && i < 4096 * 3; ++i) bytes[i] = '\x5a';
         write_file_atomic(p, bytes);
       },
       "shikastlangan"},
      {"foreign.db",
       [](const std::string& p) {
         sqlite::Connection db(p, sqlite::Connection::Mode::ReadWriteCreate, 1000);
         db.exec("CREATE TABLE users (id INTEGER PRIMARY KEY, name TEXT); INSERT INTO users (name) VALUES ('a');");
       },
       "boshqa dasturning"},
      {"foreign_sessions.db",
       [](const std::string& p) {
         sqlite::Connection db(p, sqlite::Connection::Mode::ReadWriteCreate, 1000);
         // The table has one of our names but other columns, so a matching name alone must not be
         // enough to accept the file.
         db.exec("CREATE TABLE sessions (token TEXT, user TEXT); INSERT INTO sessions VALUES ('t', 'u');");
       },
       "boshqa dasturning"},
  };
  for (const auto& c : cases) {
    const std::string path = dir.file(c.name);
    c.make(path);
    const std::string before = bytes_of(path);
    // A new capture for each case, so the counts of 1 below start from zero.
    LogCapture logs;
    {
      // The recorder lives in its own block and is gone before the checks, so a write during its
      // destruction would be noticed too.
      TelemetryRecorder rec(enabled_config(), path);
      EXPECT_FALSE(rec.enabled()) << c.name;
      EXPECT_EQ(rec.start_session(), std::nullopt) << c.name;
      rec.record_error("x");
    }
    EXPECT_EQ(warnings_with(logs, "Telemetriya bazasini ochib bo'lmadi"), 1) << c.name << "\n" << logs.dump();
    EXPECT_EQ(warnings_with(logs, c.reason), 1) << c.name << "\n" << logs.dump();
    EXPECT_EQ(bytes_of(path), before) << c.name;
    EXPECT_FALSE(fs::exists(path + "-wal")) << c.name;
  }
}

TEST(TelemetryRecorder, ReadOnlyFolderDisablesAndWritesNothing) {
  TempDir dir;
  // Lets other users enter the temporary folder; otherwise the unprivileged body could fail here
  // and not at the folders under test.
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  const std::string empty_folder = dir.file("empty");
  const std::string with_db = dir.file("withdb");
  fs::create_directories(empty_folder);
  fs::create_directories(with_db);
  const std::string db_path = with_db + "/telemetry.db";
  write_telemetry_db(db_path, {{"2024-05-01T10:00:00", "2024-05-01T11:00:00", 3600.0, 3, 4, 5, 6, 7, 0}});
  {
    sqlite::Connection wal(db_path, sqlite::Connection::Mode::ReadWrite, 1000);
    // WAL mode is the harder case for a reader: SQLite normally wants its -wal and -shm files
    // beside the database even for reading, and this folder will not accept new files.
    wal.query_text("PRAGMA journal_mode=WAL");
  }
  ::chmod(db_path.c_str(), 0666);  // the file may be written; its folder may not
  ::chmod(empty_folder.c_str(), 0555);
  ::chmod(with_db.c_str(), 0555);
  const std::string before = bytes_of(db_path);

  // The body may run in a forked child, where a failed EXPECT would be lost to the parent. Each
  // check therefore returns its own number, and rc names the step that failed.
  int rc = as_unprivileged([&] {
    LogCapture logs;
    TelemetryRecorder fresh(enabled_config(), empty_folder + "/telemetry.db");
    if (fresh.enabled()) return 1;
    if (fs::exists(empty_folder + "/telemetry.db")) return 2;
    TelemetryRecorder existing(enabled_config(), db_path);
    if (existing.enabled()) return 3;
    // One warning from each of the two recorders.
    if (warnings_with(logs, "Telemetriya bazasini ochib bo'lmadi") != 2) return 4;
    // The report still reads the database where it lies.
    telemetry::StatsReport report = telemetry::load_stats(db_path);
    if (report.total_sessions != 1 || report.total_attacks != 3 || !report.read_error.empty()) return 5;
    return 0;
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(bytes_of(db_path), before);
  ::chmod(empty_folder.c_str(), 0755);
  ::chmod(with_db.c_str(), 0755);
}

TEST(TelemetryRecorder, Utf8PrefixKeepsWholeCharacters) {
  // The limit counts characters, not bytes: "a😀" is two characters but five bytes. A limit beyond
  // the end returns the whole text.
  EXPECT_EQ(utf8_prefix("abc", 2), "ab");
  EXPECT_EQ(utf8_prefix("abc", 5), "abc");
  EXPECT_EQ(utf8_prefix("ўўў", 2), "ўў");
  EXPECT_EQ(utf8_prefix("a😀b", 2), "a😀");
  EXPECT_EQ(utf8_prefix("", 0), "");
}

}  // namespace
}  // namespace sarvik
