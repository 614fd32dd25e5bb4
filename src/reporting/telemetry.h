// The lasting record of a bot's runs: one `sessions` row per run with its attacks, farm cycles,
// loot and errors, plus a row per attack and per error. Calls never wait for the disk: they
// update the run's numbers in memory and queue the rows for the file's one writer thread.
// A database that cannot be used switches the recorder off with one WARNING.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/value.h"
#include "reporting/telemetry_report.h"
#include "reporting/telemetry_writer.h"

namespace sarvik {

struct TelemetryOptions {
  size_t queue_capacity = 4096;
  int busy_timeout_ms = 2000;
  // How long start_session waits for the new row's id (a bot waits far less, see compose).
  double start_wait_s = 5.0;
};

class TelemetryRecorder {
 public:
  // `config` holds the `telemetry` section (enabled, absent = true; db_path); `db_path`
  // overrides it; without either the file is stats/telemetry.db.
  explicit TelemetryRecorder(const Value& config, std::optional<std::string> db_path = std::nullopt,
                             TelemetryOptions options = {});
  ~TelemetryRecorder();
  TelemetryRecorder(const TelemetryRecorder&) = delete;
  TelemetryRecorder& operator=(const TelemetryRecorder&) = delete;

  // On in the configuration and the database usable.
  bool enabled() const;
  const std::string& db_path() const { return db_path_; }

  // Opens this run's row; its id once written (null when off or not written in time).
  std::optional<int64_t> start_session();
  // One attack with the loot read before it (absent = unread, counted as 0).
  void record_attack(std::optional<int64_t> gold, std::optional<int64_t> elixir, std::optional<int64_t> dark);
  // Bases skipped with "next".
  void record_cycle(int64_t count = 1);
  // An error row (first 500 characters); counted in the open run if there is one.
  void record_error(const std::string& message);
  // Closes the run: its summary, or null without an open run.
  std::optional<telemetry::SessionSummary> end_session();

  // Waits until the queued rows are written; false on time-out or when off.
  bool flush(double timeout_s = 5.0);
  int64_t dropped_rows() const;

 private:
  bool configured_ = false;
  std::string db_path_;
  std::shared_ptr<telemetry::TelemetryWriter> writer_;

  mutable std::mutex mutex_;
  std::optional<telemetry::SessionState> session_;
  double session_start_mono_ = 0;
  double start_wait_s_ = 5.0;
};

// The text cut to at most `max_chars` characters (UTF-8 sequences kept whole).
std::string utf8_prefix(const std::string& text, size_t max_chars);

}  // namespace sarvik
