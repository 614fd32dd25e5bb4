// Own gold, elixir and dark elixir: plausibility of the readings and when the storages are full.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <opencv2/core/types.hpp>

#include "app/value.h"

namespace sarvik::village {

inline constexpr int64_t OWN_RESOURCE_ABSOLUTE_MAX = 100000000;
inline constexpr double OWN_RESOURCE_CAPACITY_TOLERANCE = 1.5;
inline constexpr double DEFAULT_STORAGE_FULL_RATIO = 0.95;

using Amount = std::optional<int64_t>;  // absent = not read

struct OwnResources {
  Amount gold;
  Amount elixir;
  Amount dark;
};

// Negative, above absolute_max or above capacity x tolerance -> absent. A zero or absent
// capacity (or tolerance) skips the capacity test; absolute_max <= 0 skips that one.
Amount sanitize_own_resource(Amount value, Amount capacity = std::nullopt,
                             double tolerance = OWN_RESOURCE_CAPACITY_TOLERANCE,
                             double absolute_max = static_cast<double>(OWN_RESOURCE_ABSOLUTE_MAX));

// Absent when the reading or capacity is unknown or the capacity is <= 0. A ratio outside
// (0, 1] is replaced by 0.95.
std::optional<bool> storage_is_full(Amount current, Amount capacity, double ratio = DEFAULT_STORAGE_FULL_RATIO);

// min(1, current / capacity); absent when unknown, capacity <= 0 or current < 0.
std::optional<double> storage_fill_ratio(Amount current, Amount capacity);

struct StorageRotationDecision {
  bool full = false;
  std::optional<double> gold_ratio;
  std::optional<double> elixir_ratio;
  std::string reason;
};
StorageRotationDecision decide_storage_rotation(Amount gold, Amount elixir, Amount gold_cap, Amount elixir_cap,
                                                double threshold = DEFAULT_STORAGE_FULL_RATIO,
                                                bool require_both = false);

// Two successive attack-time checks whose gold + elixir moved by at most full_epsilon.
struct NoGainState {
  std::optional<int64_t> prev_total;
  int64_t count = 0;
};

struct AttackStorageVerdict {
  bool full = false;
  bool numeric = false;          // the numeric rule decided (else the no-gain rule, when full)
  std::string full_key;          // "gold" or "elixir" for the numeric rule
  int64_t full_value = 0;
  int64_t full_capacity = 0;
  bool no_gain_checked = false;  // false when the total was 0 (both unread): state untouched
  NoGainState state;             // the no-gain state after this check
};
// The attack-time check on one reading: numeric rule for gold then elixir, then the
// no-gain rule (unread counts 0; a zero total leaves the state as it was).
AttackStorageVerdict evaluate_attack_storage(const OwnResources& reading, Amount gold_capacity, Amount elixir_capacity,
                                             double storage_full_ratio, int64_t full_epsilon,
                                             const NoGainState& state);

// What the home visit does about rotation on full storage, before reading anything.
enum class HomeRotationGate {
  SWITCH_NOW,  // a switch is already pending and rotation is on
  NO,          // pending without rotation, rotation off or switch-on-full off
  NO_CAPACITY, // warn once: no capacity configured, nothing to compute
  CHECK,       // read own resources and decide_storage_rotation
};
HomeRotationGate home_rotation_gate(bool switch_pending, bool account_rotation_enabled, bool switch_on_full,
                                    bool has_capacity);

// What follows an attack-time full verdict.
struct StorageFullFollowUp {
  std::string label;    // "raqamli" / "o'smaslik"
  bool switch_pending;  // rotation on full storage: mark the switch, do not stop
  bool stop;
  std::string status;
  std::string message;  // the notification's first line; the session summary follows after an empty line
};
StorageFullFollowUp storage_full_follow_up(bool numeric, bool rotation_on_full);

// Notification text: head, an empty line, the session summary.
std::string with_summary(std::string_view head, std::string_view summary);

struct OwnResourceSettings {
  bool stop_when_full = true;
  int64_t full_epsilon = 5000;
  double storage_full_ratio = DEFAULT_STORAGE_FULL_RATIO;
  Amount gold_capacity;
  Amount elixir_capacity;
  cv::Rect own_gold_roi{1348, 26, 185, 36};
  cv::Rect own_elixir_roi{1348, 80, 185, 36};
  cv::Rect own_dark_roi{1372, 132, 160, 36};
  bool account_switch_enabled = false;
  bool switch_on_full = true;
  double rotation_full_ratio = DEFAULT_STORAGE_FULL_RATIO;  // switch_after.storage_full_ratio or the above
  bool require_both = false;

  bool rotation_on_full() const { return account_switch_enabled && switch_on_full; }
  bool has_capacity() const { return gold_capacity.has_value() || elixir_capacity.has_value(); }
  static OwnResourceSettings from_config(const Value& config);
};

}  // namespace sarvik::village
