// The element database: the game's buildings (elements) with, per level, the upgrade cost,
// build time, capacity, production and the town-hall level it needs, read from
// data/vell-elements.json beside the program. A missing or broken file gives an empty
// database; every query on it comes back empty.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sarvik::village {

// Resource -> amount, in the file's order.
using Cost = std::vector<std::pair<std::string, double>>;
using Resources = std::map<std::string, double>;

struct LevelEntry {
  std::optional<int> level;
  Cost cost;                          // numeric, non-negative amounts only
  std::optional<std::string> time;    // "1d 6h", "N/A"
  std::optional<int64_t> capacity;    // storages
  std::optional<double> production_per_hour;  // collectors
  std::optional<int> th_required;
};

struct Element {
  std::optional<std::string> id;
  std::string category;
  std::vector<LevelEntry> levels;  // ascending; the last is the highest
};

// The default file: data/vell-elements.json in the program data folder.
std::string default_elements_path();

// Every cost entry above 0 covered by the resources (a missing resource counts as 0).
bool is_affordable(const Cost& cost, const std::optional<Resources>& resources);
// No level: the last (highest) entry; else the first entry with that level.
const LevelEntry* level_entry(const std::vector<LevelEntry>& levels, std::optional<int> level);

class ElementsDB {
 public:
  ElementsDB() = default;
  // Never throws: a missing file (debug line), a read or JSON error (warning) or a top level
  // that is not an object gives an empty database.
  static ElementsDB load(const std::optional<std::string>& path = std::nullopt);
  // The same over JSON text (tests, other sources).
  static ElementsDB parse(const std::string& json_text, const std::string& source = "<text>");

  explicit operator bool() const { return !elements_.empty(); }
  size_t size() const { return elements_.size(); }
  const std::vector<Element>& elements() const { return elements_; }
  const std::vector<std::string>& visual_states() const { return visual_states_; }

  const Element* get(const std::string& id) const;
  std::vector<LevelEntry> levels(const std::string& id) const;
  std::optional<Cost> cost(const std::string& id, std::optional<int> level = std::nullopt) const;
  std::optional<int64_t> capacity(const std::string& id, std::optional<int> level = std::nullopt) const;
  std::optional<int64_t> max_capacity(const std::string& id) const { return capacity(id); }
  std::vector<std::string> categories() const;
  std::vector<const Element*> by_category(const std::string& category) const;
  std::vector<std::string> affordable_categories(const std::optional<Resources>& resources,
                                                 std::optional<int> level = std::nullopt) const;

 private:
  std::vector<Element> elements_;
  std::vector<std::string> visual_states_;  // kept as JSON text; nothing reads them
  std::map<std::string, size_t> by_id_;
};

ElementsDB load_elements(const std::optional<std::string>& path = std::nullopt);

}  // namespace sarvik::village
