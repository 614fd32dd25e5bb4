/*
 * Turns counts and fractions into short log text, with a question mark standing in where a value
 * is absent.
 */
#include "app/number_text.h"

#include "app/text_format.h"

namespace sarvik {

std::string format_thousands(int64_t value) {
  const bool negative = value < 0;
  // Work on the unsigned magnitude so INT64_MIN does not overflow.
  uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  std::string digits = std::to_string(magnitude);
  std::string out;
  out.reserve(digits.size() + digits.size() / 3 + 1);
  // Length of the first, possibly shorter group. For 1937287 it is 1, so commas go before digits 1
  // and 4. For 123456 it is 0, and the `i != 0` test prevents a leading comma.
  const size_t lead = digits.size() % 3;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i != 0 && (i % 3) == lead % 3) out.push_back(',');
    out.push_back(digits[i]);
  }
  return negative ? "-" + out : out;
}

std::string format_amount_or_unknown(std::optional<int64_t> value) {
  if (!value || *value == 0) return "?";
  return format_thousands(*value);
}

std::string format_percent_or_unknown(std::optional<double> fraction) {
  if (!fraction) return "?";
  return format("%.0f%%", *fraction * 100.0);
}

}  // namespace sarvik
