// What the manual calibration asks for: the elements in asking order, the game screens they
// are marked on, and the instruction texts shown to the user. Pure data and functions.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace sarvik::calibration {

struct CalibElement {
  std::string name;
  std::string screen;
  std::string friendly;  // label shown to the user; empty: the name itself
  std::string hint;      // which feature depends on it; may be empty
};

struct CalibScreen {
  std::string key;
  std::string description;
};

// The default item list, in asking order.
const std::vector<CalibElement>& DEFAULT_CALIBRATION_ITEMS();
// Every element the screen map knows: the default list and those only the automatic
// calibration produces.
const std::vector<CalibElement>& KNOWN_CALIBRATION_ELEMENTS();
// The screens in flow order.
const std::vector<CalibScreen>& CALIBRATION_SCREENS();

// The names of the default list, in order.
std::vector<std::string> default_item_names();

// The friendly name, else `fallback`, else the name.
std::string friendly_element_name(const std::string& name, const std::string& fallback = "");
std::string element_hint(const std::string& name);
// Screen key of an element; `home` when it is not assigned to a screen.
std::string calib_element_screen(const std::string& name);
// Description of a screen; the key itself when unknown.
std::string calib_screen_desc(const std::string& key);

// A number region: saved as a template and as a region entry.
bool is_region_element(const std::string& name);

// Items grouped by screen: groups in the screen table's order (unknown screens after all
// known ones), items in list order inside a group.
std::vector<std::pair<std::string, std::vector<std::string>>> group_items_by_screen(
    const std::vector<std::string>& items);

std::vector<std::string> calibration_intro_lines();
std::vector<std::string> screen_prompt_lines(const std::string& screen_desc, const std::vector<std::string>& items);
// The element window's instruction panel. `description` empty: the friendly name;
// `screen_desc` and `progress` ("3/30") may be empty.
std::vector<std::string> element_instruction_lines(const std::string& name, const std::string& description,
                                                   const std::string& screen_desc, const std::string& progress = "");

}  // namespace sarvik::calibration
