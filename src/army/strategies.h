// Named attack recipes laid under the configuration without overriding the user's values.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/value.h"

namespace sarvik {

// Recipe key -> recipe (troops, deploy_mode, deploy, optional air_width and notes).
const Value& STRATEGY_PRESETS();

std::vector<std::string> available_strategies();  // sorted

// Trimmed, lower-cased, '-' and blanks become '_'; absent for empty or non-text input.
std::optional<std::string> normalize_strategy_name(const Value& name);

// An independent copy of the recipe, or absent.
std::optional<Value> resolve_attack_strategy(const Value& name);

// Fills `base` from `overlay` in place: missing or null keys get a copy, maps merge
// recursively, every other base value stays.
Value& _deep_merge_under(Value& base, const Value& overlay);

// A new configuration with the `attack_strategy` recipe laid under it and its metadata in
// `_attack_strategy_meta`; the input is not modified.
Value apply_attack_strategy(const Value& config);

}  // namespace sarvik
