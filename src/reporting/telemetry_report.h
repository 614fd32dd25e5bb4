// Reading the telemetry database back: the overall and the daily report and their Uzbek texts.
// Readers open the file read-only and never raise; a missing or unreadable file gives an empty
// report (with `read_error` saying why, when the file is there but cannot be read).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/value.h"

namespace sarvik::telemetry {

// The readers' path when none is given.
inline constexpr const char* DEFAULT_DB_PATH = "stats/telemetry.db";

// The counts a run's row (or a day's rows) add up to.
struct RunTotals {
  int64_t attacks = 0;
  int64_t cycles = 0;  // bases skipped with "next"
  int64_t gold = 0;
  int64_t elixir = 0;
  int64_t dark = 0;
  int64_t errors = 0;
};

struct SessionSummary : RunTotals {
  std::optional<int64_t> session_id;
  std::string started_at;
  std::optional<std::string> ended_at;
  double duration_sec = 0;

  std::string duration_human() const;
  // Map form with the same keys plus duration_human.
  Value to_value() const;
};

struct StatsReport {
  int64_t total_sessions = 0;
  double total_duration_sec = 0;
  int64_t total_attacks = 0;
  int64_t total_cycles = 0;
  int64_t total_gold = 0;
  int64_t total_elixir = 0;
  int64_t total_dark = 0;
  int64_t total_errors = 0;
  int64_t today_attacks = 0;
  int64_t today_cycles = 0;
  int64_t today_gold = 0;
  int64_t today_elixir = 0;
  int64_t today_dark = 0;
  std::optional<SessionSummary> last_session;
  std::vector<std::pair<std::string, std::string>> recent_errors;  // (ts, message), newest first
  std::string read_error;  // why an existing file could not be read; empty otherwise

  bool has_data() const { return total_sessions > 0; }
  std::string total_duration_human() const;
};

struct DailyReport : RunTotals {
  std::string day;
  int64_t sessions = 0;
  double duration_sec = 0;
  std::string read_error;

  std::string duration_human() const;
};

// `today` is the local date YYYY-MM-DD ("today's" values); empty = the current local date.
StatsReport load_stats(const std::string& path = DEFAULT_DB_PATH, int recent_error_limit = 5,
                       const std::string& today = "");
// `day` YYYY-MM-DD; empty = today.
DailyReport load_daily_report(const std::string& path = DEFAULT_DB_PATH, const std::string& day = "");

std::string format_stats_text(const StatsReport& report);
std::string format_daily_report(const DailyReport& report);

// 45 -> "45soniya", 125 -> "2d 5s", 3725 -> "1s 2d 5s".
std::string human_duration(double seconds);
// 1234567 -> "1 234 567".
std::string format_spaced(int64_t n);

// The local date and time as the database stores them.
std::string local_date_today();
std::string local_iso_now();  // "YYYY-MM-DDTHH:MM:SS"

// A real calendar date written YYYY-MM-DD.
bool is_valid_day(const std::string& text);

}  // namespace sarvik::telemetry
