#include "gui/settings_file.h"

#include <cctype>
#include <cmath>
#include <cstdio>

#include "app/migrations.h"
#include "app/text_util.h"
#include "app/yaml_io.h"

namespace sarvik::gui {

namespace {

struct Line {
  size_t begin;  // offset of the line in the text
  size_t end;    // offset past its line break
  std::string body;  // without the line break
};

std::vector<Line> split_lines(const std::string& raw) {
  std::vector<Line> lines;
  size_t pos = 0;
  while (pos < raw.size()) {
    size_t nl = raw.find('\n', pos);
    size_t end = nl == std::string::npos ? raw.size() : nl + 1;
    std::string body = raw.substr(pos, (nl == std::string::npos ? raw.size() : nl) - pos);
    if (!body.empty() && body.back() == '\r') body.pop_back();
    lines.push_back({pos, end, std::move(body)});
    pos = end;
  }
  return lines;
}

size_t indent_of(const std::string& body) {
  size_t i = 0;
  while (i < body.size() && body[i] == ' ') ++i;
  return i;
}

bool blank_or_comment(const std::string& body) {
  const std::string t = trim(body);
  return t.empty() || t[0] == '#';
}

// "key:" possibly followed by blanks and a comment, at the start of `body` after `indent`.
bool opens_block(const std::string& body, size_t indent, const std::string& key) {
  if (body.compare(indent, key.size(), key) != 0) return false;
  std::string rest = body.substr(indent + key.size());
  size_t i = 0;
  while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\t')) ++i;
  if (i >= rest.size() || rest[i] != ':') return false;
  const std::string after = trim(rest.substr(i + 1));
  return after.empty() || after[0] == '#';
}

bool names_key(const std::string& body, size_t indent, const std::string& key) {
  if (body.compare(indent, key.size(), key) != 0) return false;
  size_t i = indent + key.size();
  while (i < body.size() && (body[i] == ' ' || body[i] == '\t')) ++i;
  return i < body.size() && body[i] == ':';
}

// A text YAML reads back as the same text without quotes: a plain word that is not a number,
// a truth value or null in any of YAML 1.1's spellings.
bool plain_word(const std::string& s) {
  if (s.empty() || s.size() > 64 || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
  for (char c : s)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') return false;
  static const char* special[] = {"true", "false", "yes", "no", "on", "off", "y", "n", "null", "nan", "inf"};
  const std::string low = to_lower(s);
  for (const char* w : special)
    if (low == w) return false;
  return true;
}

std::string line_ending_of(const std::string& raw) { return raw.find("\r\n") != std::string::npos ? "\r\n" : "\n"; }

}  // namespace

std::string yaml_scalar_text(const Value& v) {
  switch (v.type()) {
    case Value::Type::Null: return "null";
    case Value::Type::Bool: return v.as_bool() ? "true" : "false";
    case Value::Type::Int: return std::to_string(v.as_int());
    case Value::Type::Float: {
      const double d = v.as_double();
      if (!std::isfinite(d)) return std::isnan(d) ? ".nan" : (d > 0 ? ".inf" : "-.inf");
      char buf[40];
      std::snprintf(buf, sizeof buf, "%.15g", d);
      std::string s = buf;
      if (s.find_first_of(".eE") == std::string::npos) s += ".0";
      return s;
    }
    case Value::Type::String: {
      if (plain_word(v.as_string())) return v.as_string();
      std::string out = "\"";
      for (char c : v.as_string()) {
        if (c == '"' || c == '\\') {
          out += '\\';
          out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(c));
          out += buf;
        } else {
          out += c;
        }
      }
      return out + "\"";
    }
    default: return yaml::dump(v);
  }
}

std::optional<std::string> insert_config_key_text(const std::string& raw, const std::string& dotted,
                                                  const Value& value) {
  const std::string eol = line_ending_of(raw);
  const size_t dot = dotted.find('.');
  std::string text = raw;
  auto append = [&](const std::string& block) {
    if (!text.empty() && text.back() != '\n') text += eol;
    return text + block;
  };
  if (dot == std::string::npos) return append(dotted + ": " + yaml_scalar_text(value) + eol);
  const std::string section = dotted.substr(0, dot);
  const std::string key = dotted.substr(dot + 1);
  if (key.find('.') != std::string::npos) return std::nullopt;

  const auto lines = split_lines(raw);
  size_t open = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    if (indent_of(lines[i].body) != 0 || blank_or_comment(lines[i].body)) continue;
    if (names_key(lines[i].body, 0, section)) {
      if (!opens_block(lines[i].body, 0, section)) return std::nullopt;  // flow style or a scalar
      open = i;
      break;
    }
  }
  if (open == lines.size())
    return append(section + ":" + eol + "  " + key + ": " + yaml_scalar_text(value) + eol);
  // The section's block: the following lines that are indented, comments and blanks included;
  // the new key goes after its last indented key line.
  size_t last = open;
  size_t child_indent = 0;
  for (size_t i = open + 1; i < lines.size(); ++i) {
    const std::string& body = lines[i].body;
    if (blank_or_comment(body)) continue;
    const size_t ind = indent_of(body);
    if (ind == 0) break;
    if (child_indent == 0) child_indent = ind;
    last = i;
  }
  if (child_indent == 0) child_indent = 2;
  const std::string new_line = std::string(child_indent, ' ') + key + ": " + yaml_scalar_text(value) + eol;
  const size_t at = lines[last].end;
  std::string prefix = raw.substr(0, at);
  if (!prefix.empty() && prefix.back() != '\n') prefix += eol;
  return prefix + new_line + raw.substr(at);
}

SettingsText settings_file_text(const std::optional<std::string>& raw, const Value& file_tree, const Value& target,
                                const std::vector<std::string>& keys) {
  if (!raw || trim(*raw).empty()) return {yaml::dump(target), true};
  std::string text = *raw;
  bool ok = true;
  for (const auto& key : keys) {
    const Value* now = file_tree.find_path(key);
    const Value* fresh = target.find_path(key);
    if (!fresh) continue;
    if (now && *now == *fresh) continue;
    if (now && !now->is_map() && !now->is_list()) {
      auto [edited, count] = set_config_scalar_text(text, key, yaml_scalar_text(*fresh));
      if (count != 1) {
        ok = false;
        break;
      }
      text = std::move(edited);
    } else if (!now) {
      auto edited = insert_config_key_text(text, key, *fresh);
      if (!edited) {
        ok = false;
        break;
      }
      text = std::move(*edited);
    } else {
      ok = false;
      break;
    }
  }
  if (ok) {
    try {
      if (yaml::dump(yaml::parse(text, "config.yaml")) == yaml::dump(target)) return {text, true};
    } catch (const std::exception&) {
    }
  }
  return {yaml::dump(target), false};
}

}  // namespace sarvik::gui
