/*
 * Turns the text of OCR readings into loot numbers and army counts, then settles on one value
 * among several readings. The parsers first drop every character outside a small accepted set, so
 * stray marks do not spoil a reading, and give nothing when no number is left. The pickers vote by
 * counting equal values. No state is kept between calls.
 */
#include "vision/ocr_parse.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <map>
#include <string>

namespace sarvik::vision {

namespace {

bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// The result is a view into the caller's characters, so it must not outlive them.
std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Digits only, as a non-negative integer; absent without digits or beyond 64 bits.
std::optional<int64_t> digits_value(std::string_view s) {
  int64_t v = 0;
  bool any = false;
  for (char c : s) {
    if (c < '0' || c > '9') continue;
    any = true;
    // Tested before multiplying, because signed overflow is undefined; passing guarantees that v *
    // 10 plus the digit still fits.
    if (v > (INT64_MAX - (c - '0')) / 10) return std::nullopt;
    v = v * 10 + (c - '0');
  }
  if (!any) return std::nullopt;
  return v;
}

int digit_count(int64_t v) {
  int n = 1;
  while (v >= 10) {
    v /= 10;
    ++n;
  }
  return n;
}

}  // namespace

std::optional<int64_t> parse_loot_number(std::optional<std::string_view> raw) {
  if (!raw || raw->empty()) return std::nullopt;
  std::string text;
  for (char c : trim(*raw)) {
    const char u = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if ((u >= '0' && u <= '9') || u == '.' || u == ',' || u == 'K' || u == 'M' || u == 'B') text += u;
  }
  if (text.empty()) return std::nullopt;

  const size_t letter = text.find_first_of("KMB");
  // Without a suffix, points and commas count as thousands separators and are skipped: "1.937.287"
  // gives 1937287, and "12.5" gives 125.
  if (letter == std::string::npos) return digits_value(text);

  const double multiplier = text[letter] == 'K' ? 1e3 : text[letter] == 'M' ? 1e6 : 1e9;
  text.resize(letter);
  if (text.empty()) return std::nullopt;
  for (char& c : text) {
    if (c == ',') c = '.';
  }
  // With a suffix, only the last separator is the decimal point; earlier ones are dropped.
  // "1.234,5K" becomes "1234.5" and gives 1234500.
  const size_t last_point = text.rfind('.');
  std::string number;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '.' || i == last_point) number += text[i];
  }
  // A decimal number needs at least one digit ("5.", ".5" and "5" are fine, "." is not).
  if (number.find_first_of("0123456789") == std::string::npos) return std::nullopt;
  // from_chars is locale-independent and refuses a leading point, so give it a zero.
  if (number.front() == '.') number.insert(number.begin(), '0');
  double value = 0;
  const auto [end, err] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (err != std::errc() || end != number.data() + number.size()) return std::nullopt;
  // Rounding comes before the cast, which would otherwise truncate a product that lands just under
  // a whole number. The limit sits slightly below the 64-bit maximum, keeping the cast defined.
  const double scaled = std::nearbyint(value * multiplier);
  if (!std::isfinite(scaled) || scaled >= 9.2e18) return std::nullopt;
  return static_cast<int64_t>(scaled);
}

std::optional<int64_t> pick_loot_value(const std::vector<std::optional<int64_t>>& values) {
  std::map<int64_t, int> counts;
  for (const auto& v : values) {
    if (v) ++counts[*v];
  }
  if (counts.empty()) return std::nullopt;
  auto best = counts.begin();
  for (auto it = counts.begin(); it != counts.end(); ++it) {
    // Compared left to right: 12, 120, 12 picks 12 by frequency, while 12, 120 picks 120.
    const auto key = [](const auto& e) { return std::make_tuple(e.second, digit_count(e.first), e.first); };
    if (key(*it) > key(*best)) best = it;
  }
  return best->first;
}

std::optional<ArmyCount> parse_army_count(std::optional<std::string_view> raw) {
  if (!raw || raw->empty()) return std::nullopt;
  std::string text;
  for (char c : trim(*raw)) {
    if ((c >= '0' && c <= '9') || c == '.' || c == ',' || c == '/' || c == ' ') text += c;
  }
  const size_t slash = text.find('/');
  if (slash == std::string::npos) return std::nullopt;
  const auto left = digits_value(std::string_view(text).substr(0, slash));
  const auto right = digits_value(std::string_view(text).substr(slash + 1));
  if (!left || !right) return std::nullopt;
  return ArmyCount{*left, *right};
}

std::optional<ArmyCount> pick_army_count(const std::vector<ArmyCount>& readings) {
  std::optional<ArmyCount> best;
  int best_count = 0;
  for (size_t i = 0; i < readings.size(); ++i) {
    int count = 0;
    for (const auto& r : readings) count += r == readings[i] ? 1 : 0;
    // The strict comparison keeps the earlier pair on a tie; with no readings the result stays
    // absent.
    if (count > best_count) {
      best_count = count;
      best = readings[i];
    }
  }
  return best;
}

}  // namespace sarvik::vision
