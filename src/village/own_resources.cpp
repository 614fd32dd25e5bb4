/*
 * Judges from own gold and elixir readings whether the storages are full and what follows; it
 * reads no screen itself. At attack time evaluate_attack_storage gives a verdict and
 * storage_full_follow_up turns a full one into a switch or a stop. On a home visit
 * home_rotation_gate comes first, and decide_storage_rotation applies when it answers CHECK.
 * Nothing is remembered here between calls: the caller passes in the NoGainState and has to keep
 * the one in the verdict for the next check.
 */
#include "village/own_resources.h"
#include "app/settings.h"

#include <cmath>
#include <cstdlib>

#include "app/number_text.h"
#include "app/text_format.h"
#include "village/storage_messages.h"

namespace sarvik::village {

namespace {

// NaN fails both comparisons and so also gives the default. Zero must not pass, since every
// storage would then count as full.
double valid_ratio(double ratio) {
  return ratio > 0.0 && ratio <= 1.0 ? ratio : DEFAULT_STORAGE_FULL_RATIO;
}

Amount amount_at(const Value& config, std::string_view dotted) {
  const Value* v = config.find_path(dotted);
  if (!v) return std::nullopt;
  if (v->is_int()) return v->as_int();
  // Fractions are cut off, so 1000.9 becomes 1000. Infinity and NaN are kept out because
  // converting them to an integer is undefined.
  if (v->is_float() && std::isfinite(v->as_double())) return static_cast<int64_t>(v->as_double());
  return std::nullopt;
}

// All or nothing: unless the entry is a list of four finite numbers (x, y, width, height), the
// whole fallback is used, never a mix of both.
cv::Rect rect_at(const Value& config, std::string_view dotted, cv::Rect fallback) {
  const Value* v = config.find_path(dotted);
  if (!v || !v->is_list() || v->as_list().size() != 4) return fallback;
  int parts[4];
  for (int i = 0; i < 4; ++i) {
    const Value& p = v->as_list()[i];
    if (!p.is_number() || !std::isfinite(p.as_double())) return fallback;
    parts[i] = static_cast<int>(p.as_double());
  }
  return {parts[0], parts[1], parts[2], parts[3]};
}

}  // namespace

Amount sanitize_own_resource(Amount value, Amount capacity, double tolerance, double absolute_max) {
  if (!value || *value < 0) return std::nullopt;
  const double v = static_cast<double>(*value);
  if (std::isfinite(absolute_max) && absolute_max > 0 && v > absolute_max) return std::nullopt;
  const double cap = capacity ? static_cast<double>(*capacity) : 0.0;
  // A non-finite tolerance becomes 1.0, which makes the capacity itself the limit, while zero or
  // less switches the test off. With capacity 1000000 and tolerance 1.5, a reading of 1500000 is
  // kept and 1500001 is dropped.
  const double tol = std::isfinite(tolerance) ? tolerance : 1.0;
  if (cap > 0 && tol > 0 && v > cap * tol) return std::nullopt;
  return value;
}

std::optional<bool> storage_is_full(Amount current, Amount capacity, double ratio) {
  if (!current || !capacity || *capacity <= 0) return std::nullopt;
  // With capacity 1000000 and ratio 0.95 the storage is full from 950000 on, the limit included.
  return static_cast<double>(*current) >= static_cast<double>(*capacity) * valid_ratio(ratio);
}

std::optional<double> storage_fill_ratio(Amount current, Amount capacity) {
  if (!current || !capacity || *capacity <= 0 || *current < 0) return std::nullopt;
  return std::min(1.0, static_cast<double>(*current) / static_cast<double>(*capacity));
}

StorageRotationDecision decide_storage_rotation(Amount gold, Amount elixir, Amount gold_cap, Amount elixir_cap,
                                                double threshold, bool require_both) {
  StorageRotationDecision d;
  d.gold_ratio = storage_fill_ratio(gold, gold_cap);
  d.elixir_ratio = storage_fill_ratio(elixir, elixir_cap);
  const double t = valid_ratio(threshold);
  if (!d.gold_ratio && !d.elixir_ratio) {
    d.reason = "sig'im/miqdor noma'lum";
    return d;
  }
  if (require_both) {
    if (!d.gold_ratio || !d.elixir_ratio) {
      d.reason = "ikkala ombor ham o'qilmadi";
      return d;
    }
    // With threshold 0.95, gold at 0.97 and elixir unread, this mode has already returned not
    // full, while the other branch reports full on gold alone.
    d.full = *d.gold_ratio >= t && *d.elixir_ratio >= t;
  } else {
    d.full = (d.gold_ratio && *d.gold_ratio >= t) || (d.elixir_ratio && *d.elixir_ratio >= t);
  }
  d.reason = format("oltin=%s eliksir=%s (chegara %.0f%%)", format_percent_or_unknown(d.gold_ratio),
                    format_percent_or_unknown(d.elixir_ratio), t * 100.0);
  return d;
}

AttackStorageVerdict evaluate_attack_storage(const OwnResources& reading, Amount gold_capacity, Amount elixir_capacity,
                                             double storage_full_ratio, int64_t full_epsilon,
                                             const NoGainState& state) {
  AttackStorageVerdict v;
  // Copied first so that both early returns, numeric full and zero total, hand the no-gain state
  // back unchanged.
  v.state = state;
  const struct {
    const char* key;
    Amount value;
    Amount capacity;
  } numeric[] = {{"gold", reading.gold, gold_capacity}, {"elixir", reading.elixir, elixir_capacity}};
  for (const auto& n : numeric) {
    // The result is optional; comparing it with true lets an unknown storage pass as not full.
    // Gold stands first, so it is the one named when both are full.
    if (storage_is_full(n.value, n.capacity, storage_full_ratio) == true) {
      v.full = true;
      v.numeric = true;
      v.full_key = n.key;
      v.full_value = *n.value;
      v.full_capacity = *n.capacity;
      return v;
    }
  }
  const int64_t total = reading.gold.value_or(0) + reading.elixir.value_or(0);
  if (total <= 0) return v;
  v.no_gain_checked = true;
  // With full_epsilon 5000, totals of 800000, 803000 and 801000 give counts 0, 1 and 2, so the
  // third check is the first that can report full. A larger move in either direction, such as a
  // loss, resets the count.
  if (state.prev_total && std::llabs(total - *state.prev_total) <= full_epsilon) {
    v.state.count = state.count + 1;
  } else {
    v.state.count = 0;
  }
  // Each total is compared with the one just before it, not with the start of the streak, so many
  // small steps still count as no gain.
  v.state.prev_total = total;
  v.full = v.state.count >= 2;
  return v;
}

HomeRotationGate home_rotation_gate(bool switch_pending, bool account_rotation_enabled, bool switch_on_full,
                                    bool has_capacity) {
  // A pending switch is settled first: it needs neither a capacity nor switch-on-full, only
  // rotation itself.
  if (switch_pending) return account_rotation_enabled ? HomeRotationGate::SWITCH_NOW : HomeRotationGate::NO;
  if (!account_rotation_enabled || !switch_on_full) return HomeRotationGate::NO;
  if (!has_capacity) return HomeRotationGate::NO_CAPACITY;
  return HomeRotationGate::CHECK;
}

// Exactly one of `switch_pending` and `stop` is set, so a full storage leads either to another
// account or to a halt.
StorageFullFollowUp storage_full_follow_up(bool numeric, bool rotation_on_full) {
  StorageFullFollowUp f;
  f.label = std::string(numeric ? storage_text::LABEL_NUMERIC : storage_text::LABEL_NO_GAIN);
  f.switch_pending = rotation_on_full;
  f.stop = !rotation_on_full;
  f.status = std::string(rotation_on_full ? storage_text::STATUS_SWITCHING : storage_text::STATUS_STOPPED);
  f.message = format(rotation_on_full ? storage_text::NOTIFY_SWITCHING : storage_text::NOTIFY_STOPPED, f.label);
  return f;
}

std::string with_summary(std::string_view head, std::string_view summary) {
  std::string out(head);
  out += "\n\n";
  out += summary;
  return out;
}

OwnResourceSettings OwnResourceSettings::from_config(const Value& config) {
  OwnResourceSettings s;
  s.stop_when_full = config.get_bool("attack_control.stop_when_full", true);
  s.full_epsilon = read_int_setting(config, "attack_control.full_epsilon", 5000, 0);
  s.storage_full_ratio = read_number_setting(config, "attack_control.storage_full_ratio", DEFAULT_STORAGE_FULL_RATIO, 0.0, 1.0);
  s.gold_capacity = amount_at(config, "attack_control.gold_capacity");
  s.elixir_capacity = amount_at(config, "attack_control.elixir_capacity");
  s.own_gold_roi = rect_at(config, "attack_control.own_gold_roi", s.own_gold_roi);
  s.own_elixir_roi = rect_at(config, "attack_control.own_elixir_roi", s.own_elixir_roi);
  s.own_dark_roi = rect_at(config, "attack_control.own_dark_roi", s.own_dark_roi);
  s.account_switch_enabled = config.get_bool("account_switch.enabled", false);
  s.switch_on_full = config.get_bool("account_switch.switch_after.storage_full", true);
  const Value* rot = config.find_path("account_switch.switch_after.storage_full_ratio");
  // A missing, non-numeric or zero entry takes the attack-time ratio. Other values pass unchecked
  // here; 1.2, for instance, is replaced by 0.95 once decide_storage_rotation gets it, not by the
  // attack-time ratio.
  s.rotation_full_ratio = rot && rot->is_number() && rot->as_double() != 0 ? rot->as_double() : s.storage_full_ratio;
  s.require_both = config.get_bool("account_switch.switch_after.require_both", false);
  return s;
}

}  // namespace sarvik::village
