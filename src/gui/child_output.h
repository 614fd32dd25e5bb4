// What a child process of ours (a `sarvik` command the bridge runs) writes, turned into the
// page's log lines: bytes split into lines, and the program's own console layout read back
// into a level, a time and a message.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gui/gui_events.h"

namespace sarvik::gui {

// Bytes in, whole lines out ("\n" or "\r\n" ends one). A line longer than `max_line` bytes is
// passed on in pieces of that size, so a child that never ends its line cannot grow us.
class LineSplitter {
 public:
  explicit LineSplitter(size_t max_line = 4096) : max_line_(max_line) {}
  std::vector<std::string> feed(std::string_view bytes);
  // The unterminated rest at the end of the output, if any.
  std::optional<std::string> finish();

 private:
  size_t max_line_;
  std::string pending_;
};

// "[HH:MM:SS] LEVEL    logger: message" (the console layout, optionally with a thread name
// before the level) becomes an event at that level and time with the message; any other
// line (text the command prints for the user) is an INFO event at `now_text`. Secrets are
// masked either way.
LogEvent child_line_event(std::string_view line, const std::string& now_text);

}  // namespace sarvik::gui
