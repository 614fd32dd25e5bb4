// Writing the page's settings back into config.yaml as text edits, so the comments that
// document every key stay where they are.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/value.h"

namespace sarvik::gui {

// A value as one YAML scalar: true/false, digits, a real with its point, a double-quoted text.
std::string yaml_scalar_text(const Value& value);

// `raw` with a key that is not in the file added: a top-level key at the end; a key of a
// block section after the section's last line, indented as its other keys; a missing section
// at the end with the key under it. Absent when the layout does not allow it (a flow-style
// section, a section holding a scalar, more than two levels).
std::optional<std::string> insert_config_key_text(const std::string& raw, const std::string& dotted,
                                                  const Value& value);

struct SettingsText {
  std::string text;
  bool in_place = true;  // false: the layout could not be edited, the whole tree was written
};

// The new config.yaml text: `raw` (the file as it is, absent when there is none, parsed as
// `file_tree`) with every key of `keys` set to its value in `target`. Every edit is checked by
// reading the result back; when it does not read as `target`, the whole tree is written.
SettingsText settings_file_text(const std::optional<std::string>& raw, const Value& file_tree, const Value& target,
                                const std::vector<std::string>& keys);

}  // namespace sarvik::gui
