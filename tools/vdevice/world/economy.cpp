/*
 * Turns the element data's JSON and the scenario's economy section into plain structs, and
 * converts durations to and from text. ElementTable files everything under element ids, so its
 * lookups first pass the caller's kind through element_id. Bad input raises no error here: an
 * unusable JSON entry is skipped, a missing scenario value keeps the struct's default, and most
 * numbers are pulled into range.
 */
#include "economy.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "app/file_util.h"

namespace vdevice::world {

ElementTable ElementTable::load(const std::string& path) {
  auto text = sarvik::read_file(path);
  if (!text) return {};
  return parse(*text);
}

ElementTable ElementTable::parse(const std::string& json_text) {
  ElementTable t;
  // With exceptions switched off, broken JSON comes back as a discarded value, tested below. The
  // contains test must precede top["elements"], which would insert a null for a missing key.
  nlohmann::json top = nlohmann::json::parse(json_text, nullptr, false);
  if (top.is_discarded() || !top.is_object() || !top.contains("elements") || !top["elements"].is_array()) return t;
  for (const auto& e : top["elements"]) {
    if (!e.is_object() || !e.contains("id") || !e["id"].is_string() || !e.contains("levels") || !e["levels"].is_array())
      continue;
    std::vector<ElementLevel> levels;
    for (const auto& l : e["levels"]) {
      if (!l.is_object() || !l.contains("level") || !l["level"].is_number_integer()) continue;
      ElementLevel lv;
      lv.level = l["level"].get<int>();
      if (l.contains("cost") && l["cost"].is_object())
        for (const auto& [res, amount] : l["cost"].items())
          if (amount.is_number() && amount.get<double>() > 0) {
            // The JSON object hands out its keys in sorted order, not file order: {"gold": 1000,
            // "elixir": 500} gives elixir 500. Without a positive amount the level stays at gold
            // 0.
            lv.currency = res == "dark_elixir" ? "dark" : res;
            lv.cost = (long long)amount.get<double>();
            break;
          }
      // A time that cannot be parsed counts as 0 seconds, the same as "0s".
      if (l.contains("time") && l["time"].is_string()) lv.time_s = parse_duration(l["time"].get<std::string>()).value_or(0);
      if (l.contains("th_required") && l["th_required"].is_number_integer()) lv.th_required = l["th_required"].get<int>();
      levels.push_back(lv);
    }
    const std::string id = e["id"].get<std::string>();
    // A repeated id replaces the earlier levels. An element whose levels were all skipped is still
    // stored, so empty() can be false while find gives null.
    t.by_id_[id] = std::move(levels);
    if (e.contains("category") && e["category"].is_string()) t.category_[id] = e["category"].get<std::string>();
  }
  return t;
}

// The pointer leads into the table's own vector, so it is good only while the table lives
// unchanged. If a level occurs twice, the first one wins.
const ElementLevel* ElementTable::find(const std::string& kind, int level) const {
  auto it = by_id_.find(element_id(kind));
  if (it == by_id_.end()) return nullptr;
  for (const ElementLevel& l : it->second)
    if (l.level == level) return &l;
  return nullptr;
}

// Levels may come in any order; an unknown kind gives 0.
int ElementTable::max_level(const std::string& kind) const {
  auto it = by_id_.find(element_id(kind));
  int top = 0;
  if (it != by_id_.end())
    for (const ElementLevel& l : it->second) top = std::max(top, l.level);
  return top;
}

std::string ElementTable::category(const std::string& kind) const {
  auto it = category_.find(element_id(kind));
  return it == category_.end() ? std::string() : it->second;
}

// Must stay the mirror image of world_kind: a pair added to one is needed in the other.
std::string element_id(const std::string& kind) {
  if (kind == "gold_collector") return "gold_mine";
  if (kind == "dark_storage") return "dark_elixir_storage";
  return kind;
}

std::string world_kind(const std::string& element) {
  if (element == "gold_mine") return "gold_collector";
  if (element == "dark_elixir_storage") return "dark_storage";
  return element;
}

std::optional<double> parse_duration(const std::string& text) {
  double total = 0;
  bool any = false;
  size_t i = 0;
  while (i < text.size()) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < text.size() && (std::isdigit(static_cast<unsigned char>(text[j])) || text[j] == '.')) ++j;
    const double n = std::atof(text.substr(i, j - i).c_str());
    while (j < text.size() && text[j] == ' ') ++j;
    const char unit = j < text.size() ? char(std::tolower(static_cast<unsigned char>(text[j]))) : '\0';
    // Only the unit's first letter counts: "5min" adds 300 and the scan then skips "in". A number
    // without a known unit adds nothing, so "90" alone gives nullopt.
    const double per = unit == 'd' ? 86400 : unit == 'h' ? 3600 : unit == 'm' ? 60 : unit == 's' ? 1 : 0;
    if (per > 0) {
      total += n * per;
      any = true;
      ++j;
    }
    i = j;
  }
  if (!any) return std::nullopt;
  return total;
}

// Rounds up, so a running timer never shows 0:00 early: 59.2 gives "1:00". Overdue times stop at
// "0:00", and hours do not wrap: 90000 gives "25:00:00".
std::string countdown_text(double seconds) {
  const long long t = std::max(0LL, (long long)std::ceil(seconds));
  char buf[32];
  if (t >= 3600) std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", t / 3600, t / 60 % 60, t % 60);
  else std::snprintf(buf, sizeof buf, "%lld:%02lld", t / 60, t % 60);
  return buf;
}

EconomySpec parse_economy_spec(const sarvik::Value* section) {
  EconomySpec s;
  if (section == nullptr || !section->is_map()) return s;
  const sarvik::Value& e = *section;
  s.elements_file = e.get_string("elements_file", s.elements_file);
  s.upgrade_confirm = e.get_bool("upgrade_confirm", s.upgrade_confirm);
  if (const sarvik::Value* w = e.find("walls"); w && w->is_map()) {
    s.walls = std::clamp(int(w->get_int("count", s.walls)), 0, 12);
    s.wall_level = std::max(1, int(w->get_int("level", s.wall_level)));
  }
  s.gems = std::max<long long>(0, e.get_int("gems", s.gems));
  // Any value other than "buildings" falls back to the treasure tab.
  s.shop_opens_on = e.get_string("shop_opens_on", s.shop_opens_on) == "buildings" ? "buildings" : "treasure";
  if (const sarvik::Value* lab = e.find("lab"); lab && lab->is_map()) {
    s.lab_busy_s = std::max(0.0, lab->get_double("busy_s", s.lab_busy_s));
    if (const sarvik::Value* list = lab->find("researches"); list && list->is_list())
      for (const sarvik::Value& item : list->as_list()) {
        // Keeps the first four map items, as many as the laboratory draws.
        if (!item.is_map() || s.researches.size() >= 4) continue;
        ResearchSpec r;
        r.unit = item.get_string("unit", "barbarian");
        r.cost = std::max<long long>(0, item.get_int("cost", r.cost));
        r.currency = item.get_string("currency", r.currency);
        r.time_s = std::max(0.0, item.get_double("time_s", r.time_s));
        r.level = std::max(1, int(item.get_int("level", r.level)));
        // Needs r.level read first: level 12 without a max_level gives 12, not the default 10.
        r.max_level = std::max(r.level, int(item.get_int("max_level", r.max_level)));
        s.researches.push_back(r);
      }
  }
  if (const sarvik::Value* clan = e.find("clan"); clan && clan->is_map()) {
    s.request_cooldown_s = std::max(0.0, clan->get_double("request_cooldown_s", s.request_cooldown_s));
    s.clan_capacity = std::max(1, int(clan->get_int("capacity", s.clan_capacity)));
  }
  return s;
}

}  // namespace vdevice::world
