// A `sarvik calibrate` child's output as the page shows it, on lines the command really prints.
#include <gtest/gtest.h>

#include "gui/child_output.h"

namespace sarvik::gui {
namespace {

// The time, level and message of a log line are kept, while the logger name, and a word such as
// MainThread before the level, are dropped. Only the first colon after the logger name ends it, so
// "bot: a: b" gives "a: b".
TEST(ChildOutput, TheProgramsLogLinesKeepTheirLevelAndTimeAndPrintedTextIsInfo) {
  struct Row {
    std::string line;
    std::string level, msg, time;
  };
  const std::vector<Row> rows = {
      {"[08:47:04] INFO     adb_client: adb topildi (config): /usr/bin/adb", "INFO", "adb topildi (config): /usr/bin/adb",
       "08:47:04"},
      {"[08:47:04] ERROR    adb_client: Tanlangan qurilma topilmadi yoki tayyor emas: 127.0.0.1:1. Emulyator "
       "ishlayaptimi va ADB yoqilganmi?",
       "ERROR", "Tanlangan qurilma topilmadi yoki tayyor emas: 127.0.0.1:1. Emulyator ishlayaptimi va ADB yoqilganmi?",
       "08:47:04"},
      {"[23:59:59] MainThread WARNING  calibrate: ekran: 1280x720", "WARNING", "ekran: 1280x720", "23:59:59"},
      {"[10:00:00] CRITICAL bot: a: b", "CRITICAL", "a: b", "10:00:00"},
      // Printed for the user, not log lines.
      {"XATO: BlueStacks ga ulab bo'lmadi!", "INFO", "XATO: BlueStacks ga ulab bo'lmadi!", "12:00:00"},
      {"     (Settings > Advanced > Android Debug Bridge)", "INFO", "     (Settings > Advanced > Android Debug Bridge)",
       "12:00:00"},
      {"[1/12] home_village: asosiy qishloq", "INFO", "[1/12] home_village: asosiy qishloq", "12:00:00"},
      {"[08:47:04] NOTICE   x: y", "INFO", "[08:47:04] NOTICE   x: y", "12:00:00"},
      {"[8:47:04] INFO     x: y", "INFO", "[8:47:04] INFO     x: y", "12:00:00"},
      {"", "INFO", "", "12:00:00"},
      // A token in the output never reaches the page.
      {"[08:47:04] INFO     telegram: token 123456789:AAHdqTcvCH1vGWJxfSeofSAs0K5PALDsaw", "INFO", "", "08:47:04"},
  };
  logging::add_secret("123456789:AAHdqTcvCH1vGWJxfSeofSAs0K5PALDsaw");
  for (const auto& r : rows) {
    // The second argument is the fallback time: a line with an unknown level (NOTICE) or a
    // one-digit hour stays whole, as INFO at 12:00:00.
    const LogEvent e = child_line_event(r.line, "12:00:00");
    EXPECT_EQ(e.level, r.level) << r.line;
    EXPECT_EQ(e.time, r.time) << r.line;
    // An empty msg beside a non-empty line marks the token row, where only the secret's absence is
    // checked and not the masked wording. The empty line takes the other branch.
    if (r.msg.empty() && !r.line.empty()) {
      EXPECT_EQ(e.msg.find("AAHdqTcvCH1vGWJxfSeofSAs0K5PALDsaw"), std::string::npos) << e.msg;
    } else {
      EXPECT_EQ(e.msg, r.msg) << r.line;
    }
  }
}

TEST(ChildOutput, BytesBecomeLinesWhereverTheChunksBreak) {
  LineSplitter s(8);
  EXPECT_TRUE(s.feed("ADB ul").empty());
  // The newline completes the buffered "ADB ul" without its CR, the blank line comes out as an
  // empty string, and "ik" waits for the next chunk.
  EXPECT_EQ(s.feed("\r\nbir\n\nik"), (std::vector<std::string>{"ADB ul", "bir", ""}));
  // "ik" joins this chunk to make "ikki uzun qator", which the limit of 8 cuts after "ikki uzu".
  EXPECT_EQ(s.feed("ki uzun qator\n"), (std::vector<std::string>{"ikki uzu", "n qator"}));
  EXPECT_FALSE(s.finish().has_value());
  EXPECT_TRUE(s.feed("oxiri\r").empty());
  // finish() hands over the unterminated rest once, without its trailing CR.
  EXPECT_EQ(s.finish(), std::optional<std::string>("oxiri"));
  EXPECT_FALSE(s.finish().has_value());
}

}  // namespace
}  // namespace sarvik::gui
