// Army readiness from the "X/Y" counters of the army screens, with the unreadable-streak rule.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sarvik::army {

inline constexpr std::string_view ARMY_OCR_UNKNOWN_REASON = "o'qib bo'lmadi — tayyor deb hisoblandi";
inline const std::vector<std::string> TRAINING_MARKERS = {"трениров", "training", "обучение", "tayyorla"};

// One "X/Y" counter as read by OCR; either part may be unread.
struct ArmyCount {
  std::optional<int64_t> current;
  std::optional<int64_t> total;
};

// Both whole, 0 < total <= max_total, 0 <= current <= 1.25 x total.
bool counts_are_sane(std::optional<int64_t> current, std::optional<int64_t> total, int64_t max_total = 10000);
// min(1, current / total); absent when either is unread, total <= 0 or current < 0.
std::optional<double> fill_ratio(std::optional<int64_t> current, std::optional<int64_t> total);

struct ArmyVerdict {
  bool ready = true;
  std::string reason;
  std::optional<double> troop_ratio;
  std::optional<double> spell_ratio;
};

// `ratio` absent means 1.0; `spell_ratio` absent means `ratio`.
ArmyVerdict decide_army_ready(std::optional<ArmyCount> troops = std::nullopt,
                              std::optional<ArmyCount> spells = std::nullopt,
                              std::optional<double> ratio = 1.0, std::optional<double> spell_ratio = std::nullopt,
                              bool require_spells = false, bool training_active = false,
                              bool unknown_is_ready = true);

// A run of `warn_after` (at least 1) unreadable verdicts, this one included, is not ready.
ArmyVerdict apply_ocr_failure_streak(const ArmyVerdict& verdict, int64_t consecutive_fails, int64_t warn_after = 3);

// Streak bookkeeping of the gate: +1 for an unreadable verdict, else back to 0.
int64_t next_ocr_unknown_streak(const ArmyVerdict& verdict, int64_t streak);

// True when the text (lower-cased, Cyrillic included) contains a training marker.
bool training_text_indicates_active(std::optional<std::string_view> text);

// "%.0f%%" of the ratio, or "?" (the ready log line).
std::string ratio_percent_text(std::optional<double> ratio);

}  // namespace sarvik::army
