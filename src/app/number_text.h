// Numbers as the log lines show them: comma thousands separators, "?" for an unknown amount.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace sarvik {

// 1937287 -> "1,937,287"; -5000 -> "-5,000".
std::string format_thousands(int64_t value);

// Like format_thousands, but an absent or zero amount is "?" (a zero on screen is
// almost always an unread one).
std::string format_amount_or_unknown(std::optional<int64_t> value);

// Whole percentage of a fraction ("%.0f%%" of fraction x 100), or "?" when unknown.
std::string format_percent_or_unknown(std::optional<double> fraction);

}  // namespace sarvik
