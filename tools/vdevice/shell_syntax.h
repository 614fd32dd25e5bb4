// Splitting a device shell command line into chained commands and their words, undoing the
// quoting that `adb exec-out` adds ('-p') and that callers write themselves.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vdevice {

struct ChainedCommand {
  enum class Link { First, And, Or, Then };  // how it joins the command before it
  Link link = Link::First;
  std::string text;                // the command as written, trimmed
  std::vector<std::string> words;  // after quote removal
};

struct ParsedLine {
  std::vector<ChainedCommand> commands;
  std::string error;  // non-empty: the line is malformed (an unterminated quote)
};

// Separators `&&`, `||`, `;` and newlines; single quotes, double quotes and backslashes quote.
// Empty commands (";;", trailing ";") are dropped.
ParsedLine parse_command_line(std::string_view line);

}  // namespace vdevice
