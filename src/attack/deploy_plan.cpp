/*
 * Turns the configuration into a DeploySettings value, then answers the deploy's questions as
 * functions of their arguments alone: which phase a word means, how rounds are split over waves,
 * where to drop and which targets to tap. from_config reads counts through two integer helpers
 * that clamp low values, and the later functions clamp their own inputs again, so they also hold
 * for callers that bypass it. Nothing here keeps state or touches the device.
 */
#include "attack/deploy_plan.h"
#include "app/settings.h"

#include <algorithm>
#include <cctype>

namespace sarvik::attack {
namespace {

std::string plan_lower(std::string s) {
  // The cast to unsigned char matters: std::tolower is undefined for negative values, which a
  // plain char can hold for non-ASCII bytes.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Whole-number key: floats truncated, a null counts as 0 where allowed, then floored.
int whole_key(const Value& config, std::string_view path, int fallback, int floor_at, bool null_is_zero) {
  // A value of another type, such as text, keeps the fallback, and so does a null where
  // null_is_zero is false: troop_rounds set to null stays 3.
  const Value* v = config.find_path(path);
  int value = fallback;
  if (v && v->is_null() && null_is_zero) {
    value = 0;
  } else if (v && v->is_number()) {
    value = static_cast<int>(read_int_setting(config, path, fallback, kIntMin, kIntMax));
  }
  return std::max(floor_at, value);
}

// Keys where 0 or absent mean the fallback.
int whole_key_zero_default(const Value& config, std::string_view path, int fallback) {
  // Zero is tested before the floor is applied, so with fallback 3 a configured 0 gives 3 while -4
  // gives 1.
  const int v = static_cast<int>(read_int_setting(config, path, 0, kIntMin, kIntMax));
  return v == 0 ? fallback : std::max(1, v);
}

}  // namespace

std::optional<std::string> hero_template_for(const std::string& hero) {
  for (const auto& h : HERO_TEMPLATES) {
    if (hero == h.hero) return std::string(h.templ);
  }
  return std::nullopt;
}

std::string troop_card_template(const std::string& primary) {
  if (primary == "valkyrie") return "valkyrie_card";
  return "super_goblin_card";
}

std::vector<std::string> target_templates(bool dark_elixir_enabled) {
  // The order is a priority: plan_target_taps keeps the first hits up to its cap, so when hits
  // arrive in this order collectors crowd out storages.
  std::vector<std::string> t = {"gold_collector", "elixir_collector"};
  if (dark_elixir_enabled) t.push_back("dark_elixir_drill");
  t.push_back("gold_storage");
  t.push_back("elixir_storage");
  return t;
}

DeploySettings DeploySettings::from_config(const Value& c) {
  DeploySettings s;
  s.use_full_army = c.get_bool("troops.use_full_army", true);
  s.primary = c.get_string("troops.primary", "super_goblin");
  if (const Value* h = c.find_path("troops.heroes"); h && h->is_list()) {
    for (const auto& v : h->as_list()) {
      if (v.is_string()) s.heroes.push_back(v.as_string());
    }
  }
  s.hero_enabled = c.get_bool("troops.hero_enabled", false);
  s.deploy_mode = c.get_string("deploy_mode", "auto");
  s.target_confidence = read_number_setting(c, "target_confidence", 0.75, 0.0, 1.0);
  s.dark_elixir_enabled = c.get_bool("dark_elixir_enabled", true);

  s.send_hero = c.get_bool("deploy.send_hero", true);
  s.send_siege = c.get_bool("deploy.send_siege", false);
  s.siege_count = whole_key(c, "deploy.siege_count", 0, 0, true);
  // A number is the user's own count of spell cards; "auto" (and null, absent or any text)
  // leaves it to the bar reading.
  if (const Value* v = c.find_path("deploy.spell_count"); v && v->is_number())
    s.spell_count = whole_key(c, "deploy.spell_count", 0, 0, true);
  const double hc = read_number_setting(c, "deploy.hero_confidence", 0.0, 0.0, 1.0);
  // Zero serves as the "not set" mark, so a threshold of exactly 0 cannot be configured.
  s.hero_confidence = hc == 0.0 ? 0.7 : hc;
  s.troop_rounds = whole_key(c, "deploy.troop_rounds", 3, 1, false);
  s.spell_rounds = whole_key(c, "deploy.spell_rounds", 2, 1, false);
  s.spread_rounds = whole_key(c, "deploy.spread_rounds", 3, 1, false);
  s.early_exit_check = c.get_bool("deploy.early_exit_check", true);
  s.min_targets = whole_key(c, "deploy.min_targets", 3, 1, false);
  s.comp_hero_crosscheck = c.get_bool("deploy.comp_hero_crosscheck", true);
  // A usable list replaces the default order as a whole: a phase left out is not added back, and
  // unknown words stay until deploy_phase rejects them. A list without strings keeps the default.
  if (const Value* o = c.find_path("deploy.deploy_order"); o && o->is_list()) {
    std::vector<std::string> order;
    for (const auto& v : o->as_list()) {
      if (v.is_string()) order.push_back(plan_lower(v.as_string()));
    }
    if (!order.empty()) s.deploy_order = order;
  }
  if (const Value* b = c.find_path("deploy.bar_order")) s.bar_order = normalize_bar_order(*b);
  s.hero_count = whole_key(c, "deploy.hero_count", 0, 0, true);
  s.troop_waves = whole_key_zero_default(c, "deploy.troop_waves", 3);
  s.heroes_together = c.get_bool("deploy.heroes_together", true);
  s.hero_ability = c.get_bool("deploy.hero_ability", true);
  s.troop_count_ocr = c.get_bool("deploy.troop_count_ocr", true);
  return s;
}

ClassifySettings DeploySettings::classify_settings() const {
  // Filled by position, so these values must stay in the order of ClassifySettings' fields.
  return {comp_hero_crosscheck, bar_order, spell_count, siege_count, send_siege};
}

std::optional<CardKind> deploy_phase(const std::string& name) {
  const std::string n = plan_lower(name);
  if (n == "troop") return CardKind::Troop;
  if (n == "siege") return CardKind::Siege;
  if (n == "hero") return CardKind::Hero;
  if (n == "spell") return CardKind::Spell;
  return std::nullopt;
}

// Integer division drops the remainder: 7 rounds over 3 waves give 2 per wave, 6 in total. The
// outer minimum works the other way: 2 rounds over 3 waves still give 1 per wave, 3 in total.
int rounds_per_wave(int troop_rounds, int troop_waves) { return std::max(1, troop_rounds / std::max(1, troop_waves)); }

std::vector<WaveEntry> plan_wave_schedule(const std::vector<int>& troop_slots, int waves, int rounds) {
  std::vector<WaveEntry> out;
  // Slots 100 and 200 in 2 waves come out as 100, 200, 100, 200, so every card gets a turn before
  // the first gets its second. A wave count below 1 still runs one wave.
  for (int w = 0; w < std::max(1, waves); ++w) {
    for (int x : troop_slots) out.push_back({w, x, rounds});
  }
  return out;
}

bool should_finish_deploy(bool battle_ended, bool army_depleted) { return battle_ended || army_depleted; }

std::vector<Point> spell_base_points(int w, int h) {
  auto p = [&](double fx, double fy) { return Point{static_cast<int>(fx * w), static_cast<int>(fy * h)}; };
  return {p(0.42, 0.42), p(0.56, 0.5), p(0.48, 0.58), p(0.62, 0.44)};
}

Point single_drop_point(const std::vector<Point>& ring, int w, int h) {
  if (!ring.empty()) return ring[ring.size() / 2];
  return {w / 2, static_cast<int>(0.8 * h)};
}

Point hero_apart_drop_point(Point drop, int k, int w) {
  // At width 1280 the step is 102 and the limit 1177: from x = 1000 the heroes land at 1000, 1102
  // and then 1177 instead of 1204. Further ones share that last point.
  return {std::min(static_cast<int>(0.92 * w), drop.x + k * static_cast<int>(0.08 * w)), drop.y};
}

TargetPlan plan_target_taps(const std::vector<TargetHit>& hits, int min_targets) {
  TargetPlan plan;
  // The minimum is at least 1, so an empty hit list is never enough, even with min_targets at 0.
  // When there are too few hits, taps stays empty.
  plan.enough = static_cast<int>(hits.size()) >= std::max(1, min_targets);
  if (plan.enough) {
    plan.taps.assign(hits.begin(), hits.begin() + std::min<size_t>(hits.size(), TARGET_MAX_TAPS));
  }
  return plan;
}

bool is_attack_milestone(int attack_count, int every) {
  // The first test keeps attack 0 out, since 0 % n is 0 for every n; the max prevents a division
  // by zero.
  return attack_count > 0 && attack_count % std::max(1, every) == 0;
}

std::string attack_milestone_message(int attack_count, const std::string& summary) {
  return "⚔️ " + std::to_string(attack_count) + "-hujum boshlandi.\n\n" + summary;
}

}  // namespace sarvik::attack
