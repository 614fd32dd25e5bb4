// The process-wide log: named loggers, levels and sinks (console, rotating file, callback).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/text_format.h"

// windows.h defines ERROR as a macro, which would break the level of that name below.
#if defined(_WIN32) && defined(ERROR)
#undef ERROR
#endif

namespace sarvik::logging {

enum class Level : int { DEBUG = 10, INFO = 20, WARNING = 30, ERROR = 40, CRITICAL = 50 };

// "DEBUG", "INFO", ... (any letter case); an unknown name gives `fallback`.
Level parse_level(std::string_view name, Level fallback);
std::string_view level_name(Level level);

struct Record {
  std::chrono::system_clock::time_point time;
  Level level = Level::INFO;
  std::string logger;
  std::string thread;
  std::string message;
};

// Line layout: "[time] " + optional "thread " + "LEVEL    logger: message".
struct LineFormat {
  bool include_thread = false;
  bool with_date = false;  // "%Y-%m-%d %H:%M:%S" instead of "%H:%M:%S"
};
std::string format_line(const Record& record, const LineFormat& format);

class Sink {
 public:
  explicit Sink(Level level) : level_(level) {}
  virtual ~Sink() = default;
  Level level() const { return level_; }
  void set_level(Level level) { level_ = level; }
  virtual void emit(const Record& record) = 0;
  virtual void flush() {}

 private:
  Level level_;
};

// Writes formatted lines to standard output.
class ConsoleSink : public Sink {
 public:
  ConsoleSink(Level level, LineFormat format) : Sink(level), format_(format) {}
  void emit(const Record& record) override;
  void flush() override;

 private:
  LineFormat format_;
  std::mutex mutex_;
};

// Size-rotating file: when a line would take the file past max_bytes, the file becomes
// "<name>.1", older ones move up to "<name>.<backup_count>" and the oldest is dropped.
class RotatingFileSink : public Sink {
 public:
  RotatingFileSink(Level level, std::string path, int64_t max_bytes, int backup_count, LineFormat format);
  ~RotatingFileSink() override;
  void emit(const Record& record) override;
  void flush() override;
  const std::string& path() const { return path_; }
  bool is_open() const;

 private:
  void rotate_locked();
  std::string path_;
  int64_t max_bytes_;
  int backup_count_;
  LineFormat format_;
  std::mutex mutex_;
  std::FILE* file_ = nullptr;
  int64_t size_ = 0;
};

// The GUI log forwarder: hands every record to a callback. A callback that throws is reported
// on standard error and never reaches the code that logged.
class GUILogHandler : public Sink {
 public:
  using Callback = std::function<void(const Record& record, const std::string& formatted)>;
  GUILogHandler(Level level, Callback callback, LineFormat format = {});
  void emit(const Record& record) override;

 private:
  Callback callback_;
  LineFormat format_;
};

// Process-wide sink set and level.
void add_sink(std::shared_ptr<Sink> sink);
void remove_sink(const std::shared_ptr<Sink>& sink);
void replace_sinks(std::vector<std::shared_ptr<Sink>> sinks);
std::vector<std::shared_ptr<Sink>> sinks();
void set_level(Level level);
Level level();
void flush_all();

// Thread names appear in lines when asked for ("bot-bs1"); unnamed threads are "MainThread"
// (the first thread that logs or names itself) or "Thread-N".
void set_thread_name(std::string name);
std::string thread_name();

// Every later log line shows `secret` (an access token) as "********", whatever code logs it.
void add_secret(const std::string& secret);
// `text` with every registered secret masked.
std::string without_secrets(std::string text);

void emit(Level level, std::string_view logger, std::string message);

class Logger {
 public:
  explicit Logger(std::string name) : name_(std::move(name)) {}
  const std::string& name() const { return name_; }
  bool enabled(Level l) const;

  template <typename... Args>
  void log(Level l, std::string_view fmt, Args&&... args) const {
    if (!enabled(l)) return;
    if constexpr (sizeof...(Args) == 0) {
      emit(l, name_, std::string(fmt));
    } else {
      emit(l, name_, sarvik::format(fmt, std::forward<Args>(args)...));
    }
  }
  template <typename... Args>
  void debug(std::string_view fmt, Args&&... args) const { log(Level::DEBUG, fmt, std::forward<Args>(args)...); }
  template <typename... Args>
  void info(std::string_view fmt, Args&&... args) const { log(Level::INFO, fmt, std::forward<Args>(args)...); }
  template <typename... Args>
  void warning(std::string_view fmt, Args&&... args) const { log(Level::WARNING, fmt, std::forward<Args>(args)...); }
  template <typename... Args>
  void error(std::string_view fmt, Args&&... args) const { log(Level::ERROR, fmt, std::forward<Args>(args)...); }

 private:
  std::string name_;
};

}  // namespace sarvik::logging
