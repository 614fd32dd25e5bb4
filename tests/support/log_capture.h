// Collects the log records emitted while it lives, for checks of the exact message texts.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/log.h"

namespace sarvik::testing {

// Turns logging into data a test can query: the constructor lowers the shared log level to DEBUG
// and adds a sink whose callback appends each record to a list, and the destructor removes the
// sink and restores the earlier level. records() copies the list under the mutex, and the lookups
// search that copy or the lines built from it, so they compare without holding the lock. Captures
// that overlap should end in reverse order of their start, or the level restored last is the wrong
// one.
class LogCapture {
 public:
  LogCapture() {
    previous_level_ = logging::level();
    logging::set_level(logging::Level::DEBUG);
    // The callback holds a bare `this`, so the object must stay at one address and outlive the
    // sink's registration.
    sink_ = std::make_shared<logging::GUILogHandler>(
        logging::Level::DEBUG, [this](const logging::Record& r, const std::string&) {
          std::lock_guard<std::mutex> lock(mutex_);
          records_.push_back(r);
        });
    logging::add_sink(sink_);
  }
  ~LogCapture() {
    logging::remove_sink(sink_);
    logging::set_level(previous_level_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<logging::Record> records() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return records_;
  }
  bool has(logging::Level level, const std::string& message) const {
    for (const auto& r : records())
      if (r.level == level && r.message == message) return true;
    return false;
  }
  // rfind from position 0 can match only at the very start, which makes it a prefix test.
  bool has_prefix(logging::Level level, const std::string& prefix) const {
    for (const auto& r : records())
      if (r.level == level && r.message.rfind(prefix, 0) == 0) return true;
    return false;
  }
  // Any record whose message contains `part`.
  bool has_part(const std::string& part) const {
    for (const auto& r : records())
      if (r.message.find(part) != std::string::npos) return true;
    return false;
  }
  int count(logging::Level level) const {
    int n = 0;
    for (const auto& r : records())
      if (r.level == level) ++n;
    return n;
  }
  int count_prefix(const std::string& prefix) const {
    int n = 0;
    for (const auto& r : records())
      if (r.message.rfind(prefix, 0) == 0) ++n;
    return n;
  }
  // Every record as "LEVEL message", in order.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const auto& r : records()) out.push_back(std::string(logging::level_name(r.level)) + " " + r.message);
    return out;
  }
  // Any "LEVEL message" line that contains `fragment`.
  bool has(const std::string& fragment) const {
    // The level name is part of the line, so a fragment can match it too.
    for (const auto& l : lines())
      if (l.find(fragment) != std::string::npos) return true;
    return false;
  }
  // The "LEVEL message" lines that contain `fragment`.
  int count(const std::string& fragment) const {
    int n = 0;
    for (const auto& l : lines())
      if (l.find(fragment) != std::string::npos) ++n;
    return n;
  }
  std::string dump() const {
    std::string out;
    for (const auto& r : records()) out += std::string(logging::level_name(r.level)) + " " + r.message + "\n";
    return out;
  }
  // The sink stays registered, so a test can clear between two phases and check the second alone.
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    records_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<logging::Record> records_;
  std::shared_ptr<logging::GUILogHandler> sink_;
  logging::Level previous_level_;
};

}  // namespace sarvik::testing
