// The configuration tree as JSON and back, for the pages and files that speak JSON.
#pragma once

#include <nlohmann/json.hpp>

#include "app/value.h"

namespace sarvik {

// Key order is kept; integers stay integers and reals stay reals.
nlohmann::ordered_json to_json(const Value& value);
// Numbers that fit in 64 bits become integers, other numbers reals; nesting deeper than
// `max_depth` throws std::runtime_error (a hostile document must not exhaust the stack).
Value from_json(const nlohmann::ordered_json& json, int max_depth = 64);

}  // namespace sarvik
