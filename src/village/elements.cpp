/*
 * Reads the element JSON into an ElementsDB and answers queries on it. load checks the file and
 * hands its text to parse, which fills the element list first and the id index after it; queries
 * by id then go through get and level_entry. Unusable fields are dropped one at a time, so an
 * entry can exist with parts absent and callers must test each part. Pointers from get and
 * by_category lead into the database and must not outlive it.
 */
#include "village/elements.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>

#include <nlohmann/json.hpp>

#include "app/app_paths.h"
#include "app/file_util.h"
#include "app/log.h"

namespace sarvik::village {

namespace {

const logging::Logger elements_log("elements");
using json = nlohmann::json;

std::optional<double> finite_number(const json& v) {
  if (!v.is_number()) return std::nullopt;
  const double d = v.get<double>();
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

// Accepts 12 and 12.0 but not 12.5. The bound keeps the cast inside the range of int.
std::optional<int> whole(const json& v) {
  const auto d = finite_number(v);
  if (!d || *d != std::floor(*d) || std::fabs(*d) > 1e9) return std::nullopt;
  return int(*d);
}

std::optional<int64_t> convertible_whole(const json& v) {
  if (v.is_string()) {
    const std::string s = v.get<std::string>();
    try {
      size_t used = 0;
      const long long n = std::stoll(s, &used);
      if (used == s.size()) return n;
    } catch (const std::exception&) {
    }
    return std::nullopt;
  }
  const auto d = finite_number(v);
  // 9e15 lies just below 2^53, up to which a double holds whole numbers exactly, so the cast
  // neither overflows nor loses digits.
  if (!d || std::fabs(*d) > 9e15) return std::nullopt;
  return int64_t(std::trunc(*d));
}

// A value that is not an object still gives a blank entry, so the entries keep the positions they
// have in the file's array.
LevelEntry parse_level(const json& j) {
  LevelEntry e;
  if (!j.is_object()) return e;
  if (auto it = j.find("level"); it != j.end()) e.level = whole(*it);
  if (auto it = j.find("cost"); it != j.end() && it->is_object()) {
    for (const auto& [k, v] : it->items()) {
      // Zero amounts are kept. is_affordable skips them, but they make the cost non-empty, which
      // affordable_categories requires.
      const auto d = finite_number(v);
      if (d && *d >= 0) e.cost.emplace_back(k, *d);
    }
  }
  if (auto it = j.find("time"); it != j.end() && it->is_string()) e.time = it->get<std::string>();
  if (auto it = j.find("capacity"); it != j.end()) e.capacity = convertible_whole(*it);
  if (auto it = j.find("production_per_hour"); it != j.end()) e.production_per_hour = finite_number(*it);
  if (auto it = j.find("th_required"); it != j.end()) e.th_required = whole(*it);
  return e;
}

}  // namespace

std::string default_elements_path() {
  return (std::filesystem::path(program_data_dir()) / "data" / "vell-elements.json").string();
}

// Each entry is tested against its own resource. Absent resources count as having nothing, so a
// cost of 100 gold fails, while an empty cost passes. A non-finite holding counts as 0.
bool is_affordable(const Cost& cost, const std::optional<Resources>& resources) {
  for (const auto& [kind, amount] : cost) {
    if (!(amount > 0)) continue;
    double have = 0;
    if (resources) {
      auto it = resources->find(kind);
      if (it != resources->end() && std::isfinite(it->second)) have = it->second;
    }
    if (have < amount) return false;
  }
  return true;
}

// The highest level is taken by position, without comparing level numbers, so the data must be in
// ascending order. An entry without a level cannot match a requested one. The pointer leads into
// `levels` and ends with that vector.
const LevelEntry* level_entry(const std::vector<LevelEntry>& levels, std::optional<int> level) {
  if (levels.empty()) return nullptr;
  if (!level) return &levels.back();
  for (const LevelEntry& e : levels)
    if (e.level == level) return &e;
  return nullptr;
}

ElementsDB ElementsDB::parse(const std::string& json_text, const std::string& source) {
  ElementsDB db;
  json top;
  try {
    top = json::parse(json_text);
  } catch (const std::exception& e) {
    elements_log.warning("elements: JSON o'qib bo'lmadi (%s) — bo'sh baza", source);
    elements_log.debug("elements: %s", e.what());
    return db;
  }
  if (!top.is_object()) return db;
  if (auto it = top.find("elements"); it != top.end() && it->is_array()) {
    for (const json& ej : *it) {
      if (!ej.is_object()) continue;
      Element el;
      if (auto id = ej.find("id"); id != ej.end() && id->is_string()) el.id = id->get<std::string>();
      if (auto c = ej.find("category"); c != ej.end() && c->is_string()) el.category = c->get<std::string>();
      if (auto lv = ej.find("levels"); lv != ej.end() && lv->is_array())
        for (const json& l : *lv) el.levels.push_back(parse_level(l));
      // An element without an id is kept: it counts in size() and the category queries, but get
      // cannot find it.
      db.elements_.push_back(std::move(el));
    }
  }
  if (auto it = top.find("bot_visual_states"); it != top.end() && it->is_array())
    for (const json& v : *it) db.visual_states_.push_back(v.dump());
  // Runs once the list is complete. The index holds positions, not pointers, so it stays right
  // when the database is copied or moved.
  for (size_t i = 0; i < db.elements_.size(); ++i)
    if (db.elements_[i].id) db.by_id_[*db.elements_[i].id] = i;  // a later duplicate wins
  return db;
}

ElementsDB ElementsDB::load(const std::optional<std::string>& path) {
  const std::string file = path ? *path : default_elements_path();
  try {
    std::error_code ec;
    // With the error_code overload a file system error does not throw; it counts as a missing
    // file.
    if (!std::filesystem::is_regular_file(file, ec)) {
      elements_log.debug("elements: fayl topilmadi (%s) — bo'sh baza", file);
      return {};
    }
    const auto text = read_file(file);
    if (!text) {
      elements_log.warning("elements: JSON o'qib bo'lmadi (%s) — bo'sh baza", file);
      return {};
    }
    return parse(*text, file);
  } catch (const std::exception& e) {
    elements_log.warning("elements: JSON o'qib bo'lmadi (%s) — bo'sh baza", file);
    elements_log.debug("elements: %s", e.what());
    return {};
  }
}

ElementsDB load_elements(const std::optional<std::string>& path) { return ElementsDB::load(path); }

const Element* ElementsDB::get(const std::string& id) const {
  auto it = by_id_.find(id);
  return it == by_id_.end() ? nullptr : &elements_[it->second];
}

std::vector<LevelEntry> ElementsDB::levels(const std::string& id) const {
  const Element* e = get(id);
  return e ? e->levels : std::vector<LevelEntry>{};
}

// Absent means that the element or level is unknown; an empty cost means that the entry exists but
// has no usable amounts.
std::optional<Cost> ElementsDB::cost(const std::string& id, std::optional<int> level) const {
  const Element* e = get(id);
  if (!e) return std::nullopt;
  const LevelEntry* l = level_entry(e->levels, level);
  if (!l) return std::nullopt;
  return l->cost;
}

std::optional<int64_t> ElementsDB::capacity(const std::string& id, std::optional<int> level) const {
  const Element* e = get(id);
  if (!e) return std::nullopt;
  const LevelEntry* l = level_entry(e->levels, level);
  return l ? l->capacity : std::nullopt;
}

// The set removes duplicates and sorts the names, so affordable_categories is in alphabetical
// order too, not in file order.
std::vector<std::string> ElementsDB::categories() const {
  std::set<std::string> s;
  for (const Element& e : elements_)
    if (!e.category.empty()) s.insert(e.category);
  return {s.begin(), s.end()};
}

std::vector<const Element*> ElementsDB::by_category(const std::string& category) const {
  std::vector<const Element*> out;
  for (const Element& e : elements_)
    if (e.category == category) out.push_back(&e);
  return out;
}

std::vector<std::string> ElementsDB::affordable_categories(const std::optional<Resources>& resources,
                                                           std::optional<int> level) const {
  std::vector<std::string> out;
  for (const std::string& c : categories()) {
    for (const Element* e : by_category(c)) {
      const LevelEntry* l = level_entry(e->levels, level);
      // An empty cost would pass is_affordable, so it is excluded here: no price data must not
      // read as free. One affordable element is enough, and the break keeps the category from
      // being listed twice. Without a level, only the last entry of each element is tested.
      if (l && !l->cost.empty() && is_affordable(l->cost, resources)) {
        out.push_back(c);
        break;
      }
    }
  }
  return out;
}

}  // namespace sarvik::village
