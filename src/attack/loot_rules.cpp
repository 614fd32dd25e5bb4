/*
 * Decides whether a scouted base is worth attacking and which step follows. evaluate_scouted_loot
 * first drops readings outside their sanity caps, then passes what is left to
 * evaluate_loot_decision, so an implausible number is treated like an unread one. The thresholds,
 * caps and match word come from LootSettings::from_config. The decision functions depend only on
 * their arguments and keep no state between calls.
 */
#include "attack/loot_rules.h"
#include "app/settings.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace sarvik::attack {

namespace {

std::string loot_lower(std::string_view text) {
  std::string out(text);
  // The unsigned char parameter matters: std::tolower is undefined for negative char values, which
  // bytes outside ASCII can be.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

}  // namespace

std::string_view loot_decision_value(LootDecision decision) {
  return decision == LootDecision::ATTACK ? "attack" : "skip";
}

std::string normalize_loot_match(std::string_view match) {
  std::string word = loot_lower(match);
  return word == "and" ? "and" : "or";
}

// With thresholds of 200000 each, 250000 gold and 100000 elixir attack under "or" and skip under
// "and". If just one of the two is unread it counts as 0, which still meets a threshold of 0.
LootDecision evaluate_loot_decision(LootReading gold, LootReading elixir, LootReading dark,
                                    const LootThreshold& threshold, bool dark_enabled,
                                    std::string_view match) {
  const bool and_mode = normalize_loot_match(match) == "and";
  // An unreadable scout screen is attacked rather than skipped.
  if (!gold && !elixir) return LootDecision::ATTACK;

  bool met[3];
  int count = 0;
  met[count++] = gold.value_or(0) >= threshold.gold;
  met[count++] = elixir.value_or(0) >= threshold.elixir;
  // An unread dark value takes the neutral result for the mode, true under "and" and false under
  // "or", so gold and elixir alone settle the verdict.
  if (dark_enabled) met[count++] = dark ? *dark >= threshold.dark_elixir : and_mode;

  // Only the first count entries are scanned, because the third slot is uninitialised when dark
  // elixir is disabled.
  const bool all = std::all_of(met, met + count, [](bool b) { return b; });
  const bool any = std::any_of(met, met + count, [](bool b) { return b; });
  return (and_mode ? all : any) ? LootDecision::ATTACK : LootDecision::SKIP;
}

LootReading sanitize_loot_reading(LootReading value, std::optional<int64_t> max_reasonable) {
  if (!value) return std::nullopt;
  // This test precedes the range check, so with the cap off even a negative reading passes
  // through.
  if (!max_reasonable || *max_reasonable <= 0) return value;
  if (*value < 0 || *value > *max_reasonable) return std::nullopt;
  return value;
}

std::string_view next_step_word(NextStep step) {
  switch (step) {
    case NextStep::NEXT: return "next";
    case NextStep::FINISH: return "finish";
    case NextStep::HOME: return "home";
  }
  return "home";
}

// A visible next button wins even while a battle is in progress.
NextStep decide_next_or_finish(bool next_visible, bool battle_in_progress) {
  if (next_visible) return NextStep::NEXT;
  return battle_in_progress ? NextStep::FINISH : NextStep::HOME;
}

// With 4 retries, attempts_done from 0 to 3 waits and 4 gives up; with 0 retries a transition
// frame is used at once as unreliable.
ScoutFrameStep decide_scout_frame(bool frame_is_transition, int attempts_done, int retries) {
  if (!frame_is_transition) return ScoutFrameStep::USE;
  return attempts_done < retries ? ScoutFrameStep::WAIT : ScoutFrameStep::USE_UNRELIABLE;
}

LootEvaluation evaluate_scouted_loot(LootReading raw_gold, LootReading raw_elixir, LootReading raw_dark,
                                     const LootSettings& settings) {
  LootEvaluation e;
  e.gold = sanitize_loot_reading(raw_gold, settings.max_reasonable_gold);
  e.elixir = sanitize_loot_reading(raw_elixir, settings.max_reasonable_elixir);
  // Rejected means that a value was read and then dropped by its cap; a reading that was absent
  // from the start does not set the flag.
  e.gold_rejected = raw_gold && !e.gold;
  e.elixir_rejected = raw_elixir && !e.elixir;
  if (settings.dark_elixir_enabled) {
    e.dark = sanitize_loot_reading(raw_dark, settings.max_reasonable_dark);
    e.dark_rejected = raw_dark && !e.dark;
  }
  // Uses the same condition as the early return in evaluate_loot_decision, on the capped values.
  // Gold and elixir that were both rejected therefore also lead to an attack, whatever dark elixir
  // shows.
  e.unread_fallback = !e.gold && !e.elixir;
  e.decision = evaluate_loot_decision(e.gold, e.elixir, e.dark, settings.threshold, settings.dark_elixir_enabled,
                                      settings.loot_match);
  return e;
}

std::optional<int64_t> read_loot_cap(const Value& config, std::string_view dotted, int64_t fallback) {
  const Value* v = config.find_path(dotted);
  if (!v) return fallback;
  if (v->is_int()) {
    if (v->as_int() <= 0) return std::nullopt;
    return v->as_int();
  }
  // The finite check keeps NaN and infinity away from the integer cast. A fraction such as 0.5
  // truncates to 0, which sanitize_loot_reading treats as no cap.
  if (v->is_float() && std::isfinite(v->as_double())) {
    if (v->as_double() <= 0) return std::nullopt;
    return static_cast<int64_t>(v->as_double());
  }
  return std::nullopt;
}

LootSettings LootSettings::from_config(const Value& config) {
  LootSettings s;
  const Value* threshold = config.find("loot_threshold");
  // Without a map the built-in thresholds of LootSettings stay; with one, all three are replaced
  // together.
  if (threshold && threshold->is_map()) {
    s.threshold.gold = read_int_setting(config, "loot_threshold.gold", 0, 0);
    s.threshold.elixir = read_int_setting(config, "loot_threshold.elixir", 0, 0);
    s.threshold.dark_elixir = read_int_setting(config, "loot_threshold.dark_elixir", 0, 0);
  }
  // An unknown word is stored as it is, since evaluate_loot_decision normalizes it on use.
  s.loot_match = loot_lower(config.get_string("loot_match", "or"));
  if (s.loot_match.empty()) s.loot_match = "or";
  s.dark_elixir_enabled = config.get_bool("dark_elixir_enabled", true);
  s.max_reasonable_gold = read_loot_cap(config, "attack_control.max_reasonable_gold", LOOT_SANITY_DEFAULT_GOLD);
  s.max_reasonable_elixir =
      read_loot_cap(config, "attack_control.max_reasonable_elixir", LOOT_SANITY_DEFAULT_ELIXIR);
  s.max_reasonable_dark = read_loot_cap(config, "attack_control.max_reasonable_dark", LOOT_SANITY_DEFAULT_DARK);
  s.scout_wait_retries = static_cast<int>(std::max<int64_t>(0, read_int_setting(config, "attack_control.scout_wait_retries", 4, kIntMin, kIntMax)));
  s.next_delay = read_number_setting(config, "bot.next_delay", 2.5, 0.0, 3600);
  return s;
}

}  // namespace sarvik::attack
