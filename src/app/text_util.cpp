/*
 * Trims, lowers and rounds values, and decodes, encodes and classifies UTF-8 characters. The
 * functions keep no state between calls, apart from a locale handle that upper_code_point creates
 * once. A caller can walk a text with next_code_point, advancing by the returned length, and write
 * changed characters back with append_utf8.
 */
#include "app/text_util.h"

#include <cmath>
#include <cwctype>

#ifndef _WIN32
#include <locale.h>
#endif

namespace sarvik {

namespace {
// A fixed ASCII set, so the result does not depend on the process locale.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }
}  // namespace

std::string trim(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && is_blank(text[b])) ++b;
  while (e > b && is_blank(text[e - 1])) --e;
  return std::string(text.substr(b, e - b));
}

std::string to_lower(std::string_view text) {
  std::string out(text);
  // Bytes of multi-byte characters are above 0x7F and pass unchanged.
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string trim_lower(std::string_view text) { return to_lower(trim(text)); }

double round_half_even(double value) {
  const double fl = std::floor(value);
  const double diff = value - fl;
  if (diff > 0.5) return fl + 1;
  if (diff < 0.5) return fl;
  // Exactly half: the even neighbour wins. For -2.5 the floor is -3, which is odd, so the result
  // is -2.
  return std::fmod(fl, 2.0) == 0.0 ? fl : fl + 1;
}

std::pair<uint32_t, size_t> next_code_point(std::string_view s, size_t i) {
  // The end of the text also gives length 0, so a caller must check the position to tell it from a
  // bad byte. A NUL character gives value 0 with length 1.
  if (i >= s.size()) return {0, 0};
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return {b, 1};
  size_t len = (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
  if (len == 0 || i + len > s.size()) return {0, 0};
  // Keeps the payload bits of the lead byte: mask 0x1F, 0x0F or 0x07 for length 2, 3 or 4. Bytes
  // C3 A9 give 3, then (3 << 6) | 0x29 = 0xE9.
  uint32_t cp = b & (0x7F >> len);
  for (size_t k = 1; k < len; ++k) {
    const auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return {0, 0};
    cp = (cp << 6) | (c & 0x3F);
  }
  if (cp < 0x80 || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF) return {0, 0};
  return {cp, len};
}

// The reverse of next_code_point: 0xE9 gives C3 A9. The value is not checked, so it must not
// exceed 0x10FFFF.
void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool non_ascii_letter(uint32_t cp) {
  // The multiplication and division signs sit among the Latin letters. Whatever the ranges below
  // don't exclude counts as a letter, even a combining accent such as U+0301.
  if (cp < 0xC0 || cp == 0xD7 || cp == 0xF7) return false;
  if (cp >= 0x2000 && cp <= 0x2BFF) return false;  // punctuation, symbols, arrows
  if (cp >= 0x3000 && cp <= 0x303F) return false;  // CJK punctuation
  if (cp >= 0xD800 && cp <= 0xF8FF) return false;  // surrogates, private use
  if (cp >= 0xFE00 && cp <= 0xFE0F) return false;  // variation selectors
  if (cp >= 0xFF00 && cp <= 0xFF20) return false;  // full-width punctuation
  if (cp >= 0x1F000) return false;                 // pictographs
  return true;
}

uint32_t upper_code_point(uint32_t cp) {
  if (cp < 0x80) return cp >= 'a' && cp <= 'z' ? cp - 'a' + 'A' : cp;
#ifdef _WIN32
  // wint_t has 16 bits on Windows, so a larger value would be cut to a different character.
  if (cp > 0xFFFF) return cp;
  return static_cast<uint32_t>(std::towupper(static_cast<wint_t>(cp)));
#else
  // The process may run in the "C" locale; the case tables of C.UTF-8 are asked directly.
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  // Without that locale on the system, non-ASCII characters stay as they are.
  if (utf8 == static_cast<locale_t>(0)) return cp;
  return static_cast<uint32_t>(towupper_l(static_cast<wint_t>(cp), utf8));
#endif
}

}  // namespace sarvik
