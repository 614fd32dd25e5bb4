// Typed reading of one time, count or ratio setting where it is used. A value that is missing
// or null gives the default quietly; one that is not a number (text, a boolean, .nan, .inf) or
// lies outside the range gives the default and one WARNING naming the key, the value and the
// default used (once per key and value in the process, so readers in a loop do not flood it).
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include "app/value.h"

namespace sarvik {

inline constexpr double kNoUpperBound = std::numeric_limits<double>::max();
// Bounds of a count that its reader clamps itself (a floor its unit defines): any whole
// number that fits an int is taken, anything else gives the default with the warning.
inline constexpr int64_t kIntMin = std::numeric_limits<int32_t>::min();
inline constexpr int64_t kIntMax = std::numeric_limits<int32_t>::max();

// A finite number in [min, max]; integers widen.
double read_number_setting(const Value& config, std::string_view dotted, double fallback, double min,
                           double max = kNoUpperBound);

// A whole number in [min, max]; a float with no fractional part (3.0) counts as whole.
int64_t read_int_setting(const Value& config, std::string_view dotted, int64_t fallback, int64_t min,
                         int64_t max = std::numeric_limits<int64_t>::max());

// As read_number_setting for a setting whose absence means something of its own: missing or
// null gives nothing; an invalid value gives nothing and the warning says it is ignored.
std::optional<double> read_optional_number_setting(const Value& config, std::string_view dotted, double min,
                                                   double max = kNoUpperBound);

}  // namespace sarvik
