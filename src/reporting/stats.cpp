/*
 * Turns the counters of a run into a keyed Value, JSON, a file or a short text. to_dict() is the
 * common source: to_json() and save_json() write it out, and format_summary() reads its keys back,
 * so a key renamed in one place only would show up as 0 in the summary. The overloads without a
 * time use the current one.
 */
#include "reporting/stats.h"

#include <chrono>
#include <cmath>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "app/file_util.h"
#include "app/log.h"
#include "app/value_json.h"

namespace sarvik {

namespace {
const logging::Logger stats_log("stats");

// An unset amount becomes an empty Value, not 0, so the two stay distinct.
Value optional_int(const std::optional<int64_t>& v) { return v ? Value(static_cast<long long>(*v)) : Value(); }

int64_t int_of(const Value& m, const char* key) { return m.get_int(key, 0); }
}  // namespace

double unix_now() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

BotStats::BotStats(double start) : start_time(start) {}

double BotStats::uptime_seconds() const { return uptime_seconds(unix_now()); }
// The wall clock can be set back behind start_time; the uptime is then 0, not negative.
double BotStats::uptime_seconds(double now) const { return std::max(0.0, now - start_time); }

Value BotStats::to_dict() const { return to_dict(unix_now()); }

Value BotStats::to_dict(double now) const {
  // Rounded to tenths before both uses, so the number and the text agree: 59.96 gives 60.0 and "1d
  // 0son".
  double uptime = std::round(uptime_seconds(now) * 10.0) / 10.0;
  ValueMap m;
  m.set("start_time", start_time);
  m.set("attacks", static_cast<long long>(attacks));
  m.set("skips", static_cast<long long>(skips));
  m.set("errors", static_cast<long long>(errors));
  m.set("storage_full_stops", static_cast<long long>(storage_full_stops));
  m.set("buildings_upgraded", static_cast<long long>(buildings_upgraded));
  m.set("recoveries", static_cast<long long>(recoveries));
  m.set("adb_reconnects", static_cast<long long>(adb_reconnects));
  m.set("gold_seen_total", static_cast<long long>(gold_seen_total));
  m.set("elixir_seen_total", static_cast<long long>(elixir_seen_total));
  m.set("dark_seen_total", static_cast<long long>(dark_seen_total));
  m.set("last_attack_gold", optional_int(last_attack_gold));
  m.set("last_attack_elixir", optional_int(last_attack_elixir));
  m.set("last_attack_dark", optional_int(last_attack_dark));
  m.set("uptime_seconds", uptime);
  m.set("uptime_human", format_uptime(uptime));
  return Value(std::move(m));
}

// Inside the class a bare to_json would find this member, so the free function needs its full
// name.
std::string BotStats::to_json(double now) const { return ::sarvik::to_json(to_dict(now)).dump(2); }

// An exception while creating the folder, building the text or writing ends as a debug line and
// false, so a failed save does not stop the caller.
bool BotStats::save_json(const std::string& path) const {
  try {
    namespace fs = std::filesystem;
    fs::path target(path);
    if (target.has_parent_path()) fs::create_directories(target.parent_path());
    write_file_atomic(path, to_json(unix_now()) + "\n");
    return true;
  } catch (const std::exception& e) {
    stats_log.debug("Statistika saqlanmadi (%s): %s", path, e.what());
    return false;
  }
}

std::string format_uptime(double seconds) {
  // NaN needs its own test: it is not below 0, and converting it to an integer is undefined.
  int64_t total = (std::isnan(seconds) || seconds < 0) ? 0 : static_cast<int64_t>(seconds);
  int64_t h = total / 3600;
  int64_t rest = total % 3600;
  int64_t m = rest / 60;
  int64_t s = rest % 60;
  // "s" marks hours, "d" minutes and "son" seconds. Leading zero units are left out, inner ones
  // stay: 3605 gives "1s 0d 5son".
  if (h > 0) return std::to_string(h) + "s " + std::to_string(m) + "d " + std::to_string(s) + "son";
  if (m > 0) return std::to_string(m) + "d " + std::to_string(s) + "son";
  return std::to_string(s) + "son";
}

std::string group_thousands(int64_t n) {
  // Negated as unsigned, because the magnitude of the smallest int64_t does not fit the signed
  // type.
  uint64_t magnitude = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  std::string digits = std::to_string(magnitude);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes where the digits left form whole groups of three: in 1234567 that is at i = 1
    // and i = 4, giving 1,234,567.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return n < 0 ? "-" + out : out;
}

// The first four lines are always there, with missing counts shown as 0; the others appear only
// for a count that is not zero.
std::string format_summary(const Value& m) {
  std::string out;
  auto line = [&](const std::string& s) {
    if (!out.empty()) out += "\n";
    out += s;
  };
  line("Ishlash vaqti: " + m.get_string("uptime_human", "0son"));
  line("Hujumlar: " + std::to_string(int_of(m, "attacks")) +
       "  |  O'tkazilgan bazalar: " + std::to_string(int_of(m, "skips")));
  line("Ko'rilgan oltin (jami, taxminiy): " + group_thousands(int_of(m, "gold_seen_total")));
  line("Ko'rilgan eliksir (jami, taxminiy): " + group_thousands(int_of(m, "elixir_seen_total")));
  if (int64_t d = int_of(m, "dark_seen_total")) line("Ko'rilgan qora eliksir (jami, taxminiy): " + group_thousands(d));
  if (int64_t n = int_of(m, "buildings_upgraded")) line("Bino ko'tarildi: " + std::to_string(n));
  if (int64_t n = int_of(m, "storage_full_stops")) line("Idish to'lib to'xtagan: " + std::to_string(n) + " marta");
  if (int64_t n = int_of(m, "recoveries")) line("Watchdog tiklanishlari: " + std::to_string(n));
  if (int64_t n = int_of(m, "adb_reconnects")) line("ADB qayta ulanishlari: " + std::to_string(n));
  if (int64_t n = int_of(m, "errors")) line("Xatoliklar: " + std::to_string(n));
  return out;
}

std::string format_summary(const BotStats& stats) { return format_summary(stats.to_dict()); }

}  // namespace sarvik
