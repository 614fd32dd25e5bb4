#include "app/yaml_io.h"

#include <yaml.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>

#include "app/text_format.h"

namespace sarvik::yaml {

namespace {

constexpr const char* kTagPrefix = "tag:yaml.org,2002:";

bool is_one_of(std::string_view s, std::initializer_list<std::string_view> options) {
  for (auto o : options)
    if (s == o) return true;
  return false;
}

std::string strip_underscores(std::string_view s) {
  std::string out;
  for (char c : s)
    if (c != '_') out += c;
  return out;
}

std::optional<Value> parse_int(std::string_view text) {
  static const std::regex kBin("[-+]?0b[0-1_]+");
  static const std::regex kOct("[-+]?0[0-7_]+");
  static const std::regex kDec("[-+]?(0|[1-9][0-9_]*)");
  static const std::regex kHex("[-+]?0x[0-9a-fA-F_]+");
  std::string s(text);
  int base = 0;
  if (std::regex_match(s, kBin)) base = 2;
  else if (std::regex_match(s, kHex)) base = 16;
  else if (std::regex_match(s, kOct)) base = 8;
  else if (std::regex_match(s, kDec)) base = 10;
  if (!base) return std::nullopt;
  std::string digits = strip_underscores(s);
  bool negative = false;
  size_t pos = 0;
  if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
    negative = digits[0] == '-';
    pos = 1;
  }
  if (base == 2 || base == 16) pos += 2;
  else if (base == 8) pos += 1;
  std::string body = digits.substr(pos);
  if (body.empty()) body = "0";
  errno = 0;
  char* end = nullptr;
  unsigned long long magnitude = std::strtoull(body.c_str(), &end, base);
  if (errno == ERANGE || magnitude > static_cast<unsigned long long>(INT64_MAX) + (negative ? 1ULL : 0ULL)) {
    // Wider than 64 bits: keep the value as nearly as a float can.
    return Value(std::strtod(strip_underscores(s).c_str(), nullptr));
  }
  int64_t v = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return Value(v);
}

std::optional<Value> parse_float(std::string_view text) {
  static const std::regex kFloat(
      "[-+]?([0-9][0-9_]*)\\.[0-9_]*([eE][-+][0-9]+)?|\\.[0-9_]+([eE][-+][0-9]+)?");
  std::string s(text);
  if (is_one_of(s, {".inf", ".Inf", ".INF", "+.inf", "+.Inf", "+.INF"})) return Value(HUGE_VAL);
  if (is_one_of(s, {"-.inf", "-.Inf", "-.INF"})) return Value(-HUGE_VAL);
  if (is_one_of(s, {".nan", ".NaN", ".NAN"})) return Value(std::nan(""));
  if (!std::regex_match(s, kFloat)) return std::nullopt;
  return Value(std::strtod(strip_underscores(s).c_str(), nullptr));
}

struct ParserHolder {
  yaml_parser_t parser;
  ParserHolder() { yaml_parser_initialize(&parser); }
  ~ParserHolder() { yaml_parser_delete(&parser); }
};

struct EventHolder {
  yaml_event_t event;
  bool live = false;
  ~EventHolder() { reset(); }
  void reset() {
    if (live) yaml_event_delete(&event);
    live = false;
  }
};

class TreeBuilder {
 public:
  TreeBuilder(std::string_view text, std::string source) : source_(std::move(source)) {
    yaml_parser_set_input_string(&holder_.parser, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    yaml_parser_set_encoding(&holder_.parser, YAML_UTF8_ENCODING);
  }

  Value build() {
    next();  // stream start
    expect(YAML_STREAM_START_EVENT);
    next();
    if (ev().type == YAML_STREAM_END_EVENT) return Value();
    expect(YAML_DOCUMENT_START_EVENT);
    next();
    Value root = node();
    next();
    expect(YAML_DOCUMENT_END_EVENT);
    next();
    if (ev().type != YAML_STREAM_END_EVENT) fail_at("expected a single document, found another", ev().start_mark);
    return root;
  }

 private:
  yaml_event_t& ev() { return current_.event; }

  void next() {
    current_.reset();
    if (!yaml_parser_parse(&holder_.parser, &current_.event)) {
      const auto& p = holder_.parser;
      std::string problem = p.problem ? p.problem : "YAML xatosi";
      if (p.context) problem = std::string(p.context) + ": " + problem;
      fail_at(problem, p.problem_mark);
    }
    current_.live = true;
  }

  void expect(yaml_event_type_t type) {
    if (ev().type != type) fail_at("unexpected YAML structure", ev().start_mark);
  }

  [[noreturn]] void fail_at(const std::string& problem, const yaml_mark_t& mark) {
    int line = static_cast<int>(mark.line) + 1;
    int col = static_cast<int>(mark.column) + 1;
    throw YamlError(source_ + ":" + std::to_string(line) + ":" + std::to_string(col) + ": " + problem, source_, line,
                    col);
  }

  void check_tag(const unsigned char* tag, const char* allowed_a, const char* allowed_b, const yaml_mark_t& mark) {
    if (!tag) return;
    std::string t(reinterpret_cast<const char*>(tag));
    if (t == "!") return;
    if (t.rfind(kTagPrefix, 0) == 0) {
      std::string name = t.substr(std::strlen(kTagPrefix));
      if (name == allowed_a || (allowed_b && name == allowed_b)) return;
      if (allowed_a == std::string("scalar") &&
          is_one_of(name, {"str", "int", "float", "bool", "null"}))
        return;
    }
    fail_at("ruxsat etilmagan YAML tegi (faqat oddiy ma'lumot o'qiladi): " + t, mark);
  }

  void remember(const unsigned char* anchor, const Value& v) {
    if (anchor) anchors_[reinterpret_cast<const char*>(anchor)] = v;
  }

  Value scalar() {
    auto& s = ev().data.scalar;
    std::string text(reinterpret_cast<const char*>(s.value), s.length);
    check_tag(s.tag, "scalar", nullptr, ev().start_mark);
    Value v;
    std::string tag = s.tag ? reinterpret_cast<const char*>(s.tag) : "";
    if (!tag.empty() && tag != "!") {
      std::string name = tag.substr(std::strlen(kTagPrefix));
      if (name == "str") v = Value(text);
      else {
        v = type_plain_scalar(text);
        bool ok = (name == "int" && v.is_int()) || (name == "float" && v.is_number()) ||
                  (name == "bool" && v.is_bool()) || (name == "null" && v.is_null());
        if (!ok) fail_at("qiymat tegiga mos emas: !!" + name + " " + text, ev().start_mark);
        if (name == "float" && v.is_int()) v = Value(static_cast<double>(v.as_int()));
      }
    } else if (s.style == YAML_PLAIN_SCALAR_STYLE && tag != "!") {
      v = type_plain_scalar(text);
    } else {
      v = Value(text);
    }
    remember(s.anchor, v);
    return v;
  }

  Value node() {
    switch (ev().type) {
      case YAML_SCALAR_EVENT: return scalar();
      case YAML_ALIAS_EVENT: {
        std::string name(reinterpret_cast<const char*>(ev().data.alias.anchor));
        auto it = anchors_.find(name);
        if (it == anchors_.end()) fail_at("noma'lum anchor: " + name, ev().start_mark);
        return it->second;
      }
      case YAML_SEQUENCE_START_EVENT: {
        check_tag(ev().data.sequence_start.tag, "seq", nullptr, ev().start_mark);
        std::string anchor = ev().data.sequence_start.anchor
                                 ? reinterpret_cast<const char*>(ev().data.sequence_start.anchor)
                                 : "";
        ValueList list;
        while (true) {
          next();
          if (ev().type == YAML_SEQUENCE_END_EVENT) break;
          list.push_back(node());
        }
        Value v(std::move(list));
        if (!anchor.empty()) anchors_[anchor] = v;
        return v;
      }
      case YAML_MAPPING_START_EVENT: {
        check_tag(ev().data.mapping_start.tag, "map", nullptr, ev().start_mark);
        std::string anchor = ev().data.mapping_start.anchor
                                 ? reinterpret_cast<const char*>(ev().data.mapping_start.anchor)
                                 : "";
        ValueMap map;
        while (true) {
          next();
          if (ev().type == YAML_MAPPING_END_EVENT) break;
          yaml_mark_t key_mark = ev().start_mark;
          Value key = node();
          next();
          Value val = node();
          if (key.is_list() || key.is_map()) fail_at("murakkab kalitlar qo'llanmaydi", key_mark);
          std::string k = key.is_string() ? key.as_string() : key.is_null() ? "null" : key.to_display();
          if (key.is_bool()) k = key.as_bool() ? "true" : "false";
          map.set(k, std::move(val));
        }
        Value v(std::move(map));
        if (!anchor.empty()) anchors_[anchor] = v;
        return v;
      }
      default: fail_at("unexpected YAML event", ev().start_mark);
    }
  }

  ParserHolder holder_;
  EventHolder current_;
  std::string source_;
  std::map<std::string, Value> anchors_;
};

bool needs_quotes(const std::string& s) {
  if (s.empty()) return true;
  if (!type_plain_scalar(s).is_string()) return true;
  if (s.front() == ' ' || s.back() == ' ' || s.front() == '\t' || s.back() == '\t') return true;
  if (std::string_view("-?:,[]{}#&*!|>'\"%@`").find(s.front()) != std::string_view::npos) {
    // "-x" and ":x" are fine as plain text only in some contexts; quote to be safe.
    return true;
  }
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7f) return true;
    if (c == ':' && (i + 1 == s.size() || s[i + 1] == ' ')) return true;
    if (c == '#' && i > 0 && s[i - 1] == ' ') return true;
  }
  return false;
}

std::string quote(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string scalar_text(const Value& v) {
  switch (v.type()) {
    case Value::Type::Null: return "null";
    case Value::Type::Bool: return v.as_bool() ? "true" : "false";
    case Value::Type::Int: return std::to_string(v.as_int());
    case Value::Type::Float: {
      double d = v.as_double();
      if (std::isnan(d)) return ".nan";
      if (std::isinf(d)) return d > 0 ? ".inf" : "-.inf";
      std::string s = format_float_repr(d);
      // "1e+16" would read back as text; YAML 1.1 floats need a dot.
      if (s.find('.') == std::string::npos) {
        auto e = s.find_first_of("eE");
        s.insert(e, ".0");
      }
      return s;
    }
    case Value::Type::String: return needs_quotes(v.as_string()) ? quote(v.as_string()) : v.as_string();
    case Value::Type::List: return v.as_list().empty() ? "[]" : "";
    case Value::Type::Map: return v.as_map().empty() ? "{}" : "";
  }
  return "";
}

bool is_block(const Value& v) {
  return (v.is_list() && !v.as_list().empty()) || (v.is_map() && !v.as_map().empty());
}

void dump_node(const Value& v, int indent, std::string& out);

void dump_map(const ValueMap& m, int indent, std::string& out) {
  std::string pad(static_cast<size_t>(indent), ' ');
  for (const auto& [k, val] : m) {
    out += pad + (needs_quotes(k) ? quote(k) : k) + ":";
    if (is_block(val)) {
      out += "\n";
      dump_node(val, indent + 2, out);
    } else {
      out += " " + scalar_text(val) + "\n";
    }
  }
}

void dump_list(const ValueList& l, int indent, std::string& out) {
  std::string pad(static_cast<size_t>(indent), ' ');
  for (const auto& item : l) {
    if (item.is_map() && !item.as_map().empty()) {
      // First key on the dash line, the rest aligned under it.
      std::string inner;
      dump_map(item.as_map(), indent + 2, inner);
      out += pad + "- " + inner.substr(static_cast<size_t>(indent) + 2);
    } else if (is_block(item)) {
      out += pad + "-\n";
      dump_node(item, indent + 2, out);
    } else {
      out += pad + "- " + scalar_text(item) + "\n";
    }
  }
}

void dump_node(const Value& v, int indent, std::string& out) {
  if (v.is_map() && !v.as_map().empty()) dump_map(v.as_map(), indent, out);
  else if (v.is_list() && !v.as_list().empty()) dump_list(v.as_list(), indent, out);
  else out += std::string(static_cast<size_t>(indent), ' ') + scalar_text(v) + "\n";
}

}  // namespace

Value type_plain_scalar(std::string_view text) {
  if (is_one_of(text, {"", "~", "null", "Null", "NULL"})) return Value();
  if (is_one_of(text, {"yes", "Yes", "YES", "true", "True", "TRUE", "on", "On", "ON"})) return Value(true);
  if (is_one_of(text, {"no", "No", "NO", "false", "False", "FALSE", "off", "Off", "OFF"})) return Value(false);
  if (auto i = parse_int(text)) return *i;
  if (auto f = parse_float(text)) return *f;
  return Value(std::string(text));
}

Value parse(std::string_view text, std::string_view source_name) {
  TreeBuilder builder(text, std::string(source_name));
  return builder.build();
}

Value load_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw FileError("Faylni o'qib bo'lmadi: " + path + " (" + std::strerror(errno) + ")");
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) throw FileError("Faylni o'qib bo'lmadi: " + path);
  std::string text = ss.str();
  // A UTF-8 byte-order mark is allowed at the start.
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
  return parse(text, path);
}

std::string dump(const Value& value) {
  std::string out;
  dump_node(value, 0, out);
  return out;
}

}  // namespace sarvik::yaml
