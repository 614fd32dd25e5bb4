/*
 * Implements the configuration tree: a variant value that can hold lists and ordered maps of
 * further values. Dotted paths are split into keys and followed map by map, and the lenient
 * getters build on that lookup, while the strict accessors throw on a wrong type. A value's type
 * is the index of its variant alternative, so the Type enum and the variant must list their kinds
 * in the same order. ValueMap keeps its entries in a vector and, from kIndexFrom entries on, also
 * an index from key to position that every insertion and erasure must keep in step.
 */
#include "app/value.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "app/text_format.h"

namespace sarvik {

namespace {
// Static, so the reference get_map hands out stays valid after the call.
const ValueMap& empty_map() {
  static const ValueMap kEmpty;
  return kEmpty;
}

}  // namespace

const char* value_type_name(Value::Type t) {
  switch (t) {
    case Value::Type::Null: return "null";
    case Value::Type::Bool: return "bool";
    case Value::Type::Int: return "int";
    case Value::Type::Float: return "float";
    case Value::Type::String: return "str";
    case Value::Type::List: return "list";
    case Value::Type::Map: return "map";
  }
  // Reached only by a number outside the enum. Having no default case lets compilers warn when a
  // new type is not handled.
  return "?";
}

namespace {

const char* type_name(Value::Type t) { return value_type_name(t); }

[[noreturn]] void type_error(Value::Type want, Value::Type have) {
  throw std::runtime_error(std::string("config value: expected ") + type_name(want) + ", got " +
                           type_name(have));
}

// Returns at least one part, which set_path relies on when it calls back(): "" gives one empty
// key, "a..b" gives "a", "" and "b". The parts are views into the argument and must not outlive
// it. A key that itself contains a dot can't be reached by a path.
std::vector<std::string_view> split_dotted(std::string_view dotted) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t dot = dotted.find('.', start);
    parts.push_back(dotted.substr(start, dot == std::string_view::npos ? dotted.npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}
}  // namespace

ValueMap::ValueMap(std::initializer_list<Entry> entries) {
  // Going through set makes a repeated key keep its first position and take its last value.
  for (const auto& e : entries) set(e.first, e.second);
}

const Value* ValueMap::find(std::string_view key) const {
  // The index is filled exactly when there are at least kIndexFrom entries, so an empty index
  // means a short scan.
  if (!index_.empty()) {
    auto it = index_.find(std::string(key));
    return it == index_.end() ? nullptr : &entries_[it->second].second;
  }
  for (const auto& e : entries_)
    if (e.first == key) return &e.second;
  return nullptr;
}

Value* ValueMap::find(std::string_view key) {
  // Casting const away is allowed because this overload runs on a non-const map.
  return const_cast<Value*>(static_cast<const ValueMap&>(*this).find(key));
}

// Positions come from the current vector, so this must run after any change that moves entries. A
// map that shrinks below kIndexFrom is left with no index. Keys must not be changed through the
// mutable iterators, since the index would not follow.
void ValueMap::rebuild_index() {
  index_.clear();
  if (entries_.size() < kIndexFrom) return;
  index_.reserve(entries_.size() * 2);
  for (size_t i = 0; i < entries_.size(); ++i) index_.emplace(entries_[i].first, i);
}

// The returned reference points into the vector: inserting another key may reallocate it and leave
// the reference dangling.
Value& ValueMap::operator[](std::string_view key) {
  if (Value* v = find(key)) return *v;
  entries_.emplace_back(std::string(key), Value());
  // An existing index just gains the new last position; the entry that brings the size to 16
  // triggers the first full build.
  if (!index_.empty()) index_.emplace(entries_.back().first, entries_.size() - 1);
  else if (entries_.size() >= kIndexFrom) rebuild_index();
  return entries_.back().second;
}

// The value is taken by copy or move, so one copied from this same map survives a reallocation
// during insertion.
void ValueMap::set(std::string_view key, Value value) { (*this)[key] = std::move(value); }

bool ValueMap::erase(std::string_view key) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->first == key) {
      entries_.erase(it);
      // Every later entry has moved down by one, so the stored positions are stale.
      rebuild_index();
      return true;
    }
  }
  return false;
}

std::vector<std::string> ValueMap::keys() const {
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const auto& e : entries_) out.push_back(e.first);
  return out;
}

// Order counts: the same pairs inserted in a different order compare unequal.
bool ValueMap::operator==(const ValueMap& other) const { return entries_ == other.entries_; }

bool Value::as_bool() const {
  if (!is_bool()) type_error(Type::Bool, type());
  return std::get<bool>(data_);
}

int64_t Value::as_int() const {
  if (!is_int()) type_error(Type::Int, type());
  return std::get<int64_t>(data_);
}

double Value::as_double() const {
  // Ints beyond 2^53 may be rounded to the nearest double.
  if (is_int()) return static_cast<double>(std::get<int64_t>(data_));
  if (!is_float()) type_error(Type::Float, type());
  return std::get<double>(data_);
}

const std::string& Value::as_string() const {
  if (!is_string()) type_error(Type::String, type());
  return std::get<std::string>(data_);
}

const ValueList& Value::as_list() const {
  if (!is_list()) type_error(Type::List, type());
  return std::get<ValueList>(data_);
}

ValueList& Value::as_list() {
  if (!is_list()) type_error(Type::List, type());
  return std::get<ValueList>(data_);
}

const ValueMap& Value::as_map() const {
  if (!is_map()) type_error(Type::Map, type());
  return std::get<ValueMap>(data_);
}

ValueMap& Value::as_map() {
  if (!is_map()) type_error(Type::Map, type());
  return std::get<ValueMap>(data_);
}

const Value* Value::find(std::string_view key) const {
  return is_map() ? std::get<ValueMap>(data_).find(key) : nullptr;
}

Value* Value::find(std::string_view key) { return is_map() ? std::get<ValueMap>(data_).find(key) : nullptr; }

const Value* Value::find_path(std::string_view dotted) const {
  const Value* cur = this;
  for (auto part : split_dotted(dotted)) {
    // find gives nullptr on a value that isn't a map, so a path running through a scalar or a list
    // ends here as missing.
    cur = cur->find(part);
    if (!cur) return nullptr;
  }
  return cur;
}

Value& Value::operator[](std::string_view key) {
  if (is_null()) data_ = ValueMap();
  return as_map()[key];
}

// With {a: 5} and path "a.b.c", the 5 is replaced by an empty map, b is added as null and turned
// into a map, then c is assigned. Maps already on the way keep their other keys.
void Value::set_path(std::string_view dotted, Value value) {
  auto parts = split_dotted(dotted);
  Value* cur = this;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    if (!cur->is_map()) *cur = ValueMap();
    // Stays valid through the loop, as later steps insert only inside the value it points to.
    cur = &(*cur)[parts[i]];
  }
  if (!cur->is_map()) *cur = ValueMap();
  (*cur)[parts.back()] = std::move(value);
}

bool Value::get_bool(std::string_view dotted, bool fallback) const {
  const Value* v = find_path(dotted);
  return v && v->is_bool() ? v->as_bool() : fallback;
}

int64_t Value::get_int(std::string_view dotted, int64_t fallback) const {
  const Value* v = find_path(dotted);
  if (!v) return fallback;
  if (v->is_int()) return v->as_int();
  // The fraction is dropped toward zero: 2.9 gives 2. NaN and infinity give the fallback.
  if (v->is_float() && std::isfinite(v->as_double())) return static_cast<int64_t>(v->as_double());
  return fallback;
}

double Value::get_double(std::string_view dotted, double fallback) const {
  const Value* v = find_path(dotted);
  // Unlike get_int, this lets NaN and infinity through.
  return v && v->is_number() ? v->as_double() : fallback;
}

std::string Value::get_string(std::string_view dotted, std::string_view fallback) const {
  const Value* v = find_path(dotted);
  if (!v || v->is_null()) return std::string(fallback);
  if (v->is_string()) return v->as_string();
  if (v->is_list() || v->is_map()) return std::string(fallback);
  // Remaining scalars become text: 5 gives "5", true gives "True".
  return v->to_display();
}

const ValueMap& Value::get_map(std::string_view dotted) const {
  // An empty path means this value itself; find_path would look for a key named "".
  const Value* v = dotted.empty() ? this : find_path(dotted);
  return v && v->is_map() ? v->as_map() : empty_map();
}

// A NaN is unequal to itself, so a tree holding one differs even from its own copy.
bool Value::operator==(const Value& other) const { return data_ == other.data_; }

std::string Value::to_display() const {
  switch (type()) {
    case Type::Null: return "None";
    case Type::Bool: return as_bool() ? "True" : "False";
    case Type::Int: return std::to_string(as_int());
    case Type::Float: return format_float_repr(as_double());
    case Type::String: return as_string();
    case Type::List: {
      std::string out = "[";
      const auto& l = as_list();
      for (size_t i = 0; i < l.size(); ++i) {
        if (i) out += ", ";
        // Text is quoted inside containers but not at the top level, giving [1, 'a']. Quotes
        // within it are not escaped, so the result is for reading, not for parsing back.
        out += l[i].is_string() ? "'" + l[i].as_string() + "'" : l[i].to_display();
      }
      return out + "]";
    }
    case Type::Map: {
      std::string out = "{";
      bool first = true;
      for (const auto& [k, v] : as_map()) {
        if (!first) out += ", ";
        first = false;
        out += "'" + k + "': " + (v.is_string() ? "'" + v.as_string() + "'" : v.to_display());
      }
      return out + "}";
    }
  }
  return "";
}

bool truthy(const Value& v) {
  switch (v.type()) {
    case Value::Type::Null: return false;
    case Value::Type::Bool: return v.as_bool();
    case Value::Type::Int: return v.as_int() != 0;
    // NaN differs from 0.0 and therefore counts as true.
    case Value::Type::Float: return v.as_double() != 0.0;
    // Only emptiness matters: the texts "0" and "false" are true.
    case Value::Type::String: return !v.as_string().empty();
    case Value::Type::List: return !v.as_list().empty();
    case Value::Type::Map: return !v.as_map().empty();
  }
  return false;
}

}  // namespace sarvik
