// The one writer of a telemetry database file in this process: callers hand it rows through a
// bounded queue and never wait for the disk; its own thread writes each batch in one
// transaction. When the queue is full the oldest row is dropped (one WARNING). A database that
// cannot be opened, is locked past the time-out, is damaged or belongs to another program is
// never written: opening fails, or the writer turns itself off with one WARNING.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "reporting/telemetry_report.h"

namespace sarvik::sqlite {
class Connection;
}

namespace sarvik::telemetry {

// A run's row as it stands now: every job carries the absolute values, so a dropped job
// loses no count that a later one carries.
struct SessionState : RunTotals {
  uint64_t handle = 0;  // the recorder's own number for the run, before the row has an id
  std::string started_at;
  std::optional<std::string> ended_at;
  std::optional<double> duration_sec;
};

struct AttackRow {
  std::string ts;
  std::optional<int64_t> gold, elixir, dark;
};

struct ErrorRow {
  std::string ts;
  std::string message;
};

// One queued change: the run's row, plus at most one attack or error row.
struct Job {
  std::optional<SessionState> session;
  std::optional<AttackRow> attack;
  std::optional<ErrorRow> error;
};

struct WriterOptions {
  size_t queue_capacity = 4096;
  int busy_timeout_ms = 2000;
};

class OpenError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TelemetryWriter {
 public:
  // The writer of that file, shared with every other user of the same file in this process;
  // opens and checks the file when there is none yet (or the last one turned itself off).
  // Throws OpenError with the reason when the file cannot be used.
  static std::shared_ptr<TelemetryWriter> acquire(const std::string& path, const WriterOptions& options = {});

  ~TelemetryWriter();  // writes what is queued (up to a few seconds), then closes
  TelemetryWriter(const TelemetryWriter&) = delete;
  TelemetryWriter& operator=(const TelemetryWriter&) = delete;

  const std::string& path() const { return path_; }
  bool healthy() const;
  // Queues a job; never waits for the disk.
  void submit(Job job);
  // A new handle for a run (unique in this process).
  uint64_t new_session_handle();
  // The row id of a run once written; waits up to `wait_s` for it.
  std::optional<int64_t> session_id(uint64_t handle, double wait_s);
  // Waits until everything submitted so far is written (or dropped); false on time-out.
  bool flush(double timeout_s);
  int64_t dropped() const;
  int64_t written_jobs() const;

 private:
  TelemetryWriter(std::string path, std::unique_ptr<sqlite::Connection> db, const WriterOptions& options);
  void run();
  void write_batch(std::deque<Job>& batch);
  void fail(const std::string& reason);

  const std::string path_;
  WriterOptions options_;
  std::unique_ptr<sqlite::Connection> db_;  // used by the writer thread only

  mutable std::mutex mutex_;
  std::condition_variable wake_;     // jobs queued or stop
  std::condition_variable written_;  // a batch done
  std::deque<Job> queue_;
  uint64_t submitted_ = 0;
  uint64_t done_ = 0;
  int64_t dropped_ = 0;
  int64_t written_jobs_ = 0;
  bool drop_warned_ = false;
  bool failed_ = false;
  bool stopping_ = false;
  uint64_t next_handle_ = 1;
  std::map<uint64_t, int64_t> row_ids_;  // handle -> sessions.id
  std::thread thread_;
};

}  // namespace sarvik::telemetry
