/*
 * Keeps the totals of the open run in memory and, at each event, queues a full copy of them for
 * the shared writer, with an attack or error row where there is one. A start opens the run, the
 * record calls raise its totals, and the end queues the closing state and returns the summary.
 * Attacks and cycles outside a run are dropped, while an error is still queued without one. One
 * mutex guards the open run and its start time, so a change and its queued copy stay in step
 * between threads.
 */
#include "reporting/telemetry.h"

#include "reporting/telemetry_log.h"

#include <chrono>


namespace sarvik {

namespace {

constexpr size_t ERROR_MESSAGE_MAX = 500;

double mono_now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
}  // namespace

// The cut falls on the byte that would start one character too many: with a limit of 2, "añb" is
// the bytes 61 C3 B1 62, so the loop returns at index 3 with "añ" whole.
std::string utf8_prefix(const std::string& text, size_t max_chars) {
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // A byte that starts a character (not a continuation byte 10xxxxxx).
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (chars == max_chars) return text.substr(0, i);
      ++chars;
    }
  }
  return text;
}

// A missing `telemetry` section, or one that is not a map, counts as enabled. An empty path,
// passed or configured, counts as not given and falls through to the next choice.
TelemetryRecorder::TelemetryRecorder(const Value& config, std::optional<std::string> db_path, TelemetryOptions options) {
  const Value* section = config.find("telemetry");
  configured_ = section && section->is_map() ? section->get_bool("enabled", true) : true;
  std::string configured_path = section && section->is_map() ? section->get_string("db_path", "") : "";
  db_path_ = db_path && !db_path->empty() ? *db_path
             : !configured_path.empty()   ? configured_path
                                          : std::string(telemetry::DEFAULT_DB_PATH);
  // Switched off in the configuration, the recorder never acquires a writer, so the null checks
  // elsewhere turn its calls into no-ops.
  if (!configured_) return;
  try {
    telemetry::WriterOptions wo;
    wo.queue_capacity = options.queue_capacity;
    wo.busy_timeout_ms = options.busy_timeout_ms;
    writer_ = telemetry::TelemetryWriter::acquire(db_path_, wo);
  } catch (const std::exception& e) {
    telemetry_log.warning("Telemetriya bazasini ochib bo'lmadi (%s: %s) — o'chirildi", db_path_, e.what());
    writer_.reset();
  }
  start_wait_s_ = options.start_wait_s;
}

TelemetryRecorder::~TelemetryRecorder() = default;

bool TelemetryRecorder::enabled() const { return configured_ && writer_ && writer_->healthy(); }

std::optional<int64_t> TelemetryRecorder::start_session() {
  if (!enabled()) return std::nullopt;
  uint64_t handle = writer_->new_session_handle();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A second start without an end replaces the open run, and the state last queued for the old
    // one stays its final one.
    session_ = telemetry::SessionState{};
    session_->handle = handle;
    session_->started_at = telemetry::local_iso_now();
    session_start_mono_ = mono_now();
    writer_->submit(telemetry::Job{*session_, std::nullopt, std::nullopt});
  }
  // The wait is outside the lock, so other threads can go on recording while the row's id is
  // pending.
  return writer_->session_id(handle, start_wait_s_);
}

void TelemetryRecorder::record_attack(std::optional<int64_t> gold, std::optional<int64_t> elixir,
                                      std::optional<int64_t> dark) {
  if (!enabled()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!session_) return;
  session_->attacks += 1;
  session_->gold += gold.value_or(0);
  session_->elixir += elixir.value_or(0);
  session_->dark += dark.value_or(0);
  // The attack row keeps an unread value as null, although the totals above counted it as 0.
  writer_->submit(telemetry::Job{*session_, telemetry::AttackRow{telemetry::local_iso_now(), gold, elixir, dark},
                                 std::nullopt});
}

void TelemetryRecorder::record_cycle(int64_t count) {
  if (!enabled()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!session_) return;
  session_->cycles += count;
  writer_->submit(telemetry::Job{*session_, std::nullopt, std::nullopt});
}

void TelemetryRecorder::record_error(const std::string& message) {
  if (!enabled()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  telemetry::ErrorRow row{telemetry::local_iso_now(), utf8_prefix(message, ERROR_MESSAGE_MAX)};
  if (session_) session_->errors += 1;
  writer_->submit(telemetry::Job{session_, std::nullopt, std::move(row)});
}

std::optional<telemetry::SessionSummary> TelemetryRecorder::end_session() {
  if (!enabled()) return std::nullopt;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!session_) return std::nullopt;
  telemetry::SessionState state = std::move(*session_);
  session_.reset();  // forgotten whatever happens next
  state.ended_at = telemetry::local_iso_now();
  // The steady clock gives the length, so a change of the system time during the run does not
  // distort it.
  state.duration_sec = std::max(0.0, mono_now() - session_start_mono_);
  writer_->submit(telemetry::Job{state, std::nullopt, std::nullopt});
  // The summary is the row as this recorder wrote it (it is the row's only writer).
  telemetry::SessionSummary s;
  // A wait of 0 means the id may be absent if the row has not been written yet.
  s.session_id = writer_->session_id(state.handle, 0);
  s.started_at = state.started_at;
  s.ended_at = state.ended_at;
  s.duration_sec = *state.duration_sec;
  // Assigning through the base type copies just the shared counts.
  static_cast<telemetry::RunTotals&>(s) = state;
  return s;
}

// Health is asked after the flush, so a failure while the queue drains also gives false.
bool TelemetryRecorder::flush(double timeout_s) { return writer_ && writer_->flush(timeout_s) && writer_->healthy(); }

int64_t TelemetryRecorder::dropped_rows() const { return writer_ ? writer_->dropped() : 0; }

}  // namespace sarvik
