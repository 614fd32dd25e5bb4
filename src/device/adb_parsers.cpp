/*
 * Turns the text adb prints into typed values, and device facts into labels for pickers and logs.
 * The line-based readers cut the output into views, trim each line and skip what does not fit,
 * while the single-value readers return an absent optional. Numbers go through one strict integer
 * parser, so half-numeric text counts as no number. The functions share no mutable state and can
 * be called in any order; only two constant regexes persist between calls.
 */
#include "device/adb_parsers.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <regex>

#include "app/text_format.h"

namespace sarvik::device {

namespace {

// The returned views point into `text`, which must outlive them. Blank lines are kept, but a final
// newline adds no extra one: "a\n" gives just "a". A '\r' stays on the line, so callers trim.
std::vector<std::string_view> adb_split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      if (start < text.size()) lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

std::vector<std::string> split_blanks(std::string_view line) {
  std::vector<std::string> fields;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    size_t b = i;
    while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    if (i > b) fields.emplace_back(line.substr(b, i - b));
  }
  return fields;
}

// The whole string must be a number: "5555x", " 5555", "+5555", empty text and values beyond int
// all come back absent. A minus sign is accepted, so callers check the range.
std::optional<int> parse_int(std::string_view s) {
  int v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

}  // namespace

// Property values outrank the serial. Among keywords the table order decides, not the property in
// which one appears.
std::string emulator_label(std::string_view serial, const std::map<std::string, std::string>& props) {
  std::string joined;
  for (const auto& [key, value] : props) {
    if (!joined.empty()) joined += ' ';
    joined += value;
  }
  joined = to_lower(joined);
  for (const auto& [keyword, label] : EMULATOR_PROP_KEYWORDS)
    if (joined.find(keyword) != std::string::npos) return label;
  if (serial.rfind("emulator-", 0) == 0) return "Android Emulyator (AVD)";
  auto colon = serial.rfind(':');
  if (colon != std::string_view::npos) {
    if (auto port = parse_int(serial.substr(colon + 1))) {
      for (const auto& [p, label] : EMULATOR_PORT_LABELS)
        if (p == *port) return label;
    }
  }
  return "emulyator";
}

std::optional<std::string> parse_foreground_package(std::string_view text) {
  // Captures the name after the user id and drops an optional activity: "Window{1a2b u0
  // com.foo/com.foo.Main}" yields "com.foo". The closing brace must follow directly.
  static const std::regex focus(R"(\bu\d+\s+([A-Za-z0-9_.]+)(?:/[A-Za-z0-9_.$]+)?\})");
  std::optional<std::string> found;
  for (auto raw : adb_split_lines(text)) {
    std::string line = trim(raw);
    if (line.rfind("mCurrentFocus=", 0) != 0) continue;
    std::smatch m;
    // A focus line without a match, such as "mCurrentFocus=null", leaves an earlier find in place.
    if (std::regex_search(line, m, focus)) found = m[1].str();
  }
  return found;
}

std::vector<AdbDeviceEntry> parse_devices_output(std::string_view text) {
  std::vector<AdbDeviceEntry> out;
  for (auto raw : adb_split_lines(text)) {
    std::string line = trim(raw);
    if (line.empty()) continue;
    if (to_lower(line).rfind("list of devices", 0) == 0) continue;
    auto fields = split_blanks(line);
    // Serial and state are both required; the fields after them are optional.
    if (fields.size() < 2) continue;
    AdbDeviceEntry e{fields[0], fields[1], ""};
    for (size_t i = 2; i < fields.size(); ++i) {
      if (fields[i].rfind("model:", 0) == 0) {
        e.model = fields[i].substr(6);
        std::replace(e.model.begin(), e.model.end(), '_', ' ');
        break;
      }
    }
    out.push_back(std::move(e));
  }
  return out;
}

std::optional<std::string> console_serial_twin(std::string_view serial) {
  constexpr std::string_view prefix = "emulator-";
  if (serial.rfind(prefix, 0) != 0) return std::nullopt;
  auto n = parse_int(serial.substr(prefix.size()));
  // The twin's port is N+1, so N stops at 65534 to keep it within 65535.
  if (!n || *n < 0 || *n >= 65535) return std::nullopt;
  return "127.0.0.1:" + std::to_string(*n + 1);
}

std::optional<std::pair<int, int>> parse_wm_size(std::string_view text) {
  static const std::regex size(R"((\d+)x(\d+))");
  // The match results hold iterators into this copy, so it has to live as long as `m`.
  std::string s(text);
  std::smatch m;
  if (!std::regex_search(s, m, size)) return std::nullopt;
  auto w = parse_int(m[1].str()), h = parse_int(m[2].str());
  if (!w || !h) return std::nullopt;
  return std::make_pair(*w, *h);
}

bool connect_output_succeeded(std::string_view stdout_text) {
  // A refusal worded "failed to connect to ..." does not match, because it lacks the "ed".
  return to_lower(trim(stdout_text)).find("connected") != std::string::npos;
}

std::string device_label(std::string_view serial, std::string_view state, std::string_view model,
                         std::string_view resolution) {
  std::string label(serial);
  for (auto part : {model, resolution}) {
    if (part.empty()) continue;
    label += "  \xC2\xB7  ";
    label += part;
  }
  // "device" is the normal ready state, so only other states are shown.
  if (!state.empty() && state != "device") {
    label += "  [";
    label += state;
    label += "]";
  }
  return label;
}

std::string devices_log_tail(const std::vector<ListedDevice>& devices) {
  if (devices.empty()) return "";
  std::string tail = " \xE2\x80\x94 ";
  for (size_t i = 0; i < devices.size(); ++i) {
    if (i) tail += "; ";
    tail += devices[i].serial + " [" + devices[i].state + "]";
    if (!devices[i].resolution.empty()) tail += " " + devices[i].resolution;
  }
  return tail;
}

std::string utf8_drop_invalid(std::string_view b) {
  std::string out;
  out.reserve(b.size());
  size_t i = 0;
  while (i < b.size()) {
    unsigned char c = static_cast<unsigned char>(b[i]);
    size_t len = 0;
    // Smallest code point that needs this length; a lower result means an overlong encoding.
    unsigned min = 0;
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      min = 0x10000;
    } else {
      // Stray continuation bytes (80-BF), C0 and C1 (overlong only) and F5 upwards cannot start a
      // character.
      ++i;
      continue;
    }
    // A sequence cut off by the end loses its lead here; its leftover continuation bytes are
    // dropped in later rounds.
    if (i + len > b.size()) {
      ++i;
      continue;
    }
    // The mask keeps the lead's payload bits: 1F, 0F or 07 for lengths 2, 3 and 4. E2 82 AC starts
    // as 2, then becomes 0x82 and finally 0x20AC.
    unsigned cp = c & (0xFF >> (len + 1));
    bool ok = true;
    for (size_t k = 1; k < len; ++k) {
      unsigned char cc = static_cast<unsigned char>(b[i + k]);
      if ((cc & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Besides broken and overlong sequences, this rejects UTF-16 surrogates and values above the
    // Unicode limit.
    if (!ok || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      ++i;  // drop the lead byte, resync on the next one
      continue;
    }
    out.append(b.substr(i, len));
    i += len;
  }
  return out;
}

std::string bytes_repr(std::string_view bytes) {
  const bool has_single = bytes.find('\'') != std::string_view::npos;
  const bool has_double = bytes.find('"') != std::string_view::npos;
  // Double quotes are chosen only when they avoid escaping; with both kinds present, single quotes
  // delimit and inner ones get a backslash.
  const char quote = has_single && !has_double ? '"' : '\'';
  std::string out = "b";
  out += quote;
  // Unsigned iteration keeps bytes from 0x80 up positive, so they reach the hex branch and print
  // as two digits.
  for (unsigned char c : bytes) {
    if (c == '\\' || c == static_cast<unsigned char>(quote)) {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c >= 0x7f) {
      out += sarvik::format("\\x%02x", static_cast<int>(c));
    } else {
      out += static_cast<char>(c);
    }
  }
  out += quote;
  return out;
}

}  // namespace sarvik::device
