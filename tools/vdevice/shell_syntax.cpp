/*
 * Turns one command line into chained commands in a single left-to-right pass. Characters and
 * quoted pieces gather in a word, blanks close the word, and separators close the command and
 * decide how the next one is linked. Each command keeps both its raw text and its unquoted words.
 */
#include "shell_syntax.h"

namespace vdevice {

namespace {

std::string trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
  return std::string(s.substr(b, e - b));
}

}  // namespace

ParsedLine parse_command_line(std::string_view line) {
  ParsedLine out;
  ChainedCommand current;
  std::string word;
  // Tells an empty quoted word from no word at all: `input text ''` yields three words, the last
  // one empty.
  bool in_word = false;
  size_t text_start = 0;

  auto end_word = [&] {
    if (in_word) current.words.push_back(word);
    word.clear();
    in_word = false;
  };
  // The separator just read describes the command after it, so `next_link` goes to the fresh
  // `current`, not to the one being stored. A command without words is dropped together with its
  // link.
  auto end_command = [&](size_t text_end, ChainedCommand::Link next_link) {
    end_word();
    current.text = trim(line.substr(text_start, text_end - text_start));
    if (!current.words.empty()) out.commands.push_back(std::move(current));
    current = ChainedCommand{};
    current.link = next_link;
  };

  size_t i = 0;
  while (i < line.size()) {
    char c = line[i];
    if (c == '\'') {
      size_t close = line.find('\'', i + 1);
      if (close == std::string_view::npos) {
        out.error = "syntax error: unterminated quoted string";
        return out;
      }
      // Quoted text is appended to the word in progress, so a'b c'd is the single word "ab cd".
      word.append(line.substr(i + 1, close - i - 1));
      in_word = true;
      i = close + 1;
    } else if (c == '"') {
      ++i;
      bool closed = false;
      while (i < line.size()) {
        char d = line[i];
        if (d == '"') {
          closed = true;
          ++i;
          break;
        }
        // Inside double quotes a backslash escapes only these four characters; before any other it
        // stays in the word.
        if (d == '\\' && i + 1 < line.size() &&
            (line[i + 1] == '"' || line[i + 1] == '\\' || line[i + 1] == '$' || line[i + 1] == '`')) {
          word.push_back(line[i + 1]);
          i += 2;
          continue;
        }
        word.push_back(d);
        ++i;
      }
      if (!closed) {
        out.error = "syntax error: unterminated quoted string";
        return out;
      }
      in_word = true;
    } else if (c == '\\') {
      if (i + 1 < line.size()) {
        if (line[i + 1] != '\n') word.push_back(line[i + 1]);
        in_word = true;
        i += 2;
      } else {
        ++i;
      }
    } else if (c == ' ' || c == '\t' || c == '\r') {
      end_word();
      ++i;
    } else if (c == '&' && i + 1 < line.size() && line[i + 1] == '&') {
      end_command(i, ChainedCommand::Link::And);
      i += 2;
      text_start = i;
    } else if (c == '|' && i + 1 < line.size() && line[i + 1] == '|') {
      end_command(i, ChainedCommand::Link::Or);
      i += 2;
      text_start = i;
    } else if (c == ';' || c == '\n') {
      end_command(i, ChainedCommand::Link::Then);
      i += 1;
      text_start = i;
    } else {
      word.push_back(c);
      in_word = true;
      ++i;
    }
  }
  end_command(line.size(), ChainedCommand::Link::Then);
  // Needed when leading empty commands were dropped: in "; a", the command `a` would otherwise
  // carry Then.
  if (!out.commands.empty()) out.commands.front().link = ChainedCommand::Link::First;
  return out;
}

}  // namespace vdevice
