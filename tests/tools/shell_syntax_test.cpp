/*
 * Checks how a shell line is split into commands. parse_command_line returns the commands in
 * order, each with its unquoted words, its own text and the link to the command before it, or else
 * an error text for the line. The tests only look at this split; no command is run.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vdevice/shell_syntax.h"

namespace vdevice {
namespace {

using Link = ChainedCommand::Link;

// `links` runs parallel to `words`, with one entry per command, and the first is Link::First.
struct Case {
  std::string line;
  std::vector<std::vector<std::string>> words;
  std::vector<Link> links;
};

TEST(ShellSyntax, SplitsChainsAndUndoesQuoting) {
  // Operators need no blanks around them, but inside quotes they are plain text. An empty command,
  // as between ";;" or after a last ";", is dropped, whereas the empty word in "echo ''" is kept.
  const Case cases[] = {
      {"screencap '-p'", {{"screencap", "-p"}}, {Link::First}},
      {"input tap 10 20 && input tap 30 40",
       {{"input", "tap", "10", "20"}, {"input", "tap", "30", "40"}},
       {Link::First, Link::And}},
      {"a&&b", {{"a"}, {"b"}}, {Link::First, Link::And}},
      {"a;b ; c", {{"a"}, {"b"}, {"c"}}, {Link::First, Link::Then, Link::Then}},
      {"x ||y", {{"x"}, {"y"}}, {Link::First, Link::Or}},
      {"echo 'a b' \"c d\" e\\ f", {{"echo", "a b", "c d", "e f"}}, {Link::First}},
      {"echo 'it'\\''s'", {{"echo", "it's"}}, {Link::First}},
      {"echo \"say \\\"hi\\\"\"", {{"echo", "say \"hi\""}}, {Link::First}},
      {"echo 'a;b&&c'", {{"echo", "a;b&&c"}}, {Link::First}},
      {"echo ''", {{"echo", ""}}, {Link::First}},
      {"a ;; b;", {{"a"}, {"b"}}, {Link::First, Link::Then}},
      {"first\nsecond", {{"first"}, {"second"}}, {Link::First, Link::Then}},
      {"sendevent /dev/input/event2 3 57 4294967295; sleep 0.05",
       {{"sendevent", "/dev/input/event2", "3", "57", "4294967295"}, {"sleep", "0.05"}},
       {Link::First, Link::Then}},
      {"   ", {}, {}},
  };
  for (const auto& c : cases) {
    ParsedLine p = parse_command_line(c.line);
    EXPECT_EQ(p.error, "") << c.line;
    // Fatal, because the loop below indexes the parsed commands by the expected count.
    ASSERT_EQ(p.commands.size(), c.words.size()) << c.line;
    for (size_t i = 0; i < c.words.size(); ++i) {
      EXPECT_EQ(p.commands[i].words, c.words[i]) << c.line << " #" << i;
      EXPECT_EQ(p.commands[i].link, c.links[i]) << c.line << " #" << i;
    }
  }
}

TEST(ShellSyntax, KeepsEachCommandsTextTrimmed) {
  ParsedLine p = parse_command_line("  input tap 1 2 &&   input swipe 1 2 3 4 100 ;");
  ASSERT_EQ(p.commands.size(), 2u);
  // The text leaves out the operators and the blanks around the command, and the closing ";" adds
  // no third entry.
  EXPECT_EQ(p.commands[0].text, "input tap 1 2");
  EXPECT_EQ(p.commands[1].text, "input swipe 1 2 3 4 100");
}

TEST(ShellSyntax, UnterminatedQuotesAreAnError) {
  // In the last line the quote opens in the second command; the error still applies to the line as
  // a whole.
  for (const char* line : {"echo 'abc", "echo \"abc", "a && b '"}) {
    ParsedLine p = parse_command_line(line);
    // The parser's text has no "/system/bin/sh: " in front; the device shell's output does.
    EXPECT_EQ(p.error, "syntax error: unterminated quoted string") << line;
  }
}

TEST(ShellSyntax, LongChainsKeepEveryCommand) {
  std::string line;
  // The separator goes before each command but the first, so the line has no empty part at either
  // end.
  for (int i = 0; i < 300; ++i) line += (i ? "; " : "") + std::string("sendevent /dev/input/event2 3 53 ") + std::to_string(i);
  ParsedLine p = parse_command_line(line);
  ASSERT_EQ(p.commands.size(), 300u);
  // Word 4 is the counter, after the command, the path and two numbers; 299 shows that the tail
  // was not cut off.
  EXPECT_EQ(p.commands[299].words[4], "299");
}

}  // namespace
}  // namespace vdevice
