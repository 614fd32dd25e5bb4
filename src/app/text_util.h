// Small text and number helpers shared by every subsystem.
#pragma once

#include <string>
#include <string_view>

namespace sarvik {

// Without leading and trailing blanks, tabs and line breaks.
std::string trim(std::string_view text);
// ASCII lower case.
std::string to_lower(std::string_view text);
std::string trim_lower(std::string_view text);

// Nearest whole number, a half going to the even neighbour (2.5 -> 2, 3.5 -> 4).
double round_half_even(double value);

}  // namespace sarvik
