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

void append_json_string(std::string& out, std::string_view text) {
  static const char* hex = "0123456789abcdef";
  out += '"';
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (c < 0x20) {
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 0xF];
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    // A whole UTF-8 sequence is copied as it is; a broken one becomes U+FFFD.
    size_t len = (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    bool ok = len > 0 && i + len <= n;
    for (size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    if (ok) {
      out.append(text.data() + i, len);
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  out += '"';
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
