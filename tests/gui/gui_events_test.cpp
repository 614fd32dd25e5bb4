/*
 * Checks how log output becomes events for the page and how those events are written as JSON text.
 * Records are masked and formatted on conversion, and a bounded queue holds events until a drain
 * empties it. Secrets are registered with the logging module before a record is converted.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "gui/gui_events.h"

namespace sarvik::gui {
namespace {

TEST(EventQueue, KeepsTheNewestInOrderWhenABurstOverflowsIt) {
  EventQueue q;
  for (int i = 0; i < 2500; ++i) q.push({"INFO", "line " + std::to_string(i), "12:00:00"});
  auto events = q.drain();
  ASSERT_EQ(events.size(), 2000u);
  EXPECT_EQ(events.front().msg, "line 500");
  EXPECT_EQ(events.back().msg, "line 2499");
  for (size_t i = 1; i < events.size(); ++i) ASSERT_EQ(events[i].msg, "line " + std::to_string(500 + i));
  EXPECT_EQ(q.size(), 0u);
  // The dropped count outlives the drain that emptied the queue.
  EXPECT_EQ(q.dropped(), 500u);
  EXPECT_TRUE(q.drain().empty());
}

TEST(EventQueue, NoticeWordsMapToProcessLogLevels) {
  const std::vector<std::pair<std::string, logging::Level>> table = {
      {"DEBUG", logging::Level::DEBUG},     {"INFO", logging::Level::INFO},   {"WARNING", logging::Level::WARNING},
      {"warn", logging::Level::WARNING},    {"ERROR", logging::Level::ERROR}, {"CRITICAL", logging::Level::CRITICAL},
      {"GUI", logging::Level::INFO},        {"", logging::Level::INFO},       {"nonsense", logging::Level::INFO}};
  for (const auto& [word, level] : table) EXPECT_EQ(notice_level(word), level) << word;
}

TEST(EventQueue, ARecordBecomesAnEventWithItsLevelTimeAndMaskedMessage) {
  logging::add_secret("123456:SECRET_TOKEN_VALUE_abcdefghij");
  logging::Record r;
  r.level = logging::Level::WARNING;
  r.logger = "bot";
  r.message = "token 123456:SECRET_TOKEN_VALUE_abcdefghij in a line";
  r.time = std::chrono::system_clock::now();
  const LogEvent e = record_to_event(r);
  EXPECT_EQ(e.level, "WARNING");
  // Looking for a fragment of the token also catches a mask that hides only part of it.
  EXPECT_EQ(e.msg.find("SECRET"), std::string::npos) << e.msg;
  ASSERT_EQ(e.time.size(), 8u);
  EXPECT_EQ(e.time[2], ':');
  EXPECT_EQ(e.time[5], ':');
}

TEST(EventQueue, JsonTextOfEventsReadsBackExactly) {
  // The explicit length 5 keeps the NUL and the x after it; without it the string would end at
  // "nul".
  const std::vector<std::string> texts = {"plain", "quote \" and \\ slash", "line\nbreak\ttab\r", std::string("nul\0x", 5),
                                          "O'zbek «Boshlash» — ✓ 🟢", "\x01\x1f control"};
  for (const auto& t : texts) {
    std::string out;
    append_json_string(out, t);
    EXPECT_EQ(nlohmann::json::parse(out).get<std::string>(), t) << out;
  }
  std::string broken;
  append_json_string(broken, "bad \xC3 byte \xFF end");
  // C3 opens a two-byte sequence that the space breaks off, and FF is never valid UTF-8, so each
  // turns into U+FFFD (EF BF BD).
  EXPECT_EQ(nlohmann::json::parse(broken).get<std::string>(), "bad \xEF\xBF\xBD byte \xEF\xBF\xBD end");
}

}  // namespace
}  // namespace sarvik::gui
