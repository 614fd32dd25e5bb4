#include "gui/gui_events.h"

#include "app/local_time.h"
#include "app/text_util.h"

namespace sarvik::gui {

std::string event_time_text(std::chrono::system_clock::time_point when) {
  return format_local_time(when, "%H:%M:%S");
}

LogEvent record_to_event(const logging::Record& record) {
  return {std::string(logging::level_name(record.level)), logging::without_secrets(record.message),
          event_time_text(record.time)};
}

logging::Level notice_level(std::string_view word) {
  const std::string w = to_lower(trim(word));
  if (w == "debug") return logging::Level::DEBUG;
  if (w == "warning" || w == "warn") return logging::Level::WARNING;
  if (w == "error") return logging::Level::ERROR;
  if (w == "critical") return logging::Level::CRITICAL;
  return logging::Level::INFO;
}

void EventQueue::push(LogEvent event) {
  if (capacity_ == 0) return;
  while (events_.size() >= capacity_) {
    events_.pop_front();
    ++dropped_;
  }
  events_.push_back(std::move(event));
}

std::vector<LogEvent> EventQueue::drain() {
  std::vector<LogEvent> out(std::make_move_iterator(events_.begin()), std::make_move_iterator(events_.end()));
  events_.clear();
  return out;
}

}  // namespace sarvik::gui
