// The configuration tree: YAML-shaped data with ordered maps and distinct scalar types.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace sarvik {

class Value;

// A text-keyed map that keeps insertion order (the file's order, then the defaults' order).
class ValueMap {
 public:
  using Entry = std::pair<std::string, Value>;

  ValueMap() = default;
  ValueMap(std::initializer_list<Entry> entries);

  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  // Inserts a null value at the end when the key is missing.
  Value& operator[](std::string_view key);
  void set(std::string_view key, Value value);
  bool erase(std::string_view key);

  // Defined below Value: Clang instantiates them where they stand, and an entry needs a
  // complete Value.
  size_t size() const;
  bool empty() const;
  std::vector<Entry>::const_iterator begin() const;
  std::vector<Entry>::const_iterator end() const;
  std::vector<Entry>::iterator begin();
  std::vector<Entry>::iterator end();
  std::vector<std::string> keys() const;

  bool operator==(const ValueMap& other) const;

 private:
  // Large maps keep a key index beside the ordered entries, so a lookup stays constant-time
  // at 100,000 keys; small ones are searched in place. Only changes update it: a const
  // lookup never writes, so several threads may read one tree.
  static constexpr size_t kIndexFrom = 16;
  void rebuild_index();
  std::vector<Entry> entries_;
  std::unordered_map<std::string, size_t> index_;
};

using ValueList = std::vector<Value>;

class Value {
 public:
  enum class Type { Null, Bool, Int, Float, String, List, Map };

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : data_(b) {}
  Value(int i) : data_(static_cast<int64_t>(i)) {}
  Value(long i) : data_(static_cast<int64_t>(i)) {}
  Value(long long i) : data_(static_cast<int64_t>(i)) {}
  Value(unsigned i) : data_(static_cast<int64_t>(i)) {}
  Value(double d) : data_(d) {}
  Value(const char* s) : data_(std::string(s)) {}
  Value(std::string s) : data_(std::move(s)) {}
  Value(std::string_view s) : data_(std::string(s)) {}
  Value(ValueList l) : data_(std::move(l)) {}
  Value(ValueMap m) : data_(std::move(m)) {}

  static Value list(std::initializer_list<Value> items = {}) { return Value(ValueList(items)); }
  static Value map(std::initializer_list<ValueMap::Entry> entries = {}) { return Value(ValueMap(entries)); }

  Type type() const { return static_cast<Type>(data_.index()); }
  bool is_null() const { return type() == Type::Null; }
  bool is_bool() const { return type() == Type::Bool; }
  bool is_int() const { return type() == Type::Int; }
  bool is_float() const { return type() == Type::Float; }
  bool is_number() const { return is_int() || is_float(); }
  bool is_string() const { return type() == Type::String; }
  bool is_list() const { return type() == Type::List; }
  bool is_map() const { return type() == Type::Map; }

  // Strict accessors: throw std::runtime_error on a type mismatch.
  bool as_bool() const;
  int64_t as_int() const;
  double as_double() const;  // integers widen
  const std::string& as_string() const;
  const ValueList& as_list() const;
  ValueList& as_list();
  const ValueMap& as_map() const;
  ValueMap& as_map();

  // Map lookups; nullptr when this is not a map or the key is missing.
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  // Dotted path lookup ("bot.watchdog.stuck_timeout").
  const Value* find_path(std::string_view dotted) const;
  // Turns a null value into an empty map first; throws when this is another scalar.
  Value& operator[](std::string_view key);
  // Creates the maps along the way; replaces non-map values on the way.
  void set_path(std::string_view dotted, Value value);

  // Lenient getters with a fall-back, for readers of a possibly partial tree. A value of
  // the wrong type gives the fall-back; numbers convert between int and float; a null
  // section reads as empty.
  bool get_bool(std::string_view dotted, bool fallback) const;
  int64_t get_int(std::string_view dotted, int64_t fallback) const;
  double get_double(std::string_view dotted, double fallback) const;
  std::string get_string(std::string_view dotted, std::string_view fallback) const;
  // The sub-map at the path, or an empty map.
  const ValueMap& get_map(std::string_view dotted) const;

  // Type-strict equality: 1 != 1.0 != true, as the migrations need.
  bool operator==(const Value& other) const;

  // Plain text form for messages: True/False, digits, the text itself, "None" for null.
  std::string to_display() const;

 private:
  std::variant<std::monostate, bool, int64_t, double, std::string, ValueList, ValueMap> data_;
};

inline size_t ValueMap::size() const { return entries_.size(); }
inline bool ValueMap::empty() const { return entries_.empty(); }
inline std::vector<ValueMap::Entry>::const_iterator ValueMap::begin() const { return entries_.begin(); }
inline std::vector<ValueMap::Entry>::const_iterator ValueMap::end() const { return entries_.end(); }
inline std::vector<ValueMap::Entry>::iterator ValueMap::begin() { return entries_.begin(); }
inline std::vector<ValueMap::Entry>::iterator ValueMap::end() { return entries_.end(); }

// Python-like truthiness used by readers that accept any scalar ("if cfg.get(...)").
bool truthy(const Value& v);

// "null", "bool", "int", "float", "str", "list" or "map": the kind of a value in messages.
const char* value_type_name(Value::Type t);

}  // namespace sarvik
