// Names gathered under keys in order of first appearance: screens and their elements.
#pragma once

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace sarvik::calibration {

using Groups = std::vector<std::pair<std::string, std::vector<std::string>>>;

// Adds `name` to the group `key`, opening the group at the end when it is new.
inline void add_to_group(Groups& groups, const std::string& key, const std::string& name) {
  auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == key; });
  if (it == groups.end()) {
    groups.push_back({key, {name}});
  } else {
    it->second.push_back(name);
  }
}

}  // namespace sarvik::calibration
