/*
 * Converts the configuration tree to nlohmann JSON and back, recursing through lists and maps. Key
 * order survives both ways, because ordered_json and ValueMap keep insertion order. Only the
 * reading direction limits the nesting depth.
 */
#include "app/value_json.h"

#include <stdexcept>

namespace sarvik {

nlohmann::ordered_json to_json(const Value& v) {
  switch (v.type()) {
    case Value::Type::Null: return nullptr;
    case Value::Type::Bool: return v.as_bool();
    case Value::Type::Int: return v.as_int();
    // NaN and infinity stay in the JSON value, but nlohmann writes them as null when dumping.
    case Value::Type::Float: return v.as_double();
    case Value::Type::String: return v.as_string();
    case Value::Type::List: {
      auto arr = nlohmann::ordered_json::array();
      for (const auto& item : v.as_list()) arr.push_back(to_json(item));
      return arr;
    }
    case Value::Type::Map: {
      auto obj = nlohmann::ordered_json::object();
      for (const auto& [k, item] : v.as_map()) obj[k] = to_json(item);
      return obj;
    }
  }
  return nullptr;
}

namespace {
Value from_json_at(const nlohmann::ordered_json& j, int depth_left) {
  // Scalars use up a level too: with a maximum of 1, [1] passes, while in [[1]] the inner 1
  // arrives at -1 and throws.
  if (depth_left < 0) throw std::runtime_error("JSON juda chuqur");
  switch (j.type()) {
    case nlohmann::ordered_json::value_t::null: return Value();
    case nlohmann::ordered_json::value_t::boolean: return Value(j.get<bool>());
    case nlohmann::ordered_json::value_t::number_integer: return Value(static_cast<long long>(j.get<int64_t>()));
    case nlohmann::ordered_json::value_t::number_unsigned: {
      const auto u = j.get<uint64_t>();
      // The parser stores non-negative integers as unsigned, so ordinary counts arrive here. Those
      // above INT64_MAX become floats, with rounding, instead of wrapping to negative.
      if (u <= static_cast<uint64_t>(INT64_MAX)) return Value(static_cast<long long>(u));
      return Value(static_cast<double>(u));
    }
    case nlohmann::ordered_json::value_t::number_float: return Value(j.get<double>());
    case nlohmann::ordered_json::value_t::string: return Value(j.get<std::string>());
    case nlohmann::ordered_json::value_t::array: {
      ValueList list;
      list.reserve(j.size());
      for (const auto& item : j) list.push_back(from_json_at(item, depth_left - 1));
      return Value(std::move(list));
    }
    case nlohmann::ordered_json::value_t::object: {
      ValueMap map;
      for (const auto& [k, item] : j.items()) map.set(k, from_json_at(item, depth_left - 1));
      return Value(std::move(map));
    }
    // Binary and discarded values have no counterpart in the tree and become null.
    default: return Value();
  }
}
}  // namespace

Value from_json(const nlohmann::ordered_json& j, int max_depth) { return from_json_at(j, max_depth); }

}  // namespace sarvik
