// What the page shows per log line, and the bounded queue the page drains by polling.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "app/log.h"

namespace sarvik::gui {

inline constexpr size_t EVENT_QUEUE_CAPACITY = 2000;

struct LogEvent {
  std::string level;  // DEBUG, INFO, WARNING, ERROR, CRITICAL, or GUI for the bridge's notices
  std::string msg;
  std::string time;   // local "%H:%M:%S"
};

// Local wall-clock time as "%H:%M:%S".
std::string event_time_text(std::chrono::system_clock::time_point when);

// A forwarded log record as the page shows it: the record's level name, message and time.
LogEvent record_to_event(const logging::Record& record);

// The process-log level a bridge notice is written at: DEBUG, INFO, WARNING (also WARN),
// ERROR, CRITICAL; any other word (GUI among them) is INFO.
logging::Level notice_level(std::string_view word);

// Appends `text` as a JSON string (quoted, escaped; invalid UTF-8 bytes become U+FFFD).
void append_json_string(std::string& out, std::string_view text);

// A first-in first-out queue of at most `capacity` events: appending to a full queue drops
// the oldest. Not locked; the bridge holds its lock around it.
class EventQueue {
 public:
  explicit EventQueue(size_t capacity = EVENT_QUEUE_CAPACITY) : capacity_(capacity) {}
  void push(LogEvent event);
  // Everything queued, oldest first; the queue is empty afterwards.
  std::vector<LogEvent> drain();
  size_t size() const { return events_.size(); }
  size_t dropped() const { return dropped_; }

 private:
  size_t capacity_;
  size_t dropped_ = 0;
  std::deque<LogEvent> events_;
};

}  // namespace sarvik::gui
