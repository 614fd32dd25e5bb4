#include "reporting/telemetry_writer.h"

#include <chrono>
#include <filesystem>
#include <set>

#include "app/log.h"
#include "reporting/telemetry_log.h"
#include "reporting/telemetry_schema.h"
#include "reporting/telemetry_sqlite.h"

namespace sarvik::telemetry {

namespace {
namespace fs = std::filesystem;

constexpr size_t BATCH_MAX = 1000;
constexpr double CLOSE_DRAIN_S = 5.0;

// Identity of a file for "one writer per file": its absolute, normalised path.
std::string file_key(const std::string& path) {
  std::error_code ec;
  fs::path p = fs::weakly_canonical(fs::absolute(path, ec), ec);
  return ec ? fs::absolute(path).lexically_normal().string() : p.string();
}

std::unique_ptr<sqlite::Connection> open_checked(const std::string& path, const WriterOptions& options) {
  fs::path p(path);
  std::error_code ec;
  if (p.has_parent_path() && !p.parent_path().empty()) {
    fs::create_directories(p.parent_path(), ec);
    if (ec) throw OpenError("papkani yaratib bo'lmadi: " + ec.message());
  }
  bool exists = fs::exists(p, ec);
  if (exists && !fs::is_regular_file(p, ec)) throw OpenError("oddiy fayl emas");
  try {
    auto mode = exists ? sqlite::Connection::Mode::ReadWrite : sqlite::Connection::Mode::ReadWriteCreate;
    auto db = std::make_unique<sqlite::Connection>(path, mode, options.busy_timeout_ms);
    if (db->read_only()) throw OpenError("faylga yozish huquqi yo'q");
    // Reading first: a damaged file or another program's database is left exactly as it is.
    std::string check = db->query_text("PRAGMA quick_check").value_or("?");
    if (check != "ok") throw OpenError("baza shikastlangan: " + check);
    SchemaCheck schema = inspect_schema(*db);
    if (schema.kind == SchemaKind::Foreign) throw OpenError("boshqa dasturning bazasi (" + schema.reason + ")");
    std::string journal = db->query_text("PRAGMA journal_mode=WAL").value_or("");
    if (journal != "wal") telemetry_log.debug("Telemetriya: WAL yoqilmadi (journal_mode=%s)", journal);
    db->exec("PRAGMA synchronous=NORMAL");
    create_schema(*db);
    return db;
  } catch (const sqlite::Error& e) {
    if (e.is_busy()) throw OpenError("baza band (boshqa jarayon qulflagan): " + std::string(e.what()));
    if (e.is_corrupt()) throw OpenError("baza shikastlangan yoki SQLite fayli emas: " + std::string(e.what()));
    throw OpenError(e.what());
  }
}

std::mutex g_registry_mutex;
std::map<std::string, std::weak_ptr<TelemetryWriter>>& registry() {
  static std::map<std::string, std::weak_ptr<TelemetryWriter>> writers;
  return writers;
}
}  // namespace

std::shared_ptr<TelemetryWriter> TelemetryWriter::acquire(const std::string& path, const WriterOptions& options) {
  std::lock_guard<std::mutex> lock(g_registry_mutex);
  const std::string key = file_key(path);
  auto& writers = registry();
  if (auto it = writers.find(key); it != writers.end()) {
    if (auto existing = it->second.lock(); existing && existing->healthy()) return existing;
  }
  auto db = open_checked(path, options);
  std::shared_ptr<TelemetryWriter> writer(new TelemetryWriter(path, std::move(db), options));
  writers[key] = writer;
  for (auto it = writers.begin(); it != writers.end();) it = it->second.expired() ? writers.erase(it) : std::next(it);
  return writer;
}

TelemetryWriter::TelemetryWriter(std::string path, std::unique_ptr<sqlite::Connection> db, const WriterOptions& options)
    : path_(std::move(path)), options_(options), db_(std::move(db)) {
  if (options_.queue_capacity == 0) options_.queue_capacity = 1;
  thread_ = std::thread([this] { run(); });
}

TelemetryWriter::~TelemetryWriter() {
  flush(CLOSE_DRAIN_S);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  db_.reset();
}

bool TelemetryWriter::healthy() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return !failed_;
}

uint64_t TelemetryWriter::new_session_handle() {
  std::lock_guard<std::mutex> lock(mutex_);
  return next_handle_++;
}

void TelemetryWriter::submit(Job job) {
  bool warn = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (failed_ || stopping_) return;
    if (queue_.size() >= options_.queue_capacity) {
      queue_.pop_front();
      ++dropped_;
      ++done_;  // the dropped job is settled for flush()
      warn = !drop_warned_;
      drop_warned_ = true;
    }
    queue_.push_back(std::move(job));
    ++submitted_;
  }
  wake_.notify_one();
  if (warn)
    telemetry_log.warning("Telemetriya navbati to'ldi (%d yozuv) — eng eski yozuvlar tashlab yuborilmoqda, farm sikli kutmaydi",
                          options_.queue_capacity);
}

std::optional<int64_t> TelemetryWriter::session_id(uint64_t handle, double wait_s) {
  std::unique_lock<std::mutex> lock(mutex_);
  auto found = [&] { return row_ids_.count(handle) > 0 || failed_; };
  written_.wait_for(lock, std::chrono::duration<double>(std::max(0.0, wait_s)), found);
  auto it = row_ids_.find(handle);
  if (it == row_ids_.end()) return std::nullopt;
  return it->second;
}

bool TelemetryWriter::flush(double timeout_s) {
  std::unique_lock<std::mutex> lock(mutex_);
  const uint64_t target = submitted_;
  return written_.wait_for(lock, std::chrono::duration<double>(std::max(0.0, timeout_s)),
                           [&] { return done_ >= target || failed_; });
}

int64_t TelemetryWriter::dropped() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return dropped_;
}

int64_t TelemetryWriter::written_jobs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return written_jobs_;
}

void TelemetryWriter::fail(const std::string& reason) {
  // Only the writer thread fails, once: the warning comes before anyone can see the writer off.
  if (!healthy()) return;
  telemetry_log.warning("Telemetriya bazasiga yozib bo'lmadi (%s: %s) — telemetriya bu ishga tushirishda O'CHIRILDI, farm sikli davom etadi",
                        path_, reason);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    failed_ = true;
    done_ += queue_.size();
    queue_.clear();
  }
  written_.notify_all();
}

void TelemetryWriter::run() {
  logging::set_thread_name("telemetry");
  for (;;) {
    std::deque<Job> batch;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [&] { return !queue_.empty() || stopping_; });
      if (queue_.empty() && stopping_) break;
      while (!queue_.empty() && batch.size() < BATCH_MAX) {
        batch.push_back(std::move(queue_.front()));
        queue_.pop_front();
      }
      if (failed_) {
        done_ += batch.size();
        continue;
      }
    }
    const size_t n = batch.size();
    try {
      write_batch(batch);
    } catch (const sqlite::Error& e) {
      std::string why = e.is_busy() ? "baza band, kutish vaqti tugadi" : e.is_corrupt() ? "baza shikastlangan" : "SQLite xatosi";
      fail(why + ": " + e.what());
    } catch (const std::exception& e) {
      fail(e.what());
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ += n;
      if (!failed_) written_jobs_ += static_cast<int64_t>(n);
    }
    written_.notify_all();
  }
}

void TelemetryWriter::write_batch(std::deque<Job>& batch) {
  // Statements are prepared once per batch; the batch is one transaction.
  sqlite::Transaction tx(*db_);
  sqlite::Statement insert_session = db_->prepare(
      "INSERT INTO sessions (started_at, ended_at, duration_sec, attacks, cycles, gold, elixir, dark, errors)"
      " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
  sqlite::Statement update_session = db_->prepare(
      "UPDATE sessions SET ended_at = ?, duration_sec = ?, attacks = ?, cycles = ?, gold = ?, elixir = ?, dark = ?,"
      " errors = ? WHERE id = ?");
  sqlite::Statement insert_attack =
      db_->prepare("INSERT INTO attacks (session_id, ts, gold, elixir, dark) VALUES (?, ?, ?, ?, ?)");
  sqlite::Statement insert_error = db_->prepare("INSERT INTO errors (session_id, ts, message) VALUES (?, ?, ?)");

  std::map<uint64_t, int64_t> ids;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ids = row_ids_;
  }
  std::map<uint64_t, const SessionState*> latest;  // the newest state of each run in this batch
  std::map<uint64_t, const SessionState*> inserted;
  for (const Job& job : batch) {
    std::optional<int64_t> session_id;
    if (job.session) {
      const SessionState& s = *job.session;
      auto it = ids.find(s.handle);
      if (it == ids.end()) {
        insert_session.reset();
        insert_session.bind(1, s.started_at)
            .bind(2, s.ended_at)
            .bind(3, s.duration_sec)
            .bind(4, s.attacks)
            .bind(5, s.cycles)
            .bind(6, s.gold)
            .bind(7, s.elixir)
            .bind(8, s.dark)
            .bind(9, s.errors);
        insert_session.run();
        it = ids.emplace(s.handle, db_->last_insert_rowid()).first;
        inserted[s.handle] = &s;
      }
      session_id = it->second;
      latest[s.handle] = &s;
    }
    if (job.attack) {
      insert_attack.reset();
      insert_attack.bind(1, session_id)
          .bind(2, job.attack->ts)
          .bind(3, job.attack->gold)
          .bind(4, job.attack->elixir)
          .bind(5, job.attack->dark);
      insert_attack.run();
    }
    if (job.error) {
      insert_error.reset();
      insert_error.bind(1, session_id).bind(2, job.error->ts).bind(3, job.error->message);
      insert_error.run();
    }
  }
  for (const auto& [handle, state] : latest) {
    if (inserted.count(handle) && inserted[handle] == state) continue;  // inserted as it stands
    update_session.reset();
    update_session.bind(1, state->ended_at)
        .bind(2, state->duration_sec)
        .bind(3, state->attacks)
        .bind(4, state->cycles)
        .bind(5, state->gold)
        .bind(6, state->elixir)
        .bind(7, state->dark)
        .bind(8, state->errors)
        .bind(9, ids.at(handle));
    update_session.run();
  }
  tx.commit();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [handle, id] : ids) row_ids_[handle] = id;
  }
}

}  // namespace sarvik::telemetry
