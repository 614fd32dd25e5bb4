// Telemetry costs: the time a recorded attack adds on the bot's thread (through the port the bot
// calls), the rows per second the writer thread sustains, and the `stats` report over a
// database of 100,000 attacks (in process and as the `sarvik stats` command).
//
//   taskset -c 0,1 build/bin/telemetry_bench
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "app/compose/telemetry_port.h"
#include "app/file_util.h"
#include "reporting/telemetry.h"
#include "reporting/telemetry_report.h"
#include "reporting/telemetry_schema.h"
#include "reporting/telemetry_sqlite.h"

// Two kinds of benchmark run here. The recording ones drive a live recorder, which must have a
// session started before attacks are recorded and is flushed after them, and turn their own
// steady-clock readings into counters. The report ones read databases that big_database fills
// directly with SQL, each shape being built once per process and reused. All files live in one
// scratch folder named after the process id.
extern char** environ;

namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string scratch(const std::string& name) {
  fs::path dir = fs::temp_directory_path() / ("sarvik_telemetry_bench_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  return (dir / name).string();
}

sarvik::Value config_for(const std::string& path) {
  return sarvik::Value::map({{"telemetry", sarvik::Value::map({{"enabled", true}, {"db_path", path}})}});
}

// Takes the samples by value, so sorting leaves the caller's order alone. The index is cut to a
// whole number with no interpolation: 20000 samples at 0.99 give 19799.01, so element 19799, and
// 1.0 gives the maximum. No samples give 0.
double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1))];
}

// One recorded attack as the bot makes it: the guarded port call with the last loot read.
void BM_RecordAttackOnBotThread(benchmark::State& state) {
  const std::string path = scratch("attack.db");
  fs::remove(path);
  auto port = sarvik::make_telemetry_port(config_for(path));
  port->call("start_session", {});
  std::vector<double> us;
  us.reserve(1 << 20);
  const sarvik::ValueList loot = {sarvik::Value(273748), sarvik::Value(417150), sarvik::Value(5007)};
  for (auto _ : state) {
    auto t0 = Clock::now();
    port->call("record_attack", loot);
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  port->call("end_session", {});
  // Flushing after end_session covers the session's end too, and doing it after the loop keeps the
  // wait out of the samples.
  port->recorder().flush(30);
  state.counters["median_us"] = percentile(us, 0.5);
  state.counters["p99_us"] = percentile(us, 0.99);
  state.counters["max_us"] = percentile(us, 1.0);
  state.counters["dropped"] = static_cast<double>(port->recorder().dropped_rows());
}
BENCHMARK(BM_RecordAttackOnBotThread)->Iterations(20000)->Unit(benchmark::kMicrosecond);

// The same at the bot's real pace (a few attacks a minute is far slower; 1 per ms is a burst).
void BM_RecordAttackPaced(benchmark::State& state) {
  const std::string path = scratch("paced.db");
  fs::remove(path);
  auto port = sarvik::make_telemetry_port(config_for(path));
  port->call("start_session", {});
  std::vector<double> us;
  const sarvik::ValueList loot = {sarvik::Value(273748), sarvik::Value(417150), sarvik::Value(5007)};
  for (auto _ : state) {
    auto t0 = Clock::now();
    port->call("record_attack", loot);
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    // The sample is already stored, so the sleep counts neither in the percentiles nor in the
    // library's time.
    state.PauseTiming();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    state.ResumeTiming();
  }
  port->call("end_session", {});
  port->recorder().flush(30);
  state.counters["median_us"] = percentile(us, 0.5);
  state.counters["p99_us"] = percentile(us, 0.99);
  state.counters["max_us"] = percentile(us, 1.0);
}
BENCHMARK(BM_RecordAttackPaced)->Iterations(2000)->Unit(benchmark::kMicrosecond);

// Rows written per second by the writer thread: a burst of attacks, queued, then flushed.
void BM_WriterRowsPerSecond(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  double total_s = 0;
  int64_t total_rows = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string path = scratch("rows.db");
    fs::remove(path);
    // SQLite keeps its write-ahead log and shared memory in side files with these suffixes. Each
    // pass reuses the same name, so leftovers must go together with the database.
    fs::remove(path + "-wal");
    fs::remove(path + "-shm");
    sarvik::TelemetryOptions options;
    // Holds the whole burst even if the writer has not started on it: 20000 rows give a capacity
    // of 20016, with 16 spare for rows other than attacks.
    options.queue_capacity = static_cast<size_t>(rows) + 16;
    auto recorder = std::make_unique<sarvik::TelemetryRecorder>(config_for(path), std::nullopt, options);
    recorder->start_session();
    state.ResumeTiming();
    auto t0 = Clock::now();
    for (int i = 0; i < rows; ++i) recorder->record_attack(1000 + i, 2000, 30);
    // The flush belongs inside the measured span: the loop above only queues rows, so without it
    // the rate would be that of queueing.
    recorder->flush(120);
    total_s += std::chrono::duration<double>(Clock::now() - t0).count();
    total_rows += rows;
    state.PauseTiming();
    // Destroyed with the timer paused, and before the next pass deletes the file it writes to.
    recorder.reset();
    state.ResumeTiming();
  }
  state.counters["rows_per_s"] = static_cast<double>(total_rows) / total_s;
}
BENCHMARK(BM_WriterRowsPerSecond)->Arg(20000)->Iterations(3)->Unit(benchmark::kMillisecond);

// A database of `attacks` attack rows spread over runs of `per_run` attacks, one error per run.
std::string big_database(int attacks, int per_run = 50) {
  const std::string path = scratch("big_" + std::to_string(attacks) + "_" + std::to_string(per_run) + ".db");
  // Reuses the file of an earlier call. The library may call a benchmark function several times
  // while it picks the iteration count, and three benchmarks ask for the same shape.
  if (fs::exists(path)) return path;
  sarvik::sqlite::Connection db(path, sarvik::sqlite::Connection::Mode::ReadWriteCreate, 5000);
  sarvik::telemetry::create_schema(db);
  // SQLite cannot change to WAL inside a transaction, so this comes before tx. One transaction
  // around all the inserts then saves a commit per row.
  db.query_text("PRAGMA journal_mode=WAL");
  sarvik::sqlite::Transaction tx(db);
  auto session = db.prepare(
      "INSERT INTO sessions (started_at, ended_at, duration_sec, attacks, cycles, gold, elixir, dark, errors)"
      " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
  auto attack = db.prepare("INSERT INTO attacks (session_id, ts, gold, elixir, dark) VALUES (?, ?, ?, ?, ?)");
  auto error = db.prepare("INSERT INTO errors (session_id, ts, message) VALUES (?, ?, ?)");
  std::mt19937 rng(7);
  for (int run = 0; run * per_run < attacks; ++run) {
    char day[32];
    // The day moves on every 10 runs and the month every 300; days stay within 28 so that each
    // month has them. Run 605 gives month 1 + 2 = 3, day 1 + 60 % 28 = 5 and hour 605 % 24 = 5, so
    // 2024-03-05T05:00:00.
    std::snprintf(day, sizeof day, "2024-%02d-%02dT%02d:00:00", 1 + (run / 300) % 12, 1 + (run / 10) % 28, run % 24);
    int64_t g = 0, e = 0, d = 0;
    session.reset();
    session.bind(1, std::string(day)).bind(2, std::string(day)).bind(3, 3600.0).bind(4, int64_t{per_run});
    // The loot totals go in as 0 because the attack rows need the session's id first; the UPDATE
    // at the end of the pass fills them in. Cycles are 3 per attack, so 150 for 50 attacks.
    session.bind(5, int64_t{per_run} * 3).bind(6, int64_t{0}).bind(7, int64_t{0}).bind(8, int64_t{0}).bind(9, int64_t{1});
    session.run();
    const int64_t id = db.last_insert_rowid();
    for (int i = 0; i < per_run; ++i) {
      int64_t gold = 100000 + rng() % 500000, elixir = 100000 + rng() % 500000, dark = rng() % 6000;
      g += gold, e += elixir, d += dark;
      attack.reset();
      attack.bind(1, id).bind(2, std::string(day)).bind(3, gold).bind(4, elixir).bind(5, dark);
      attack.run();
    }
    error.reset();
    error.bind(1, id).bind(2, std::string(day)).bind(3, std::string("HOME:AdbError (holat: ERROR_RECOVERY)"));
    error.run();
    auto fix = db.prepare("UPDATE sessions SET gold = ?, elixir = ?, dark = ? WHERE id = ?");
    fix.bind(1, g).bind(2, e).bind(3, d).bind(4, id);
    fix.run();
  }
  tx.commit();
  return path;
}

void BM_StatsReport100kAttacks(benchmark::State& state) {
  const std::string path = big_database(100000);
  for (auto _ : state) {
    auto report = sarvik::telemetry::load_stats(path);
    std::string text = sarvik::telemetry::format_stats_text(report);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_StatsReport100kAttacks)->Unit(benchmark::kMillisecond);

// The worst shape: every attack its own run (100,000 session rows).
void BM_StatsReport100kRuns(benchmark::State& state) {
  const std::string path = big_database(100000, 1);
  for (auto _ : state) {
    auto report = sarvik::telemetry::load_stats(path);
    benchmark::DoNotOptimize(report);
  }
}
BENCHMARK(BM_StatsReport100kRuns)->Unit(benchmark::kMillisecond);

void BM_DailyReport100kAttacks(benchmark::State& state) {
  const std::string path = big_database(100000);
  for (auto _ : state) {
    // With 50 attacks per run, this day holds runs 600 to 609 and 880 to 889, so 20 sessions and
    // 1000 attacks.
    auto report = sarvik::telemetry::load_daily_report(path, "2024-03-05");
    benchmark::DoNotOptimize(report);
  }
}
BENCHMARK(BM_DailyReport100kAttacks)->Unit(benchmark::kMillisecond);

// The whole command as a user runs it: process start, configuration, report, exit.
void BM_StatsCommand100kAttacks(benchmark::State& state) {
  const std::string path = big_database(100000);
  const std::string config = scratch("config.yaml");
  sarvik::write_file_atomic(config, "telemetry:\n  enabled: true\n  db_path: " + path + "\nconfig_version: \"1.7.0\"\n");
  const std::string program = std::string(SARVIK_BIN_DIR) + "/sarvik";
  std::vector<double> ms;
  for (auto _ : state) {
    std::vector<std::string> args = {program, "-c", config, "stats"};
    // The pointers lead into the strings of args, so args must stay alive and unchanged until the
    // spawn; posix_spawn also needs the closing null.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Sends the child's standard output to /dev/null, so the report does not mix with the
    // benchmark's own output.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    auto t0 = Clock::now();
    pid_t pid = 0;
    posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    int status = 0;
    waitpid(pid, &status, 0);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("sarvik stats failed");
  }
  state.counters["median_ms"] = percentile(ms, 0.5);
}
BENCHMARK(BM_StatsCommand100kAttacks)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
