// Counters of one bot run, their map form, the summary text and the statistics file.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "app/value.h"

namespace sarvik {

class BotStats {
 public:
  // start_time = now (inline, so handler units can use the record without this library)
  BotStats()
      : start_time(std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count()) {}
  explicit BotStats(double start_time);

  double start_time = 0.0;
  int64_t attacks = 0;
  int64_t skips = 0;
  int64_t errors = 0;
  int64_t storage_full_stops = 0;
  int64_t buildings_upgraded = 0;
  int64_t recoveries = 0;
  int64_t adb_reconnects = 0;
  int64_t gold_seen_total = 0;
  int64_t elixir_seen_total = 0;
  int64_t dark_seen_total = 0;
  std::optional<int64_t> last_attack_gold;
  std::optional<int64_t> last_attack_elixir;
  std::optional<int64_t> last_attack_dark;

  double uptime_seconds() const;
  double uptime_seconds(double now) const;

  // attacks + 1; each read value that is not 0 adds to its total and becomes the last one.
  void record_attack_loot(std::optional<int64_t> gold, std::optional<int64_t> elixir, std::optional<int64_t> dark) {
    ++attacks;
    add_loot(gold, gold_seen_total, last_attack_gold);
    add_loot(elixir, elixir_seen_total, last_attack_elixir);
    add_loot(dark, dark_seen_total, last_attack_dark);
  }
  void record_skip() { ++skips; }
  void record_error() { ++errors; }
  void record_storage_full() { ++storage_full_stops; }
  void record_upgrade() { ++buildings_upgraded; }
  void record_recovery() { ++recoveries; }
  void record_adb_reconnect() { ++adb_reconnects; }

  // Fields in order, then uptime_seconds (one decimal) and uptime_human.
  Value to_dict() const;
  Value to_dict(double now) const;
  std::string to_json(double now) const;

  // Writes the statistics file atomically, creating its folders; never throws.
  bool save_json(const std::string& path) const;

 private:
  static void add_loot(std::optional<int64_t> v, int64_t& total, std::optional<int64_t>& last) {
    if (!v || *v == 0) return;
    total += *v;
    last = *v;
  }
};

// "1s 2d 5son", "2d 5son", "59son".
std::string format_uptime(double seconds);

// The short Uzbek summary carried by Telegram messages.
std::string format_summary(const BotStats& stats);
std::string format_summary(const Value& stats_map);

// 1234567 -> "1,234,567".
std::string group_thousands(int64_t n);

double unix_now();

}  // namespace sarvik
