/*
 * Reads the telemetry database into plain report structures and turns those into text. Both
 * loaders take the same path: open the file read-only, check that its schema is ours, run sums
 * over the sessions and fill the report. Failures on the way end up as text in `read_error` rather
 * than as exceptions, next to whatever had been filled by then. The formatters work on the
 * structures alone and never touch the database, so a report can be loaded once and shown in
 * several forms.
 */
#include "reporting/telemetry_report.h"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>

#include <sqlite3.h>

#include "app/local_time.h"
#include "reporting/telemetry_log.h"
#include "reporting/telemetry_schema.h"
#include "reporting/telemetry_sqlite.h"

namespace sarvik::telemetry {

namespace {
namespace fs = std::filesystem;

constexpr int READ_BUSY_MS = 1000;

// The result of opening has three forms: a null `db` with an empty `error` means no file, a null
// `db` with a text means the file cannot be used, and a set `db` can be queried. In the last case
// `has_sessions` may still be false, as for a new database without tables.
struct ReadHandle {
  std::unique_ptr<sqlite::Connection> db;  // null: nothing to read
  bool has_sessions = false;
  std::string error;
};

std::string reason_of(const sqlite::Error& e) {
  if (e.is_corrupt()) return "SQLite bazasi emas yoki shikastlangan";
  if (e.is_busy()) return "baza band (boshqa jarayon qulflagan)";
  return e.what();
}

// A bare file name has an empty parent path, which stands for the current folder, so "." is tested
// instead.
bool folder_writable(const std::string& path) {
  fs::path parent = fs::path(path).parent_path();
  if (parent.empty()) parent = ".";
  return ::access(parent.string().c_str(), W_OK) == 0;
}

// Closes the connection again when the schema is foreign, so callers need only look at `db`. The
// queries here can throw sqlite::Error, which is why both calls sit inside a try block.
void probe(ReadHandle& h) {
  SchemaCheck schema = inspect_schema(*h.db);
  if (schema.kind == SchemaKind::Foreign) {
    h.error = "boshqa dasturning bazasi (" + schema.reason + ")";
    h.db.reset();
    return;
  }
  h.has_sessions = has_table(*h.db, "sessions");
}

// The file opened read-only and checked to be ours.
ReadHandle open_for_reading(const std::string& path) {
  ReadHandle h;
  std::error_code ec;
  // With the error code argument a failing lookup returns false instead of throwing, so a path
  // that cannot be examined is treated like a missing file and leaves no error text.
  if (!fs::exists(path, ec)) return h;
  if (!fs::is_regular_file(path, ec)) {
    h.error = "oddiy fayl emas";
    return h;
  }
  try {
    h.db = std::make_unique<sqlite::Connection>(path, sqlite::Connection::Mode::ReadOnly, READ_BUSY_MS);
    probe(h);
    return h;
  } catch (const sqlite::Error& e) {
    h.db.reset();
    // A database in a folder nobody may write cannot grow lock files beside it; since nobody
    // can change it either, it is read as it stands.
    int p = e.primary_code();
    // Both conditions matter. In a writable folder another process could still be changing the
    // file, so there the first error is reported instead of reading the file as unchanging.
    if ((p == SQLITE_CANTOPEN || p == SQLITE_READONLY) && !folder_writable(path)) {
      try {
        h.db = std::make_unique<sqlite::Connection>(path, sqlite::Connection::Mode::ReadOnly, READ_BUSY_MS, true);
        probe(h);
        return h;
      } catch (const sqlite::Error& again) {
        h.db.reset();
        h.error = reason_of(again);
        return h;
      }
    }
    h.error = reason_of(e);
    return h;
  }
}

// The counts of a row whose columns carry their names (attacks, cycles, ...).
void read_totals(const sqlite::Statement& row, RunTotals& t) {
  t.attacks = row.get_int("attacks");
  t.cycles = row.get_int("cycles");
  t.gold = row.get_int("gold");
  t.elixir = row.get_int("elixir");
  t.dark = row.get_int("dark");
  t.errors = row.get_int("errors");
}

// Also works on a run that has not ended: its `ended_at` is null in the row and stays absent in
// the summary.
SessionSummary summary_from_row(const sqlite::Statement& row) {
  SessionSummary s;
  s.session_id = row.is_null("id") ? std::nullopt : std::optional<int64_t>(row.get_int("id"));
  s.started_at = row.get_text("started_at").value_or("");
  s.ended_at = row.get_text("ended_at");
  s.duration_sec = row.get_double("duration_sec");
  read_totals(row, s);
  return s;
}

// A failed read keeps what was filled and says why.
std::string read_failure(const char* what, const std::exception& e) {
  telemetry_log.debug(what, e.what());
  if (const auto* se = dynamic_cast<const sqlite::Error*>(&e)) return reason_of(*se);
  return e.what();
}

// Rows of one day: `started_at` begins with the date (index-friendly range).
const char* DAY_RANGE = " WHERE started_at >= ?1 AND started_at < ?1 || '~'";

// Keeps a stored message with line breaks from spilling over the report's layout. Bytes of
// multi-byte UTF-8 characters are never equal to these control characters, so they stay intact.
std::string one_line(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  return text;
}
}  // namespace

// ---------------------------------------------------------------------------------------------

std::string human_duration(double seconds) {
  // The finite and positive test comes before the cast, since converting NaN or infinity to an
  // integer is undefined. Fractions are dropped, so 59.9 gives "59soniya".
  int64_t total = std::isfinite(seconds) && seconds > 0 ? static_cast<int64_t>(seconds) : 0;
  int64_t h = total / 3600, m = (total % 3600) / 60, s = total % 60;
  std::string out;
  if (h > 0) out += std::to_string(h) + "s ";
  // Minutes are also written when they are 0 but hours are present: 3600 gives "1s 0d 0s". The
  // ending "s" thus marks hours in first place and seconds in last place.
  if (m > 0 || h > 0) out += std::to_string(m) + "d ";
  out += std::to_string(s) + (h == 0 && m == 0 ? "soniya" : "s");
  return out;
}

std::string format_spaced(int64_t n) {
  // The magnitude is taken in unsigned arithmetic because the lowest int64_t has no positive
  // counterpart and negating it directly would overflow.
  const uint64_t magnitude = n < 0 ? uint64_t(0) - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  const std::string digits = std::to_string(magnitude);
  std::string out;
  int count = 0;
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    // Digits are placed from the right, with a space before every fourth one: -1234567 grows as
    // 567, 4 567, 34 567 and ends as "-1 234 567".
    if (count > 0 && count % 3 == 0) out.insert(out.begin(), ' ');
    out.insert(out.begin(), *it);
    ++count;
  }
  return n < 0 ? "-" + out : out;
}

std::string local_date_today() { return format_local_time(std::chrono::system_clock::now(), "%Y-%m-%d"); }
// The text must begin with the same date form as local_date_today, because the day queries compare
// it as text.
std::string local_iso_now() { return format_local_time(std::chrono::system_clock::now(), "%Y-%m-%dT%H:%M:%S"); }

bool is_valid_day(const std::string& text) {
  // Shape and digits are checked first, so std::stoi below sees nothing but digits and can neither
  // throw nor accept a sign or a space.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (text[i] < '0' || text[i] > '9') return false;
  using namespace std::chrono;
  year_month_day ymd{year(std::stoi(text.substr(0, 4))), month(static_cast<unsigned>(std::stoi(text.substr(5, 2)))),
                     day(static_cast<unsigned>(std::stoi(text.substr(8, 2))))};
  // Rejects dates that do not exist: 2023-02-29 fails, while 2024-02-29 passes.
  return ymd.ok();
}

std::string SessionSummary::duration_human() const { return human_duration(duration_sec); }

// An absent id or end time is stored as an empty Value, so the map has the same keys for open and
// finished runs.
Value SessionSummary::to_value() const {
  ValueMap m;
  m.set("session_id", session_id ? Value(static_cast<long long>(*session_id)) : Value());
  m.set("started_at", started_at);
  m.set("ended_at", ended_at ? Value(*ended_at) : Value());
  m.set("duration_sec", duration_sec);
  m.set("attacks", static_cast<long long>(attacks));
  m.set("cycles", static_cast<long long>(cycles));
  m.set("gold", static_cast<long long>(gold));
  m.set("elixir", static_cast<long long>(elixir));
  m.set("dark", static_cast<long long>(dark));
  m.set("errors", static_cast<long long>(errors));
  m.set("duration_human", duration_human());
  return Value(std::move(m));
}

std::string StatsReport::total_duration_human() const { return human_duration(total_duration_sec); }
std::string DailyReport::duration_human() const { return human_duration(duration_sec); }

// ---------------------------------------------------------------------------------------------

StatsReport load_stats(const std::string& path, int recent_error_limit, const std::string& today_in) {
  StatsReport r;
  ReadHandle h = open_for_reading(path);
  r.read_error = h.error;
  if (!h.db || !h.has_sessions) return r;
  // The date is settled once, before the queries, so the day's values do not depend on how long
  // the reading takes.
  const std::string today = today_in.empty() ? local_date_today() : today_in;
  try {
    // A SUM over no rows is NULL in SQL, and COALESCE turns that into 0, so an empty table yields
    // one row of zeros.
    sqlite::Statement totals = h.db->prepare(
        "SELECT COUNT(*) AS n, COALESCE(SUM(duration_sec), 0) AS duration, COALESCE(SUM(attacks), 0) AS attacks,"
        " COALESCE(SUM(cycles), 0) AS cycles, COALESCE(SUM(gold), 0) AS gold, COALESCE(SUM(elixir), 0) AS elixir,"
        " COALESCE(SUM(dark), 0) AS dark, COALESCE(SUM(errors), 0) AS errors FROM sessions");
    if (totals.step()) {
      r.total_sessions = totals.get_int("n");
      r.total_duration_sec = totals.get_double("duration");
      r.total_attacks = totals.get_int("attacks");
      r.total_cycles = totals.get_int("cycles");
      r.total_gold = totals.get_int("gold");
      r.total_elixir = totals.get_int("elixir");
      r.total_dark = totals.get_int("dark");
      r.total_errors = totals.get_int("errors");
    }
    sqlite::Statement day = h.db->prepare(
        std::string("SELECT COALESCE(SUM(attacks), 0) AS attacks, COALESCE(SUM(cycles), 0) AS cycles,"
                    " COALESCE(SUM(gold), 0) AS gold, COALESCE(SUM(elixir), 0) AS elixir,"
                    " COALESCE(SUM(dark), 0) AS dark FROM sessions") + DAY_RANGE);
    // The one bound date serves both ends of the range. For 2024-05-01 the upper end is
    // "2024-05-01~", and since '~' sorts after 'T', all times of that day fall below it while
    // "2024-05-02T00:00:00" lies above.
    day.bind(1, today);
    if (day.step()) {
      r.today_attacks = day.get_int("attacks");
      r.today_cycles = day.get_int("cycles");
      r.today_gold = day.get_int("gold");
      r.today_elixir = day.get_int("elixir");
      r.today_dark = day.get_int("dark");
    }
    // Ids grow with each new run, so the highest one is the latest, whether or not it has ended.
    sqlite::Statement last = h.db->prepare("SELECT * FROM sessions ORDER BY id DESC LIMIT 1");
    if (last.step()) r.last_session = summary_from_row(last);
    // The schema check accepts a file that holds just some of our tables, and preparing a query on
    // a missing one would throw.
    if (has_table(*h.db, "errors")) {
      sqlite::Statement errors = h.db->prepare("SELECT ts, message FROM errors ORDER BY id DESC LIMIT ?");
      // SQLite takes a negative LIMIT as no limit at all, so a negative argument is raised to 0
      // and gives no errors.
      errors.bind(1, static_cast<int64_t>(std::max(0, recent_error_limit)));
      while (errors.step())
        r.recent_errors.emplace_back(errors.get_text("ts").value_or(""), errors.get_text("message").value_or(""));
    }
  } catch (const std::exception& e) {
    r.read_error = read_failure("load_stats o'qish xatosi: %s", e);
  }
  return r;
}

DailyReport load_daily_report(const std::string& path, const std::string& day_in) {
  DailyReport r;
  // The day is set before the file is opened, so an empty report also names the day it stands for.
  r.day = day_in.empty() ? local_date_today() : day_in;
  ReadHandle h = open_for_reading(path);
  r.read_error = h.error;
  if (!h.db || !h.has_sessions) return r;
  try {
    sqlite::Statement st = h.db->prepare(
        std::string("SELECT COUNT(*) AS n, COALESCE(SUM(attacks), 0) AS attacks, COALESCE(SUM(cycles), 0) AS cycles,"
                    " COALESCE(SUM(gold), 0) AS gold, COALESCE(SUM(elixir), 0) AS elixir,"
                    " COALESCE(SUM(dark), 0) AS dark, COALESCE(SUM(errors), 0) AS errors,"
                    " COALESCE(SUM(duration_sec), 0) AS duration FROM sessions") + DAY_RANGE);
    st.bind(1, r.day);
    if (st.step()) {
      r.sessions = st.get_int("n");
      // The report derives from RunTotals, so the sums go straight into its inherited counts.
      read_totals(st, r);
      r.duration_sec = st.get_double("duration");
    }
  } catch (const std::exception& e) {
    r.read_error = read_failure("load_daily_report xatosi: %s", e);
  }
  return r;
}

// ---------------------------------------------------------------------------------------------

std::string format_daily_report(const DailyReport& r) {
  std::string out;
  out += "Sarvik - kunlik hisobot (" + r.day + ")\n";
  out += "Sessiyalar: " + std::to_string(r.sessions) + "\n";
  out += "Davomiylik: " + r.duration_human() + "\n";
  out += "Hujumlar: " + std::to_string(r.attacks) + "  Sikllar: " + std::to_string(r.cycles) + "\n";
  out += "Oltin: " + format_spaced(r.gold) + "\n";
  out += "Eliksir: " + format_spaced(r.elixir) + "\n";
  out += "Qora eliksir: " + format_spaced(r.dark) + "\n";
  out += "Xatolar: " + std::to_string(r.errors);
  return out;
}

// Without any session just a hint to start the bot is shown, even if error rows exist. The last
// run and the recent errors get their own blocks when present. `read_error` is not part of the
// text, so a caller that wants it shown must print it.
std::string format_stats_text(const StatsReport& r) {
  const std::string eq(43, '='), dash(43, '-');
  std::vector<std::string> lines = {eq, "  SARVIK - STATISTIKA", eq};
  if (!r.has_data()) {
    lines.push_back("  Hali ma'lumot yo'q.");
    lines.push_back("  Botni ishga tushiring: sarvik run");
    lines.push_back(eq);
  } else {
    auto n = [](int64_t v) { return std::to_string(v); };
    lines.push_back("  Sessiyalar:      " + n(r.total_sessions));
    lines.push_back("  Umumiy vaqt:     " + r.total_duration_human());
    lines.push_back("  Jami hujumlar:   " + n(r.total_attacks));
    lines.push_back("  Jami sikllar:    " + n(r.total_cycles));
    lines.push_back("  Xatolar:         " + n(r.total_errors));
    lines.push_back(dash);
    lines.push_back("  JAMI YIG'IM");
    lines.push_back("    Oltin:         " + format_spaced(r.total_gold));
    lines.push_back("    Eliksir:       " + format_spaced(r.total_elixir));
    lines.push_back("    Qora eliksir:  " + format_spaced(r.total_dark));
    lines.push_back(dash);
    lines.push_back("  BUGUNGI YIG'IM");
    lines.push_back("    Hujumlar:      " + n(r.today_attacks));
    lines.push_back("    Oltin:         " + format_spaced(r.today_gold));
    lines.push_back("    Eliksir:       " + format_spaced(r.today_elixir));
    lines.push_back("    Qora eliksir:  " + format_spaced(r.today_dark));
    if (r.last_session) {
      const SessionSummary& s = *r.last_session;
      lines.push_back(dash);
      lines.push_back("  OXIRGI SESSIYA");
      lines.push_back("    Boshlanish:    " + (s.started_at.empty() ? std::string("?") : s.started_at));
      lines.push_back("    Davomiylik:    " + s.duration_human());
      lines.push_back("    Hujum/sikl:    " + n(s.attacks) + " / " + n(s.cycles));
      lines.push_back("    Yig'im:        O=" + format_spaced(s.gold) + " E=" + format_spaced(s.elixir) +
                      " D=" + format_spaced(s.dark));
    }
    if (!r.recent_errors.empty()) {
      lines.push_back(dash);
      lines.push_back("  OXIRGI XATOLAR");
      for (const auto& [ts, message] : r.recent_errors) lines.push_back("    [" + ts + "] " + one_line(message));
    }
    lines.push_back(eq);
  }
  std::string out;
  // The line break goes before each line but the first, so the text ends without one.
  for (size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
  return out;
}

}  // namespace sarvik::telemetry
