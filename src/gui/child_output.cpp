/*
 * Rebuilds log events from a child's raw output. The splitter gathers bytes into lines across
 * calls, and `finish` hands over the unterminated rest once the output ends. Each line is then
 * parsed on its own: one in the console layout keeps its level and time, another becomes INFO at
 * the caller's time, and both pass through secret masking.
 */
#include "gui/child_output.h"

#include <array>

#include "app/log.h"

namespace sarvik::gui {

std::vector<std::string> LineSplitter::feed(std::string_view bytes) {
  std::vector<std::string> lines;
  for (char c : bytes) {
    if (c == '\n') {
      // The "\r" is dropped only here, so a "\r\n" split between two calls still ends one line.
      if (!pending_.empty() && pending_.back() == '\r') pending_.pop_back();
      lines.push_back(std::move(pending_));
      // A moved-from string has an unspecified value, so it must be cleared before reuse.
      pending_.clear();
      continue;
    }
    pending_ += c;
    // With the default limit, a line of 4100 bytes comes out as 4096 and then 4.
    if (pending_.size() >= max_line_) {
      lines.push_back(std::move(pending_));
      pending_.clear();
    }
  }
  return lines;
}

std::optional<std::string> LineSplitter::finish() {
  if (!pending_.empty() && pending_.back() == '\r') pending_.pop_back();
  if (pending_.empty()) return std::nullopt;
  std::string rest = std::move(pending_);
  pending_.clear();
  return rest;
}

namespace {

bool is_clock(std::string_view t) {
  if (t.size() != 8 || t[2] != ':' || t[5] != ':') return false;
  for (size_t i : {0, 1, 3, 4, 6, 7})
    if (t[i] < '0' || t[i] > '9') return false;
  return true;
}

// The level word at the start of `rest` (followed by at least one blank), or empty.
std::string_view leading_level(std::string_view rest) {
  static constexpr std::array<std::string_view, 5> LEVELS = {"DEBUG", "INFO", "WARNING", "ERROR", "CRITICAL"};
  for (std::string_view level : LEVELS)
    if (rest.size() > level.size() && rest.substr(0, level.size()) == level && rest[level.size()] == ' ') return level;
  return {};
}

}  // namespace

LogEvent child_line_event(std::string_view line, const std::string& now_text) {
  auto plain = [&] { return LogEvent{"INFO", logging::without_secrets(std::string(line)), now_text}; };
  // "[12:34:56] INFO     app: ready" passes, its remainder starts at index 11, and the event is
  // INFO, "ready", "12:34:56".
  if (line.size() < 11 || line[0] != '[' || line[9] != ']' || line[10] != ' ' || !is_clock(line.substr(1, 8)))
    return plain();
  std::string_view rest = line.substr(11);
  std::string_view level = leading_level(rest);
  if (level.empty()) {
    // A thread name may stand before the level.
    const size_t blank = rest.find(' ');
    if (blank == std::string_view::npos) return plain();
    rest = rest.substr(blank + 1);
    level = leading_level(rest);
    if (level.empty()) return plain();
  }
  rest = rest.substr(level.size());
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  // "logger: message"; a logger name has no blanks.
  const size_t colon = rest.find(": ");
  // "Cannot open: x" keeps its full text, because a blank stands before the colon.
  if (colon != std::string_view::npos && colon > 0 && rest.substr(0, colon).find(' ') == std::string_view::npos)
    rest = rest.substr(colon + 2);
  return {std::string(level), logging::without_secrets(std::string(rest)), std::string(line.substr(1, 8))};
}

}  // namespace sarvik::gui
