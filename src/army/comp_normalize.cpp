// Reading compositions from the loose forms that composition files and configurations use.
#include <algorithm>
#include "app/text_util.h"
#include <cctype>
#include <cmath>

#include "army/army_comps.h"

namespace sarvik::army {

namespace {

// Whole part of a number; absent for anything else (booleans included).
std::optional<int64_t> whole(const Value& v) {
  if (v.is_int()) return v.as_int();
  // Cuts toward zero, 2.9 to 2; infinities and NaN are refused because casting them to an integer
  // is undefined.
  if (v.is_float() && std::isfinite(v.as_double())) return static_cast<int64_t>(v.as_double());
  return std::nullopt;
}

// Stricter than whole(): 12.0 gives 12, but 12.5 is absent instead of being cut.
std::optional<int64_t> whole_number_item(const Value& v) {
  if (v.is_int()) return v.as_int();
  if (v.is_float() && std::isfinite(v.as_double()) && std::floor(v.as_double()) == v.as_double()) {
    return static_cast<int64_t>(v.as_double());
  }
  return std::nullopt;
}

std::string normalize_text_of(const Value* v) {
  if (!v || v->is_null() || v->is_list() || v->is_map()) return "";
  return v->is_string() ? v->as_string() : v->to_display();
}

// A missing count means one unit, while a negative or non-numeric one means 0.
int64_t unit_count(const Value* count) {
  if (!count) return 1;
  const std::optional<int64_t> n = whole(*count);
  return n ? std::max<int64_t>(0, *n) : 0;
}

// Units with a count of 0 are kept, and repeated names stay separate entries; only blank names are
// dropped.
void add_unit(std::vector<Unit>& out, std::string_view raw_name, int64_t count) {
  std::string name = trim_lower(raw_name);
  if (!name.empty()) out.push_back({std::move(name), count});
}

// Accepts "archer", {archer: 80} and a list mixing plain names with {name: archer, count: 80}. In
// the map form a null value counts as 0, not 1, since the count is present but not a number.
std::vector<Unit> norm_units(const Value* units) {
  std::vector<Unit> out;
  if (!units) return out;
  if (units->is_string()) {
    add_unit(out, units->as_string(), 1);
  } else if (units->is_map()) {
    for (const auto& [name, count] : units->as_map()) add_unit(out, name, unit_count(&count));
  } else if (units->is_list()) {
    for (const Value& entry : units->as_list()) {
      if (entry.is_string()) {
        add_unit(out, entry.as_string(), 1);
      } else if (entry.is_map()) {
        const Value* name = entry.find("name");
        // The alternatives are tried only when the earlier key is missing; a `name` that is not
        // text makes the entry be skipped.
        if (!name) name = entry.find("troop");
        if (!name) name = entry.find("spell");
        if (name && name->is_string()) add_unit(out, name->as_string(), unit_count(entry.find("count")));
      }
    }
  }
  return out;
}

// Hero names go through normalize_comp_name, not just trim_lower as units do. A repeat is dropped
// and the first position kept.
void add_hero(std::vector<std::string>& out, const Value& name) {
  if (!name.is_string()) return;
  std::optional<std::string> key = normalize_comp_name(name.as_string());
  if (key && std::find(out.begin(), out.end(), *key) == out.end()) out.push_back(*key);
}

// A single string is handed on whole, not split at commas; several heroes need a list.
std::vector<std::string> norm_heroes(const Value* heroes) {
  std::vector<std::string> out;
  if (!heroes) return out;
  if (heroes->is_string()) {
    add_hero(out, *heroes);
  } else if (heroes->is_list()) {
    for (const Value& entry : heroes->as_list()) {
      if (entry.is_map()) {
        if (const Value* name = entry.find("name")) add_hero(out, *name);
      } else {
        add_hero(out, entry);
      }
    }
  }
  return out;
}

std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  for (char c : text) {
    if (c == ',' || std::isspace(static_cast<unsigned char>(c))) {
      if (!word.empty()) words.push_back(std::move(word));
      // A moved-from string has an unspecified value, so it is cleared before collecting the next
      // word.
      word.clear();
    } else {
      word.push_back(c);
    }
  }
  // The last word has no separator after it and is stored here.
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

// Only a plain string is split: "gold, elixir" gives two names, while a list item "dark elixir"
// stays one.
std::vector<std::string> lower_names(const Value* v) {
  std::vector<std::string> out;
  if (!v) return out;
  std::vector<std::string> raw;
  if (v->is_string()) {
    raw = split_words(v->as_string());
  } else if (v->is_list()) {
    for (const Value& item : v->as_list()) {
      if (item.is_string()) raw.push_back(item.as_string());
    }
  }
  for (const auto& r : raw) {
    std::string name = trim_lower(r);
    if (!name.empty()) out.push_back(std::move(name));
  }
  return out;
}

// Missing and null both mean "not said"; an explicit false or 0 overrides the fallback.
bool bool_or(const Value* v, bool fallback) {
  if (!v || v->is_null()) return fallback;
  return truthy(*v);
}

}  // namespace

// Maps synonyms to the four phase names, ignores unknown words and keeps the first of each phase,
// so "Heroes, troops, hero" gives hero, troop. The result may be partial or empty; callers supply
// defaults for an empty one.
std::vector<std::string> normalize_order(const Value& order) {
  std::vector<std::string> words;
  if (order.is_string()) {
    words = split_words(order.as_string());
  } else if (order.is_list()) {
    for (const Value& item : order.as_list()) {
      if (item.is_string()) words.push_back(item.as_string());
    }
  }
  std::vector<std::string> out;
  for (const auto& raw : words) {
    const std::string w = trim_lower(raw);
    std::string phase;
    if (w == "troop" || w == "troops") phase = "troop";
    else if (w == "siege" || w == "sieges" || w == "workshop" || w == "masterskaya") phase = "siege";
    else if (w == "hero" || w == "heroes" || w == "geroy") phase = "hero";
    else if (w == "spell" || w == "spells") phase = "spell";
    if (!phase.empty() && std::find(out.begin(), out.end(), phase) == out.end()) out.push_back(phase);
  }
  return out;
}

// Returns the lowest and highest level found, or nothing. A single 12 becomes {12, 12}, "TH10-12"
// becomes {10, 12} because the dash merely separates digits, and the list [14, 12, 12.5] becomes
// {12, 14}.
std::vector<int64_t> normalize_th_range(const Value& range) {
  std::vector<int64_t> levels;
  if (range.is_int() || range.is_float()) {
    if (auto n = whole(range)) return {*n, *n};
    return {};
  }
  if (range.is_string()) {
    std::string digits;
    // The added space closes a run of digits that reaches the end of the text.
    for (char c : range.as_string() + " ") {
      if (std::isdigit(static_cast<unsigned char>(c))) {
        digits.push_back(c);
      } else if (!digits.empty()) {
        // Eighteen digits always fit in int64_t; longer runs are ignored so std::stoll cannot
        // throw.
        if (digits.size() <= 18) levels.push_back(std::stoll(digits));
        digits.clear();
      }
    }
  } else if (range.is_list()) {
    for (const Value& item : range.as_list()) {
      if (auto n = whole_number_item(item)) levels.push_back(*n);
    }
  }
  if (levels.empty()) return {};
  const auto [lo, hi] = std::minmax_element(levels.begin(), levels.end());
  return {*lo, *hi};
}

Composition normalize_comp(const Value& input) {
  Composition comp;
  if (!input.is_map()) return comp;
  comp.label = normalize_text_of(input.find("label"));
  comp.troops = norm_units(input.find("troops"));
  comp.spells = norm_units(input.find("spells"));
  const Value* sieges = input.find("sieges");
  comp.sieges = norm_units(sieges ? sieges : input.find("siege_machine"));
  comp.heroes = norm_heroes(input.find("heroes"));

  const Value* deploy_in = input.find("deploy");
  // Stands in for a missing or malformed deploy section, so the lookups below need no null checks.
  // It must live as long as the `deploy` reference.
  const ValueMap empty;
  const ValueMap& deploy = deploy_in && deploy_in->is_map() ? deploy_in->as_map() : empty;
  if (const Value* waves = deploy.find("waves"); waves && whole(*waves)) {
    // Zero or negative waves are raised to 1; a non-numeric value leaves the Composition default.
    comp.deploy.waves = std::max<int64_t>(1, *whole(*waves));
  }
  if (const Value* points = deploy.find("spell_points"); points && !normalize_text_of(points).empty()) {
    comp.deploy.spell_points = normalize_text_of(points);
  }
  const Value* bar = input.find("bar_order");
  // Presence decides, not content: a top-level bar_order hides the one in deploy even when none of
  // its words is recognised.
  if (!bar) bar = deploy.find("bar_order");
  const std::vector<std::string> bar_order = bar ? normalize_order(*bar) : std::vector<std::string>{};
  const Value* order = deploy.find("order");
  std::vector<std::string> deploy_order = order ? normalize_order(*order) : std::vector<std::string>{};
  // Without a usable deploy order the bar order is followed, and the default comes last. With
  // bar_order "spell troop" and no order, both become spell, troop.
  if (deploy_order.empty()) deploy_order = bar_order;
  comp.deploy.order = deploy_order.empty() ? DEFAULT_DEPLOY_ORDER : deploy_order;
  comp.deploy.bar_order = bar_order.empty() ? DEFAULT_BAR_ORDER : bar_order;
  if (const Value* mode = deploy.find("deploy_mode"); mode && !mode->is_null()) {
    comp.deploy.deploy_mode = normalize_text_of(mode);
  }
  for (const auto& [key, value] : deploy) {
    if (key != "waves" && key != "spell_points" && key != "order" && key != "bar_order" && key != "deploy_mode") {
      // Keys without a field of their own are carried along, so file-specific deploy data is not
      // lost.
      comp.deploy.extra.set(key, value);
    }
  }

  comp.notes = normalize_text_of(input.find("notes"));
  if (const Value* range = input.find("th_range")) comp.th_range = normalize_th_range(*range);
  if (const Value* ref = input.find("th_ref")) {
    const std::vector<int64_t> r = normalize_th_range(*ref);
    // A reference given as a range uses its low end: "10-12" gives 10.
    if (!r.empty()) comp.th_ref = r.front();
  }
  comp.difficulty = normalize_text_of(input.find("difficulty"));
  comp.verified = bool_or(input.find("verified"), false);
  comp.bot_suitable = bool_or(input.find("bot_suitable"), true);
  comp.best_for = lower_names(input.find("best_for"));
  return comp;
}

}  // namespace sarvik::army
