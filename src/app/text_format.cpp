/*
 * Turns a printf-style text and a list of typed arguments into a string. format_args walks the
 * text once, parses each placeholder and takes the next argument for it. Text conversions are
 * built and padded here, while numeric ones are handed to snprintf with a rebuilt specifier. The
 * arg_as_ helpers convert whatever type the argument holds, so a mismatch between placeholder and
 * argument still prints something.
 */
#include "app/text_format.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace sarvik {

std::string format_float_repr(double d) {
  if (std::isnan(d)) return "nan";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, d);
  std::string s(buf, res.ptr);
  // to_chars writes 2.0 as "2"; the suffix keeps it recognisable as a float. "1e+16" already has
  // an exponent and stays.
  if (s.find_first_of(".eE") == std::string::npos) s += ".0";
  return s;
}

namespace {

std::string arg_as_text(const FormatArg& a) {
  if (auto* s = std::get_if<std::string>(&a.v)) return *s;
  if (auto* i = std::get_if<int64_t>(&a.v)) return std::to_string(*i);
  if (auto* b = std::get_if<bool>(&a.v)) return *b ? "True" : "False";
  return format_float_repr(std::get<double>(a.v));
}

std::string arg_as_repr(const FormatArg& a) {
  if (auto* s = std::get_if<std::string>(&a.v)) {
    std::string out = "'";
    // Unsigned, because as a signed char the bytes of UTF-8 letters would be negative and fall
    // into the control-character branch.
    for (unsigned char c : *s) {
      if (c == '\\' || c == '\'') {
        out += '\\';
        out += static_cast<char>(c);
      } else if (c < 0x20 || c == 0x7f) {
        char esc[8];
        // A line feed becomes the four characters \x0a.
        std::snprintf(esc, sizeof esc, "\\x%02x", c);
        out += esc;
      } else {
        out += static_cast<char>(c);
      }
    }
    return out + "'";
  }
  return arg_as_text(a);
}

int64_t arg_as_int(const FormatArg& a) {
  if (auto* i = std::get_if<int64_t>(&a.v)) return *i;
  if (auto* b = std::get_if<bool>(&a.v)) return *b ? 1 : 0;
  if (auto* d = std::get_if<double>(&a.v)) return std::isfinite(*d) ? static_cast<int64_t>(*d) : 0;
  // Text given to a numeric conversion prints as 0.
  return 0;
}

double arg_as_double(const FormatArg& a) {
  if (auto* d = std::get_if<double>(&a.v)) return *d;
  if (auto* i = std::get_if<int64_t>(&a.v)) return static_cast<double>(*i);
  if (auto* b = std::get_if<bool>(&a.v)) return *b ? 1.0 : 0.0;
  return 0.0;
}

// Pads by characters, not bytes, so Uzbek texts line up.
size_t utf8_length(const std::string& s) {
  // Continuation bytes (10xxxxxx) are skipped, so a two-byte letter counts once.
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

std::string pad(std::string s, int width, bool left) {
  if (width <= 0) return s;
  size_t len = utf8_length(s);
  if (len >= static_cast<size_t>(width)) return s;
  std::string fill(static_cast<size_t>(width) - len, ' ');
  return left ? s + fill : fill + s;
}

}  // namespace

std::string format_args(std::string_view fmt, const std::vector<FormatArg>& args) {
  std::string out;
  out.reserve(fmt.size() + 16 * args.size());
  size_t next = 0;
  for (size_t i = 0; i < fmt.size(); ++i) {
    char c = fmt[i];
    if (c != '%') {
      out += c;
      continue;
    }
    size_t start = i;
    size_t j = i + 1;
    // A literal percent sign must be doubled: in "5% dan" the space would be read as a flag and
    // the d as the conversion.
    if (j < fmt.size() && fmt[j] == '%') {
      out += '%';
      i = j;
      continue;
    }
    // For "%-5.1f" this yields flags "-", width 5, precision 1 and conversion f. A leading 0 is
    // taken as a flag, so "%05d" has width 5.
    std::string flags;
    while (j < fmt.size() && std::string_view("-+ 0#").find(fmt[j]) != std::string_view::npos) flags += fmt[j++];
    int width = 0;
    while (j < fmt.size() && fmt[j] >= '0' && fmt[j] <= '9') width = width * 10 + (fmt[j++] - '0');
    // -1 means no precision was given; a bare "." means 0, as in printf.
    int precision = -1;
    if (j < fmt.size() && fmt[j] == '.') {
      ++j;
      precision = 0;
      while (j < fmt.size() && fmt[j] >= '0' && fmt[j] <= '9') precision = precision * 10 + (fmt[j++] - '0');
    }
    // The text ended inside a placeholder: its characters are copied as they stand.
    if (j >= fmt.size()) {
      out.append(fmt.substr(start));
      break;
    }
    char conv = fmt[j];
    // An unknown conversion is copied unchanged and uses up no argument.
    if (std::string_view("sdifeEgGxXr").find(conv) == std::string_view::npos) {
      out.append(fmt.substr(start, j - start + 1));
      i = j;
      continue;
    }
    if (next >= args.size()) {
      out.append(fmt.substr(start, j - start + 1));
      i = j;
      continue;
    }
    const FormatArg& a = args[next++];
    bool left = flags.find('-') != std::string::npos;
    std::string piece;
    if (conv == 's') {
      piece = arg_as_text(a);
      if (precision >= 0 && piece.size() > static_cast<size_t>(precision)) piece.resize(static_cast<size_t>(precision));
      piece = pad(piece, width, left);
    } else if (conv == 'r') {
      // A precision has no effect on %r.
      piece = pad(arg_as_repr(a), width, left);
    } else {
      // Numeric width and flags go to snprintf, so pad is not called here. "%05d" becomes
      // "%05lld", where ll must match the long long passed below.
      std::string spec = "%" + flags;
      if (width > 0) spec += std::to_string(width);
      if (precision >= 0) spec += "." + std::to_string(precision);
      char buf[128];
      if (conv == 'd' || conv == 'i' || conv == 'x' || conv == 'X') {
        spec += "ll";
        spec += conv == 'i' ? 'd' : conv;
        std::snprintf(buf, sizeof buf, spec.c_str(), static_cast<long long>(arg_as_int(a)));
      } else {
        spec += conv;
        std::snprintf(buf, sizeof buf, spec.c_str(), arg_as_double(a));
      }
      piece = buf;
    }
    out += piece;
    i = j;
  }
  return out;
}

}  // namespace sarvik
