/*
 * Converts between YAML text and Value trees. Reading runs from load_file through parse to a
 * TreeBuilder, which pulls libyaml events one at a time, builds the tree recursively and turns
 * failures into a YamlError with a position. Plain scalars get their type from type_plain_scalar,
 * and the writer asks the same function which strings need quotes, so a change to the typing rules
 * moves both directions together. Writing starts in dump and recurses through dump_node, dump_map
 * and dump_list. Aliases are expanded into copies, so the reader keeps totals of nodes and depth
 * to bound what a short text can grow into.
 */
#include "app/yaml_io.h"

#include <yaml.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>

#include "app/text_format.h"

namespace sarvik::yaml {

namespace {

// libyaml hands over `!!int` already expanded to this prefix plus `int`, so tags are compared in
// their long form and the short name is whatever follows the prefix.
constexpr const char* kTagPrefix = "tag:yaml.org,2002:";

// A name from the text as a message shows it: at most 40 bytes.
std::string shortened(const std::string& s) {
  std::string out = s;
  if (out.size() > 40) {
    out.resize(40);
    out.append("...");
  }
  return out;
}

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

bool is_digit_in(char c, int base) {
  switch (base) {
    case 2: return c == '0' || c == '1';
    case 8: return c >= '0' && c <= '7';
    case 10: return c >= '0' && c <= '9';
    default: return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  }
}

// True when every character of `s` is a digit of `base` or '_', and there is at least one.
bool all_digits(std::string_view s, int base) {
  if (s.empty()) return false;
  for (char c : s)
    if (c != '_' && !is_digit_in(c, base)) return false;
  return true;
}

// The YAML 1.1 integer forms, scanned once from left to right: [-+]? then 0b[01_]+, 0x[hex_]+,
// 0[0-7_]+ or 0|[1-9][0-9_]*.
int int_base(std::string_view s) {
  // The result is the base, or 0 for text that is no integer. A leading zero means octal, so `017`
  // gives 8 while `08` gives 0 and ends up as text. A bare `0b` or `0x` falls through to the octal
  // test and fails there.
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  if (s.empty()) return 0;
  if (s.size() > 2 && s[0] == '0' && s[1] == 'b') return all_digits(s.substr(2), 2) ? 2 : 0;
  if (s.size() > 2 && s[0] == '0' && s[1] == 'x') return all_digits(s.substr(2), 16) ? 16 : 0;
  if (s.size() > 1 && s[0] == '0') return all_digits(s.substr(1), 8) ? 8 : 0;
  if (s == "0") return 10;
  return s[0] >= '1' && s[0] <= '9' && all_digits(s, 10) ? 10 : 0;
}

// int_base has already checked the whole text, so the steps here only strip and convert. For
// `-0x1F` the base is 16, `pos` skips the sign and the two prefix characters to 3, the body is
// `1F` and the result is -31.
std::optional<Value> parse_int(std::string_view text) {
  const int base = int_base(text);
  if (!base) return std::nullopt;
  std::string digits = strip_underscores(text);
  bool negative = false;
  size_t pos = 0;
  if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
    negative = digits[0] == '-';
    pos = 1;
  }
  if (base == 2 || base == 16) pos += 2;
  else if (base == 8) pos += 1;
  std::string body = digits.substr(pos);
  // int_base counts an underscore as a digit, so `0_` is octal with nothing left behind its
  // prefix; it reads as 0.
  if (body.empty()) body = "0";
  errno = 0;
  char* end = nullptr;
  unsigned long long magnitude = std::strtoull(body.c_str(), &end, base);
  // The negative range reaches one further than the positive one: -9223372036854775808 still fits
  // an int64_t, 9223372036854775808 does not.
  if (errno == ERANGE || magnitude > static_cast<unsigned long long>(INT64_MAX) + (negative ? 1ULL : 0ULL)) {
    // Wider than 64 bits: keep the value as nearly as a float can.
    return Value(std::strtod(digits.c_str(), nullptr));
  }
  // The negation is done on the unsigned value because the magnitude of the smallest int64_t has
  // no positive int64_t counterpart to negate.
  int64_t v = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return Value(v);
}

// [eE][-+][0-9]+ at the end, or nothing.
bool exponent_or_empty(std::string_view s) {
  // The sign is compulsory: `1.5e+3` is a float, `1.5e3` stays text.
  if (s.empty()) return true;
  if (s.size() < 3 || (s[0] != 'e' && s[0] != 'E') || (s[1] != '-' && s[1] != '+')) return false;
  for (char c : s.substr(2))
    if (c < '0' || c > '9') return false;
  return true;
}

// The YAML 1.1 float forms, scanned once: [-+]?[0-9][0-9_]*\.[0-9_]*(exp)? or \.[0-9_]+(exp)?.
bool is_plain_float(std::string_view s) {
  // The dot is what separates a float from other text, so `1e+5` is refused. `1.7.0` is refused
  // too: after `1.7` the rest, `.0`, is no exponent, which keeps version numbers as text. A sign
  // is accepted only before a digit, so `-.5` is text.
  size_t i = 0;
  const size_t n = s.size();
  if (n > 0 && s[0] == '.') {
    i = 1;
    size_t start = i;
    while (i < n && (std::isdigit(static_cast<unsigned char>(s[i])) || s[i] == '_')) ++i;
    return i > start && exponent_or_empty(s.substr(i));
  }
  if (i < n && (s[i] == '-' || s[i] == '+')) ++i;
  if (i >= n || !std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  while (i < n && (std::isdigit(static_cast<unsigned char>(s[i])) || s[i] == '_')) ++i;
  if (i >= n || s[i] != '.') return false;
  ++i;
  while (i < n && (std::isdigit(static_cast<unsigned char>(s[i])) || s[i] == '_')) ++i;
  return exponent_or_empty(s.substr(i));
}

std::optional<Value> parse_float(std::string_view s) {
  if (is_one_of(s, {".inf", ".Inf", ".INF", "+.inf", "+.Inf", "+.INF"})) return Value(HUGE_VAL);
  if (is_one_of(s, {"-.inf", "-.Inf", "-.INF"})) return Value(-HUGE_VAL);
  if (is_one_of(s, {".nan", ".NaN", ".NAN"})) return Value(std::nan(""));
  if (!is_plain_float(s)) return std::nullopt;
  // strtod would stop at the first underscore, so they are removed first: `1_000.5` becomes
  // 1000.5.
  return Value(std::strtod(strip_underscores(s).c_str(), nullptr));
}

// Ties the libyaml parser to a scope, so that its buffers are released when fail_at throws out of
// the middle of a document.
struct ParserHolder {
  yaml_parser_t parser;
  ParserHolder() { yaml_parser_initialize(&parser); }
  ~ParserHolder() { yaml_parser_delete(&parser); }
};

// Owns at most one event at a time. The event is raw memory until yaml_parser_parse has filled it,
// so `live` records whether there is something to delete; calling reset() twice is harmless
// because the first call clears the flag.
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
  // libyaml keeps a pointer to the text and does not copy it, so the bytes behind `text` must
  // outlive the builder. Fixing the encoding stops libyaml from guessing it from the first bytes.
  TreeBuilder(std::string_view text, std::string source) : source_(std::move(source)) {
    yaml_parser_set_input_string(&holder_.parser, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    yaml_parser_set_encoding(&holder_.parser, YAML_UTF8_ENCODING);
  }

  // Follows the event order libyaml guarantees: stream start, document start, the root node,
  // document end, stream end. A stream without a document gives null, and a second document is an
  // error. The size and height of the root are filled in by node() but not needed here.
  Value build() {
    next();  // stream start
    expect(YAML_STREAM_START_EVENT);
    next();
    if (ev().type == YAML_STREAM_END_EVENT) return Value();
    expect(YAML_DOCUMENT_START_EVENT);
    next();
    size_t nodes = 0;
    int height = 0;
    Value root = node(0, nodes, height);
    next();
    expect(YAML_DOCUMENT_END_EVENT);
    next();
    if (ev().type != YAML_STREAM_END_EVENT) fail_at("expected a single document, found another", ev().start_mark);
    return root;
  }

 private:
  yaml_event_t& ev() { return current_.event; }

  // Replaces the current event with the following one. Pointers and references obtained through
  // ev() die here, so whatever is needed later must be copied before the call.
  void next() {
    current_.reset();
    if (!yaml_parser_parse(&holder_.parser, &current_.event)) {
      const auto& p = holder_.parser;
      // libyaml can fail without a problem text, hence the fallback. The context, when there is
      // one, goes in front to say what was being parsed.
      std::string problem = p.problem ? p.problem : "YAML xatosi";
      if (p.context) problem = std::string(p.context) + ": " + problem;
      fail_at(problem, p.problem_mark);
    }
    current_.live = true;
  }

  void expect(yaml_event_type_t type) {
    if (ev().type != type) fail_at("unexpected YAML structure", ev().start_mark);
  }

  // libyaml counts lines and columns from 0 and messages count from 1. The [[noreturn]] mark is
  // what lets node() end in a call to this without returning a value.
  [[noreturn]] void fail_at(const std::string& problem, const yaml_mark_t& mark) {
    int line = static_cast<int>(mark.line) + 1;
    int col = static_cast<int>(mark.column) + 1;
    throw YamlError(source_ + ":" + std::to_string(line) + ":" + std::to_string(col) + ": " + problem, source_, line,
                    col);
  }

  void check_tag(const unsigned char* tag, const char* allowed_a, const char* allowed_b, const yaml_mark_t& mark) {
    // No tag, or the bare `!`, passes everywhere. A caller names the one or two types it takes;
    // the word `scalar` stands for the five scalar types, and scalar() then checks that the text
    // suits the one that was written.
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
    // The tag is named (shortened), the value never: it may be a secret.
    fail_at("ruxsat etilmagan YAML tegi (faqat oddiy ma'lumot o'qiladi): " + shortened(t), mark);
  }

  // An anchored node with its size and depth, so that an alias is charged for what it copies.
  struct Anchored {
    // `nodes` counts the value itself and everything below it, `depth` the levels below it. A
    // scalar has 1 and 0; `[a, [b]]` has 4 and 2.
    Value value;
    size_t nodes = 1;
    int depth = 0;
  };

  void remember(const unsigned char* anchor, const Value& v, size_t nodes, int depth) {
    if (anchor) anchors_[reinterpret_cast<const char*>(anchor)] = Anchored{v, nodes, depth};
  }

  // Every node of the tree, written or copied by an alias, counts against one budget: nested
  // aliases ("billion laughs") end with a clear error instead of exhausting memory.
  void charge(size_t nodes, const yaml_mark_t& mark) {
    // A list of nine scalars costs 10. A list of nine aliases to it costs 1 + 9 * 10 = 91, and
    // nine aliases to that cost 820, so the total climbs about ninefold a level although the text
    // grows by one line.
    nodes_ += nodes;
    if (nodes_ > kMaxNodes)
      fail_at(format("YAML hujjati juda katta: %d dan ortiq tugun (alias kengaytmasi bilan)", kMaxNodes), mark);
  }

  Value scalar() {
    auto& s = ev().data.scalar;
    std::string text(reinterpret_cast<const char*>(s.value), s.length);
    check_tag(s.tag, "scalar", nullptr, ev().start_mark);
    Value v;
    std::string tag = s.tag ? reinterpret_cast<const char*>(s.tag) : "";
    if (!tag.empty() && tag != "!") {
      // check_tag has let through only tags that start with the prefix, so the cut cannot run past
      // the end.
      std::string name = tag.substr(std::strlen(kTagPrefix));
      if (name == "str") v = Value(text);
      else {
        // With an explicit tag the quoting style no longer matters: `!!int "5"` is typed from its
        // text just as `!!int 5` is.
        v = type_plain_scalar(text);
        bool ok = (name == "int" && v.is_int()) || (name == "float" && v.is_number()) ||
                  (name == "bool" && v.is_bool()) || (name == "null" && v.is_null());
        if (!ok) fail_at("qiymat !!" + name + " tegiga mos emas", ev().start_mark);
        // `!!float 3` is typed as an integer first and widened here, so that the tag decides the
        // type that is stored.
        if (name == "float" && v.is_int()) v = Value(static_cast<double>(v.as_int()));
      }
    } else if (s.style == YAML_PLAIN_SCALAR_STYLE && tag != "!") {
      // Only an unquoted scalar without a tag is typed by its looks. Quoted and block scalars, and
      // those tagged `!`, stay text: `"5"` is a string.
      v = type_plain_scalar(text);
    } else {
      v = Value(text);
    }
    charge(1, ev().start_mark);
    remember(s.anchor, v, 1, 0);
    return v;
  }

  // `depth` is the nesting level of this node; `nodes`/`height` return its size and the depth
  // below it.
  Value node(int depth, size_t& nodes, int& height) {
    // On entry the current event is the first one of this node; on return it is the last one, so
    // the caller calls next() to move on. The depth is checked before descending, which bounds the
    // recursion.
    if (depth > kMaxDepth) fail_at(format("YAML juda chuqur: %d darajadan ortiq ichma-ich", kMaxDepth), ev().start_mark);
    nodes = 1;
    height = 0;
    switch (ev().type) {
      case YAML_SCALAR_EVENT: return scalar();
      case YAML_ALIAS_EVENT: {
        std::string name(reinterpret_cast<const char*>(ev().data.alias.anchor));
        auto it = anchors_.find(name);
        // A collection is stored under its anchor after its end event, so an alias to a list from
        // inside that same list does not find it and no cycle can arise.
        if (it == anchors_.end()) fail_at("noma'lum anchor: " + shortened(name), ev().start_mark);
        // The copy brings its own levels along: an alias at level 150 to a value 60 levels deep
        // would reach 210 and is refused.
        if (depth + it->second.depth > kMaxDepth)
          fail_at(format("YAML juda chuqur: %d darajadan ortiq ichma-ich", kMaxDepth), ev().start_mark);
        // Charged before the value is copied, so an oversized expansion is stopped without
        // building it.
        charge(it->second.nodes, ev().start_mark);
        nodes = it->second.nodes;
        height = it->second.depth;
        return it->second.value;
      }
      case YAML_SEQUENCE_START_EVENT: {
        check_tag(ev().data.sequence_start.tag, "seq", nullptr, ev().start_mark);
        // The name is copied now because next() frees the event that holds it, while the anchor is
        // stored only after the last item.
        std::string anchor = ev().data.sequence_start.anchor
                                 ? reinterpret_cast<const char*>(ev().data.sequence_start.anchor)
                                 : "";
        charge(1, ev().start_mark);
        ValueList list;
        while (true) {
          next();
          if (ev().type == YAML_SEQUENCE_END_EVENT) break;
          size_t n = 0;
          int h = 0;
          list.push_back(node(depth + 1, n, h));
          nodes += n;
          height = std::max(height, h + 1);
        }
        Value v(std::move(list));
        if (!anchor.empty()) anchors_[anchor] = Anchored{v, nodes, height};
        return v;
      }
      case YAML_MAPPING_START_EVENT: {
        check_tag(ev().data.mapping_start.tag, "map", nullptr, ev().start_mark);
        std::string anchor = ev().data.mapping_start.anchor
                                 ? reinterpret_cast<const char*>(ev().data.mapping_start.anchor)
                                 : "";
        charge(1, ev().start_mark);
        ValueMap map;
        while (true) {
          next();
          if (ev().type == YAML_MAPPING_END_EVENT) break;
          // The parser has moved past the value by the time a list or map used as a key is
          // refused, so the position of the key is kept for the message.
          yaml_mark_t key_mark = ev().start_mark;
          size_t kn = 0, vn = 0;
          int kh = 0, vh = 0;
          Value key = node(depth + 1, kn, kh);
          next();
          Value val = node(depth + 1, vn, vh);
          nodes += kn + vn;
          height = std::max(height, std::max(kh, vh) + 1);
          if (key.is_list() || key.is_map()) fail_at("murakkab kalitlar qo'llanmaydi", key_mark);
          // Keys are typed like other scalars and then turned back into text. `yes: 1` therefore
          // ends up under `true`, and `~: 1` under `null`; the quoted key `"yes"` stays `yes`.
          std::string k = key.is_string() ? key.as_string() : key.is_null() ? "null" : key.to_display();
          if (key.is_bool()) k = key.as_bool() ? "true" : "false";
          map.set(k, std::move(val));
        }
        Value v(std::move(map));
        if (!anchor.empty()) anchors_[anchor] = Anchored{v, nodes, height};
        return v;
      }
      default: fail_at("unexpected YAML event", ev().start_mark);
    }
  }

  ParserHolder holder_;
  EventHolder current_;
  std::string source_;
  // Keyed by anchor name; a name defined again replaces the earlier value for the aliases that
  // follow.
  std::map<std::string, Anchored> anchors_;
  size_t nodes_ = 0;
};

// One code point of UTF-8 text at `i` (advanced past it); a malformed byte gives -1 and
// advances by one.
int32_t yaml_next_code_point(const std::string& s, size_t& i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  // The high bits of the first byte give the length; 0 marks a byte that cannot start a character,
  // such as a stray continuation byte.
  int len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || i + len > s.size()) {
    ++i;
    return -1;
  }
  int32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  for (int k = 1; k < len; ++k) {
    if ((b(i + k) >> 6) != 0x2) {
      // Only the first byte is given up, so the byte that broke the sequence is read again as a
      // possible start.
      ++i;
      return -1;
    }
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // The smallest code point that needs each length, indexed by length. It refuses overlong forms:
  // C0 80 decodes to 0, which is below 0x80.
  static const int32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return -1;
  }
  i += static_cast<size_t>(len);
  return cp;
}

// What YAML lets stand in a double-quoted scalar without an escape: printable characters that
// are not line breaks (the breaks U+0085, U+2028 and U+2029 would be folded by a reader).
bool writes_as_is(int32_t cp) {
  if (cp == '"' || cp == '\\') return false;
  if (cp >= 0x20 && cp <= 0x7E) return true;
  if (cp == 0x85 || cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF) return false;
  return (cp >= 0xA0 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
}

// True when some character of the text cannot stand in a plain scalar.
bool has_unprintable(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    const int32_t cp = yaml_next_code_point(s, i);
    // Quote marks and backslashes need escaping only inside double quotes, so writes_as_is refuses
    // them while plain text may hold them.
    if (cp < 0 || (!writes_as_is(cp) && cp != '"' && cp != '\\')) return true;
  }
  return false;
}

bool needs_quotes(const std::string& s) {
  if (s.empty()) return true;
  // Text that would come back as another type needs quotes: `yes`, `12` and `0x1F` do, `1.7.0` and
  // `08` do not.
  if (!type_plain_scalar(s).is_string()) return true;
  if (s.front() == ' ' || s.back() == ' ' || s.front() == '\t' || s.back() == '\t') return true;
  if (std::string_view("-?:,[]{}#&*!|>'\"%@`").find(s.front()) != std::string_view::npos) {
    // "-x" and ":x" are fine as plain text only in some contexts; quote to be safe.
    return true;
  }
  if (s.rfind("...", 0) == 0) return true;  // a document end marker at the start of a line
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // A colon ends a key only before a space or at the end, and `#` starts a comment only after a
    // space: `a:b` and `a#b` stay plain, `a: b` and `a #b` are quoted. Line breaks and inner tabs
    // are left to has_unprintable.
    if (c == ':' && (i + 1 == s.size() || s[i + 1] == ' ')) return true;
    if (c == '#' && i > 0 && s[i - 1] == ' ') return true;
  }
  return has_unprintable(s);
}

std::string quote(const std::string& s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    // `i` has moved past the character once it is decoded; its start is needed to copy the bytes
    // and to print the value of a malformed one.
    const size_t from = i;
    const int32_t cp = yaml_next_code_point(s, i);
    if (cp >= 0 && writes_as_is(cp)) {
      out.append(s, from, i - from);
      continue;
    }
    // The widest form, a backslash, `U` and eight digits, takes 11 bytes with its terminator.
    char buf[16];
    // Each `continue` goes on with the loop over the text and so skips the numeric escape below
    // the switch.
    switch (cp) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case 0: out += "\\0"; continue;
      case '\a': out += "\\a"; continue;
      case '\b': out += "\\b"; continue;
      case '\t': out += "\\t"; continue;
      case '\n': out += "\\n"; continue;
      case '\v': out += "\\v"; continue;
      case '\f': out += "\\f"; continue;
      case '\r': out += "\\r"; continue;
      case 0x1B: out += "\\e"; continue;
      case 0x85: out += "\\N"; continue;
      case 0x2028: out += "\\L"; continue;
      case 0x2029: out += "\\P"; continue;
      default: break;
    }
    if (cp < 0) std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(s[from]));
    else if (cp <= 0xFF) std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(cp));
    else if (cp <= 0xFFFF) std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
    else std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(cp));
    out += buf;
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
        // The dot goes in front of the exponent: `1e+16` becomes `1.0e+16`, which is_plain_float
        // accepts.
        auto e = s.find_first_of("eE");
        s.insert(e, ".0");
      }
      return s;
    }
    case Value::Type::String: return needs_quotes(v.as_string()) ? quote(v.as_string()) : v.as_string();
    // Only empty collections have a one-line form. Callers test is_block first and send the others
    // through dump_node.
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
  // A nested block starts on its own line two columns further in; anything else follows the colon
  // on the same line.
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
      // The inner map was written with `indent + 2` spaces in front of each line. The first line
      // loses them because the padding and the dash take up the same width, so at indent 0 `
      // name: a` becomes `- name: a` and the keys below stay aligned.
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
  // An empty plain scalar is null, which is what `key:` with nothing after it gives.
  if (is_one_of(text, {"", "~", "null", "Null", "NULL"})) return Value();
  // The YAML 1.1 words count as booleans in these three spellings each; `y`, `n` or `yEs` fall
  // through and stay text.
  if (is_one_of(text, {"yes", "Yes", "YES", "true", "True", "TRUE", "on", "On", "ON"})) return Value(true);
  if (is_one_of(text, {"no", "No", "NO", "false", "False", "FALSE", "off", "Off", "OFF"})) return Value(false);
  if (auto i = parse_int(text)) return *i;
  if (auto f = parse_float(text)) return *f;
  return Value(std::string(text));
}

Value parse(std::string_view text, std::string_view source_name) {
  // A UTF-8 byte-order mark is allowed at the start and is not part of the document.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  if (text.size() > kMaxDocumentBytes)
    throw YamlError(format("%s: YAML hujjati juda katta: %d bayt (chegara %d bayt)", source_name, text.size(),
                           kMaxDocumentBytes),
                    std::string(source_name), 0, 0);
  // The builder reads `text` in place, which works because it does not live longer than this call.
  TreeBuilder builder(text, std::string(source_name));
  return builder.build();
}

Value load_file(const std::string& path) {
  std::error_code ec;
  // Checked first because opening a directory as a stream can succeed on some platforms and fail
  // only on reading. With `ec` a missing path does not throw here; it is reported by the failed
  // open below.
  if (std::filesystem::is_directory(path, ec))
    throw FileError("Faylni o'qib bo'lmadi: " + path + " (bu papka, fayl emas)");
  // A file far larger than any document is refused before it is read into memory.
  if (auto size = std::filesystem::file_size(path, ec); !ec && size > kMaxDocumentBytes + 3)
    throw YamlError(format("%s: YAML hujjati juda katta: %d bayt (chegara %d bayt)", path, size, kMaxDocumentBytes),
                    path, 0, 0);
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
