// The telemetry recorder as the bot reaches it: the port's calls by name, and the composition
// root plugging it into every bot it builds.
#include "app/compose/telemetry_port.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "core/bot_fakes.h"
#include "reporting/telemetry_report.h"
#include "support/temp_dir.h"

namespace sarvik {
namespace {
using namespace sarvik::testing;

// The smallest config that turns telemetry on, writing to the given database.
Value telemetry_at(const std::string& path) {
  return Value::map({{"telemetry", Value::map({{"enabled", true}, {"db_path", path}})}});
}

TEST(RecorderTelemetryPort, CallsByNameReachTheRecorder) {
  TempDir dir;
  TelemetryOptions options;
  options.start_wait_s = 5;  // the id is checked below
  auto port = make_telemetry_port(telemetry_at(dir.file("t.db")), options);
  ASSERT_TRUE(port->enabled());
  EXPECT_EQ(port->db_path(), dir.file("t.db"));
  Value id = port->call("start_session", {});
  ASSERT_TRUE(id.is_int());
  // Only the second value, the elixir, is known here. The nulls do not stop the attack from being
  // counted.
  port->call("record_attack", {Value(), Value(120000), Value()});
  port->call("record_cycle", {Value(2)});
  // Without an argument a cycle call counts as 1, so the total is 2 + 1 = 3.
  port->call("record_cycle", {});
  port->call("record_error", {Value("HOME:AdbError (holat: ERROR_RECOVERY)")});
  Value summary = port->call("end_session", {});
  ASSERT_TRUE(summary.is_map());
  // The fallback of -1 matches no expected value, so a missing key fails the check.
  EXPECT_EQ(summary.get_int("attacks", -1), 1);
  EXPECT_EQ(summary.get_int("cycles", -1), 3);
  EXPECT_EQ(summary.get_int("elixir", -1), 120000);
  EXPECT_EQ(summary.get_int("errors", -1), 1);
  EXPECT_EQ(summary.get_int("session_id", -1), id.as_int());
  EXPECT_FALSE(summary.get_string("duration_human", "").empty());
  // The session is already closed, so a second end has no summary to give.
  EXPECT_TRUE(port->call("end_session", {}).is_null());
  // Calls are looked up by name, and an unknown one throws instead of being dropped.
  EXPECT_THROW(port->call("drop_tables", {}), std::invalid_argument);
}

TEST(RecorderTelemetryPort, BuiltBotsRecordTheirRuns) {
  TempDir dir;
  WorkDir work({"home_village"});
  // Must exist before the bot is built, because the line checked first is logged during
  // construction.
  LogCapture logs;
  auto fb = make_fake_bot(telemetry_at(dir.file("runs.db")));
  EXPECT_TRUE(logs.has("Doimiy telemetriya YOQILGAN: " + dir.file("runs.db")));
  // Replaces the real HOME work with one event and a stop, so run() returns and the total is
  // exactly 4.
  fb.bot->handlers().set(State::HOME, [](BotContext& b) {
    b._telemetry_event("record_cycle", {Value(4)});
    b.stop();
  });
  fb.bot->run();
  EXPECT_TRUE(logs.has("Telemetriya sessiyasi yopildi: 0 hujum, 4 sikl, "));
  fb.bot.reset();  // the writer finishes with the bot
  telemetry::StatsReport report = telemetry::load_stats(dir.file("runs.db"));
  EXPECT_EQ(report.total_sessions, 1);
  EXPECT_EQ(report.total_cycles, 4);
  ASSERT_TRUE(report.last_session);
  // The test never ends the session itself, so a set end time shows that run() closed it.
  EXPECT_TRUE(report.last_session->ended_at.has_value());
}

}  // namespace
}  // namespace sarvik
