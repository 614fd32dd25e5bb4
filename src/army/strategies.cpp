/*
 * Holds a fixed table of attack recipes and lays the chosen one under a configuration. The table
 * is built once and only read afterwards; a lookup normalises the name and hands out a copy, which
 * apply_attack_strategy is then free to cut up. It moves the descriptive keys of that copy into a
 * metadata entry and merges the rest, so values the user has set win over the recipe. An unknown
 * or absent strategy name leaves the configuration without a recipe or metadata.
 */
#include "army/strategies.h"

#include <algorithm>
#include <cctype>

namespace sarvik {

namespace {
// An absent siege_count or air_width leaves its key out instead of storing null, so the merge adds
// nothing for it.
Value recipe(const char* primary, bool hero, const char* mode, bool send_hero, bool send_siege,
             std::optional<int> siege_count, int spell_count, std::optional<int> air_width, const char* notes) {
  ValueMap deploy;
  deploy.set("send_hero", send_hero);
  deploy.set("send_siege", send_siege);
  if (siege_count) deploy.set("siege_count", *siege_count);
  deploy.set("spell_count", spell_count);
  ValueMap r;
  r.set("troops", Value::map({{"primary", primary}, {"hero_enabled", hero}}));
  r.set("deploy_mode", mode);
  r.set("deploy", Value(std::move(deploy)));
  if (air_width) r.set("air_width", *air_width);
  r.set("notes", notes);
  return Value(std::move(r));
}

// Keys must already be in the form normalize_strategy_name produces, lower case with underscores,
// or resolve_attack_strategy cannot find them.
Value build_presets() {
  ValueMap m;
  m.set("mass_goblin", recipe("goblin", false, "target", false, false, std::nullopt, 2, std::nullopt,
                              "Goblin spam — kollektor/ombor nishonli talon (eng tez farm)"));
  m.set("super_goblin", recipe("super_goblin", false, "target", false, false, std::nullopt, 2, std::nullopt,
                               "Super Goblin — nishonli resurs talon"));
  m.set("barcher", recipe("barbarian", false, "spread4", false, false, std::nullopt, 0, std::nullopt,
                          "Barbarian + Archer — arzon perimetr farm (barch)"));
  m.set("gibarch", recipe("giant", true, "spread4", true, false, std::nullopt, 2, std::nullopt,
                          "Giant + Barbarian + Archer — chidamli perimetr farm"));
  m.set("bam", recipe("barbarian", false, "spread4", false, false, std::nullopt, 2, std::nullopt,
                      "Barbarian + Archer + Minion — havo+yer aralash farm"));
  m.set("loonion", recipe("balloon", false, "spread4", false, false, std::nullopt, 4, 300,
                          "Balloon + Minion — havo hujumi (loon+onion)"));
  m.set("dragon", recipe("dragon", true, "spread4", true, true, 1, 4, 300, "Dragon spam — havo"));
  m.set("edragon", recipe("electro_dragon", true, "spread4", true, true, 1, 4, 300, "Electro Dragon — havo zanjir"));
  m.set("valkyrie_4side", recipe("valkyrie", true, "spread4", true, true, 1, 4, std::nullopt,
                                 "Valkyrie + Super Minion 4-tomon"));
  return Value(std::move(m));
}
}  // namespace

const Value& STRATEGY_PRESETS() {
  static const Value presets = build_presets();
  return presets;
}

std::vector<std::string> available_strategies() {
  std::vector<std::string> keys = STRATEGY_PRESETS().as_map().keys();
  std::sort(keys.begin(), keys.end());
  return keys;
}

std::optional<std::string> normalize_strategy_name(const Value& name) {
  if (!name.is_string()) return std::nullopt;
  const std::string& raw = name.as_string();
  size_t b = raw.find_first_not_of(" \t\r\n\f\v");
  if (b == std::string::npos) return std::nullopt;
  size_t e = raw.find_last_not_of(" \t\r\n\f\v");
  std::string out;
  // Each '-' or space gives its own underscore, with no collapsing: " Mass-Goblin " becomes
  // "mass_goblin", while two inner spaces give two underscores. An inner tab stays as it is.
  for (char c : raw.substr(b, e - b + 1)) {
    if (c == '-' || c == ' ') out += '_';
    else out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

std::optional<Value> resolve_attack_strategy(const Value& name) {
  auto key = normalize_strategy_name(name);
  if (!key) return std::nullopt;
  const Value* r = STRATEGY_PRESETS().find(*key);
  if (!r) return std::nullopt;
  return *r;  // Value copies deeply
}

Value& _deep_merge_under(Value& base, const Value& overlay) {
  if (!overlay.is_map()) return base;
  if (base.is_null()) base = Value(ValueMap{});
  if (!base.is_map()) return base;
  for (const auto& [key, value] : overlay.as_map()) {
    // Only a missing or null key is filled; false and 0 count as set. With the dragon recipe, a
    // user's deploy of spell_count 3 keeps the 3 and gains send_hero, send_siege and siege_count
    // 1. A user's scalar where the recipe has a map also stays.
    Value* existing = base.find(key);
    if (!existing || existing->is_null()) {
      base.as_map().set(key, value);
    } else if (existing->is_map() && value.is_map()) {
      _deep_merge_under(*existing, value);
    }
  }
  return base;
}

Value apply_attack_strategy(const Value& config) {
  Value out = config.is_map() ? config : Value(ValueMap{});
  // Points into out, so its last use must come before out is changed below.
  const Value* name = out.find("attack_strategy");
  if (!name) return out;
  auto r = resolve_attack_strategy(*name);
  if (!r) return out;
  ValueMap meta;
  // The dereference holds because resolve_attack_strategy succeeds only for a name that
  // normalises.
  meta.set("name", *normalize_strategy_name(*name));
  if (const Value* w = r->find("air_width")) meta.set("air_width", *w);
  if (const Value* n = r->find("notes")) meta.set("notes", *n);
  // Erased after being copied to meta and before the merge; otherwise both keys would also land at
  // the top level of the configuration.
  r->as_map().erase("air_width");
  r->as_map().erase("notes");
  out.as_map().set("_attack_strategy_meta", Value(std::move(meta)));
  _deep_merge_under(out, *r);
  return out;
}

}  // namespace sarvik
