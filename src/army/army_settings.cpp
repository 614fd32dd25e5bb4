/*
 * Turns the dotted-key configuration into typed settings, judges one army check, and merges the
 * chosen composition into the configuration. The from_config readers go through small helpers that
 * treat a missing or wrongly typed value as absent, so defaults are decided in one place per
 * setting. army_gate_step keeps no state: the caller passes the unreadable streak in and must
 * store the one it returns. apply_army_comp resolves the name, then the level, then scales, and
 * merges last.
 */
#include "army/army_settings.h"
#include "app/bot_log.h"
#include "app/settings.h"

#include <cmath>

#include "army/comp_files.h"
#include "army/comp_rotation.h"

namespace sarvik::army {

namespace {


const Value NULL_VALUE;

// The returned reference points into `config`, or to NULL_VALUE when the path is missing, so
// callers can test its type without a null check but must not outlive `config`.
const Value& at(const Value& config, std::string_view dotted) {
  const Value* v = config.find_path(dotted);
  return v ? *v : NULL_VALUE;
}

// Fractions are cut toward zero, so 11.9 reads as 11. Text must be digits alone: "15" gives 15,
// while "TH15", "-3" and " 15" are absent.
std::optional<int64_t> level_of(const Value& v) {
  if (v.is_int()) return v.as_int();
  if (v.is_float() && std::isfinite(v.as_double())) return static_cast<int64_t>(v.as_double());
  if (v.is_string()) {
    const std::string& s = v.as_string();
    // At most nine digits are let through, which keeps std::stoll inside its range and so from
    // throwing.
    if (!s.empty() && s.size() < 10 && s.find_first_not_of("0123456789") == std::string::npos) return std::stoll(s);
  }
  return std::nullopt;
}

std::optional<double> number_of(const Value& v) {
  if (v.is_number()) return v.as_double();
  return std::nullopt;
}

std::string settings_join(const std::vector<std::string>& items, const char* sep) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) out += (i ? sep : "") + items[i];
  return out;
}

}  // namespace

// A configured value that is true but unreadable, such as "TH15", does not stop the search; the
// snapshot is tried next. A snapshot level of 0 counts as unknown.
ThLevel resolve_army_th_level(const Value& configured_th, std::optional<int64_t> snapshot_th) {
  if (truthy(configured_th)) {
    if (auto level = level_of(configured_th)) return {level, "config"};
  }
  if (snapshot_th && *snapshot_th != 0) return {snapshot_th, "snapshot"};
  return {std::nullopt, "noma'lum"};
}

ArmyCompSettings ArmyCompSettings::from_config(const Value& config) {
  ArmyCompSettings s;
  s.enabled = config.get_bool("army_comp.enabled", false);
  s.name = config.get_string("army_comp.name", "");
  // Kept raw because resolve_army_th_level must still tell an unset level from one it can read.
  s.th_level = at(config, "army_comp.th_level");
  s.train_before_attack = config.get_bool("army_comp.train_before_attack", false);
  s.scale_to_capacity = config.get_bool("army_comp.scale_to_capacity", true);
  return s;
}

RotationSettings RotationSettings::from_config(const Value& config) {
  RotationSettings s;
  s.enabled = config.get_bool("army_comp.rotation.enabled", false) && config.get_bool("army_comp.enabled", false);
  const Value* every = config.find_path("army_comp.rotation.every_attacks");
  if (every) {
    // A missing key leaves the default of 1. A present one is cut to a whole number, 2.7 to 2, and
    // any other type, quoted digits included, becomes 0.
    s.every = every->is_int() ? every->as_int()
              : every->is_float() && std::isfinite(every->as_double()) ? static_cast<int64_t>(every->as_double())
                                                                       : 0;
  }
  s.mode = config.get_string("army_comp.rotation.mode", "round_robin");
  if (s.mode.empty()) s.mode = "round_robin";
  s.seed = rotation_seed(at(config, "army_comp.rotation.seed"));
  const Value& names = at(config, "army_comp.rotation.names");
  if (names.is_list()) {
    for (const Value& n : names.as_list()) {
      if (n.is_string()) s.names.push_back(n.as_string());
    }
  }
  const Value& rot_th = at(config, "army_comp.rotation.th_level");
  // Only null falls back to the composition's level; an explicit 0 is kept as the rotation's own
  // value.
  s.th_level = rot_th.is_null() ? at(config, "army_comp.th_level") : rot_th;
  s.scale = config.get_bool("army_comp.scale_to_capacity", true);
  return s;
}

std::optional<cv::Rect> rect_from_list(const Value* list) {
  if (!list || !list->is_list() || list->as_list().size() != 4) return std::nullopt;
  int parts[4];
  for (int i = 0; i < 4; ++i) {
    const Value& v = list->as_list()[i];
    if (!v.is_number() || !std::isfinite(v.as_double())) return std::nullopt;
    // Fractions are dropped, so [10.9, 20, 300, 40] becomes x 10, y 20, width 300, height 40.
    parts[i] = static_cast<int>(v.as_double());
  }
  return cv::Rect(parts[0], parts[1], parts[2], parts[3]);
}

ArmyGateSettings ArmyGateSettings::from_config(const Value& config) {
  ArmyGateSettings s;
  s.skip_army_check = config.get_bool("attack_control.skip_army_check", true);
  std::optional<double> ratio = number_of(at(config, "troops.army_ready_ratio"));
  // The top-level key is consulted only when the one under `troops` is not a number; a 0 there is
  // a number and is kept.
  if (!ratio) ratio = number_of(at(config, "army_ready_ratio"));
  s.army_ready_ratio = ratio.value_or(1.0);
  const std::optional<double> spell = number_of(at(config, "attack_control.spell_ready_ratio"));
  // Unlike the troop ratio, a spell ratio of 0 is taken as not set and becomes 1.0.
  s.spell_ready_ratio = spell && *spell != 0 ? *spell : 1.0;
  s.require_spells = config.get_bool("attack_control.require_spells", false);
  const std::optional<int64_t> warn = level_of(at(config, "attack_control.army_ocr_fail_warn_after"));
  s.army_ocr_fail_warn_after = warn && *warn > 0 ? *warn : 3;
  s.army_check_interval = read_number_setting(config, "bot.army_check_interval", 60, 0.0);
  s.army_count_fallback = rect_from_list(config.find_path("ocr_regions.army_count"));
  s.spell_count_fallback = rect_from_list(config.find_path("ocr_regions.spell_count"));
  s.army_training_fallback = rect_from_list(config.find_path("ocr_regions.army_training"));
  return s;
}

ArmyGateStep army_gate_step(std::optional<ArmyCount> troops, std::optional<ArmyCount> spells, bool training_active,
                            bool ocr_attempted, const ArmyGateSettings& settings, int64_t streak) {
  ArmyGateStep step;
  // Unreadable counts pass as ready at this stage; only the streak below can turn them down.
  step.verdict = decide_army_ready(troops, spells, settings.army_ready_ratio, settings.spell_ready_ratio,
                                   settings.require_spells, training_active, true);
  step.streak = streak;
  // A check without an OCR attempt says nothing about readability, so the streak neither grows nor
  // resets.
  if (!ocr_attempted) return step;
  // The streak must be advanced from the first verdict, before the failure rule replaces it. With
  // a limit of 3 and a streak of 2, one more unreadable verdict makes 3, and the army is then not
  // ready.
  step.streak = next_ocr_unknown_streak(step.verdict, streak);
  const ArmyVerdict after = apply_ocr_failure_streak(step.verdict, step.streak, settings.army_ocr_fail_warn_after);
  step.streak_warning = after.ready != step.verdict.ready;
  step.verdict = after;
  return step;
}

AppliedComp apply_army_comp(const Value& config, std::optional<int64_t> snapshot_th, const CompTable* table) {
  // Starting from a copy of the input means each early return below hands back the configuration
  // unchanged and no composition.
  AppliedComp out{config, std::nullopt};
  const ArmyCompSettings settings = ArmyCompSettings::from_config(config);
  if (!settings.enabled || !normalize_comp_name(settings.name)) return out;

  std::optional<Composition> comp;
  // Loading and resolving share one try block, so a failure in either costs the composition but
  // not the start-up.
  try {
    const CompTable loaded = table ? *table : load_comps();
    comp = resolve_comp(settings.name, &loaded);
  } catch (const std::exception& e) {
    bot_log.warning("Armiya sostavi yuklanmadi (%s) — o'tkazib yuborildi: %s", settings.name, e.what());
    return out;
  }
  if (!comp) {
    bot_log.warning("Noma'lum armiya sostavi: '%s' (mavjud: %s) — o'tkazildi", settings.name,
                    settings_join(available_comps(), ", "));
    return out;
  }

  const ThLevel th = resolve_army_th_level(settings.th_level, snapshot_th);
  if (th.level) {
    bot_log.info("Armiya sostavi TH: %d (manba: %s)", *th.level, th.source);
  } else {
    bot_log.warning(
        "Armiya sostavi TH noma'lum (config `army_comp.th_level` YO'Q va baza-skaner snapshoti ham yo'q/TH bermadi) "
        "— sig'imga moslash o'tkazib yuboriladi.");
  }
  if (th.level && settings.scale_to_capacity) {
    // A level without a known capacity leaves the composition at its written size.
    if (const std::optional<int64_t> capacity = camp_capacity(th.level)) {
      // The key is saved across scaling and put back, so the active composition keeps its identity
      // whatever the scaled result holds.
      const std::string key = comp->key;
      comp = scale_comp_to_capacity(*comp, capacity);
      comp->key = key;
    }
  }
  const SlotCounts slots = comp_slot_counts(*comp);
  bot_log.info("Armiya sostavi: %s — %d voin / %d qamal / %d geroy / %d spell kartasi",
               comp->label.empty() ? settings.name : comp->label, slots.troop, slots.siege, slots.hero, slots.spell);
  // The merge reads `comp` through a pointer, so it has to come before the move below.
  out.config = merge_comp_into_config(config, &*comp);
  out.comp = std::move(comp);
  return out;
}

}  // namespace sarvik::army
