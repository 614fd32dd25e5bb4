// The page's settings form (`ui_cfg`): what the page may send, why a value is refused, and how
// the accepted values go into the configuration tree.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/value.h"

namespace sarvik::gui {

using Json = nlohmann::ordered_json;

// Field (dotted, as the page names it) -> why its value cannot be saved, in the user's words.
// Empty: every value present can be saved. Absent and null fields are never refused.
std::map<std::string, std::string> validate_ui_settings(const Json& ui_cfg);

struct MergedSettings {
  Value tree;                        // the whole tree with the page's values in place
  std::vector<std::string> written;  // dotted keys the merge wrote, in the order written
};

// The page's values merged into `tree`: thresholds truncated to whole numbers, the flags the
// form always carries written from the page or else the stored value or false, an empty
// `adb.serial` never clearing a saved one, every other key of the tree kept in its place.
// Values that do not validate are skipped (callers validate first).
MergedSettings merge_ui_settings(const Value& tree, const Json& ui_cfg);

}  // namespace sarvik::gui
