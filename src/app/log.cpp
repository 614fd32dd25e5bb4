/*
 * Carries a log message from the calling thread to the registered sinks. emit() drops what is
 * below the process level, masks registered secrets, adds time and thread name, and hands the
 * record to each sink whose own level admits it. The sinks, level and secrets live in one
 * process-wide registry, while each sink formats and writes for itself. A secret has to be
 * registered before the message that contains it, since masking happens once, at emit time.
 */
#include "app/log.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <exception>
#include <filesystem>
#include <stdexcept>

#include "app/local_time.h"
#include "app/secrets.h"

namespace sarvik::logging {

namespace {

// `mutex` guards `sinks` and `secrets`. The level is atomic so that a message below it is dropped
// without a lock; until set_level is called, DEBUG and INFO are dropped.
struct Registry {
  std::mutex mutex;
  std::vector<std::shared_ptr<Sink>> sinks;
  std::atomic<int> level{static_cast<int>(Level::WARNING)};
  // Secrets masked in every message; read without the lock through the flag.
  std::vector<std::string> secrets;
  std::atomic<bool> has_secrets{false};
};

Registry& registry() {
  static Registry* r = new Registry();  // never destroyed: threads may log during exit
  return *r;
}

std::atomic<int> g_thread_counter{0};
std::atomic<bool> g_main_named{false};

// `set` is kept apart from `name` so that a thread given an empty name is not renamed later.
struct ThreadNameSlot {
  std::string name;
  bool set = false;
};
thread_local ThreadNameSlot t_name;
// Per thread and shared by all GUI handlers: a line logged inside a callback skips them all but
// still reaches the other sinks.
thread_local bool t_in_callback = false;

std::string time_text(std::chrono::system_clock::time_point tp, bool with_date) {
  return format_local_time(tp, with_date ? "%Y-%m-%d %H:%M:%S" : "%H:%M:%S");
}

}  // namespace

Level parse_level(std::string_view name, Level fallback) {
  std::string up;
  // std::toupper is undefined for negative values, which a plain char holding a non-ASCII byte can
  // have.
  for (char c : name) up += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (up == "DEBUG") return Level::DEBUG;
  if (up == "INFO") return Level::INFO;
  if (up == "WARNING" || up == "WARN") return Level::WARNING;
  if (up == "ERROR") return Level::ERROR;
  if (up == "CRITICAL") return Level::CRITICAL;
  return fallback;
}

std::string_view level_name(Level level) {
  switch (level) {
    case Level::DEBUG: return "DEBUG";
    case Level::INFO: return "INFO";
    case Level::WARNING: return "WARNING";
    case Level::ERROR: return "ERROR";
    case Level::CRITICAL: return "CRITICAL";
  }
  return "INFO";
}

std::string format_line(const Record& r, const LineFormat& f) {
  // Appended piece by piece: GCC 12 at -O3 takes "[" + std::string for an overlapping copy.
  std::string line = "[";
  line += time_text(r.time, f.with_date);
  line += "] ";
  if (f.include_thread) line += r.thread + " ";
  std::string lvl(level_name(r.level));
  // Eight is the length of "CRITICAL", the longest level name, so the logger names line up.
  if (lvl.size() < 8) lvl.append(8 - lvl.size(), ' ');
  line += lvl + " " + r.logger + ": " + r.message;
  return line;
}

void ConsoleSink::emit(const Record& record) {
  std::string line = format_line(record, format_) + "\n";
  std::lock_guard<std::mutex> lock(mutex_);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

void ConsoleSink::flush() { std::fflush(stdout); }

RotatingFileSink::RotatingFileSink(Level level, std::string path, int64_t max_bytes, int backup_count,
                                   LineFormat format)
    : Sink(level), path_(std::move(path)), max_bytes_(max_bytes), backup_count_(backup_count), format_(format) {
  file_ = std::fopen(path_.c_str(), "ab");
  if (!file_) throw std::runtime_error("log faylini ochib bo'lmadi: " + path_);
  // Append mode keeps what earlier runs wrote, so those bytes must count towards max_bytes_.
  struct stat st {};
  if (::stat(path_.c_str(), &st) == 0) size_ = st.st_size;
}

RotatingFileSink::~RotatingFileSink() {
  if (file_) std::fclose(file_);
}

bool RotatingFileSink::is_open() const { return file_ != nullptr; }

// The caller holds mutex_. The stream is closed before the renames because an open one would
// follow the file to its new name. Errors go to `ec` instead of being thrown into the code that
// logged.
void RotatingFileSink::rotate_locked() {
  namespace fs = std::filesystem;
  if (file_) {
    std::fclose(file_);
    file_ = nullptr;
  }
  std::error_code ec;
  if (backup_count_ > 0) {
    // Goes from the oldest down, so each target is free before it is needed. With three backups,
    // .2 replaces .3, then .1 becomes .2, and the live file becomes .1 after the loop.
    for (int i = backup_count_ - 1; i >= 1; --i) {
      fs::path src = path_ + "." + std::to_string(i);
      fs::path dst = path_ + "." + std::to_string(i + 1);
      if (fs::exists(src, ec)) {
        fs::remove(dst, ec);
        fs::rename(src, dst, ec);
      }
    }
    fs::path first = path_ + ".1";
    fs::remove(first, ec);
    fs::rename(path_, first, ec);
    file_ = std::fopen(path_.c_str(), "ab");
  } else {
    // Without backups the file simply starts again.
    file_ = std::fopen(path_.c_str(), "wb");
  }
  size_ = 0;
}

void RotatingFileSink::emit(const Record& record) {
  std::string line = format_line(record, format_) + "\n";
  std::lock_guard<std::mutex> lock(mutex_);
  // With a limit of 1000 and 950 bytes written, a 50-byte line still fits, while a 60-byte line
  // rotates first. An empty file is not rotated, so a line longer than the limit gets written
  // whole. A limit of zero or less turns rotation off.
  if (max_bytes_ > 0 && size_ > 0 && size_ + static_cast<int64_t>(line.size()) > max_bytes_) rotate_locked();
  // Null when the reopening in rotate_locked failed; the line is then dropped.
  if (!file_) return;
  std::fwrite(line.data(), 1, line.size(), file_);
  std::fflush(file_);
  size_ += static_cast<int64_t>(line.size());
}

void RotatingFileSink::flush() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (file_) std::fflush(file_);
}

GUILogHandler::GUILogHandler(Level level, Callback callback, LineFormat format)
    : Sink(level), callback_(std::move(callback)), format_(format) {}

void GUILogHandler::emit(const Record& record) {
  if (!callback_ || t_in_callback) return;  // a callback that logs must not recurse
  t_in_callback = true;
  // Both handlers swallow the exception so that the flag is cleared afterwards; left set, it would
  // silence GUI handlers on this thread for good.
  try {
    callback_(record, format_line(record, format_));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "--- Logging error ---\nGUI log callback: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "--- Logging error ---\nGUI log callback: unknown exception\n");
  }
  t_in_callback = false;
}

void add_sink(std::shared_ptr<Sink> sink) {
  auto& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.sinks.push_back(std::move(sink));
}

// An emit() that copied the list earlier may still pass this sink a record; its shared_ptr keeps
// the sink alive until then.
void remove_sink(const std::shared_ptr<Sink>& sink) {
  auto& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.sinks.erase(std::remove(r.sinks.begin(), r.sinks.end(), sink), r.sinks.end());
}

void replace_sinks(std::vector<std::shared_ptr<Sink>> sinks) {
  auto& r = registry();
  // Declared outside the locked block so that the old sinks are flushed and released after
  // unlocking; slow output then does not hold up other threads, and a sink that logs does not
  // deadlock.
  std::vector<std::shared_ptr<Sink>> old;
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    old.swap(r.sinks);
    r.sinks = std::move(sinks);
  }
  for (auto& s : old) s->flush();
}

std::vector<std::shared_ptr<Sink>> sinks() {
  auto& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  return r.sinks;
}

void set_level(Level level) { registry().level.store(static_cast<int>(level)); }
Level level() { return static_cast<Level>(registry().level.load()); }

void flush_all() {
  for (auto& s : sinks()) s->flush();
}

void set_thread_name(std::string name) {
  t_name.name = std::move(name);
  t_name.set = true;
}

std::string thread_name() {
  if (!t_name.set) {
    bool expected = false;
    // The exchange succeeds once per process, so one unnamed thread becomes MainThread and the
    // next ones Thread-1, Thread-2 and so on.
    if (g_main_named.compare_exchange_strong(expected, true)) {
      t_name.name = "MainThread";
    } else {
      t_name.name = "Thread-" + std::to_string(++g_thread_counter);
    }
    t_name.set = true;
  }
  return t_name.name;
}

bool Logger::enabled(Level l) const { return static_cast<int>(l) >= registry().level.load(); }

void add_secret(const std::string& secret) {
  // Very short texts would mask ordinary words; no real token is that short.
  if (secret.size() < 6) return;
  auto& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  if (std::find(r.secrets.begin(), r.secrets.end(), secret) != r.secrets.end()) return;
  r.secrets.push_back(secret);
  // Set after the push, so a reader that sees the flag and takes the lock finds the secret in the
  // list.
  r.has_secrets = true;
}

std::string without_secrets(std::string text) {
  auto& r = registry();
  if (!r.has_secrets.load()) return text;
  std::lock_guard<std::mutex> lock(r.mutex);
  for (const auto& secret : r.secrets) {
    const std::string mask = mask_secret(secret);
    // The search resumes behind the mask, so inserted text is not matched again. With an
    // eight-character mask, "token=abcdef ok" matches at 6 and goes on from 14.
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + mask.size()))
      text.replace(at, secret.size(), mask);
  }
  return text;
}

void emit(Level level, std::string_view logger, std::string message) {
  // Repeats the check in Logger::log because emit() can also be called directly.
  if (static_cast<int>(level) < registry().level.load()) return;
  message = without_secrets(std::move(message));
  Record rec{std::chrono::system_clock::now(), level, std::string(logger), thread_name(), std::move(message)};
  // Iterates over a copy with the registry unlocked, so a sink may itself log or change the sink
  // list. Both thresholds apply: a DEBUG sink gets no INFO lines while the process level is
  // WARNING.
  for (auto& s : sinks()) {
    if (static_cast<int>(level) >= static_cast<int>(s->level())) s->emit(rec);
  }
}

}  // namespace sarvik::logging
