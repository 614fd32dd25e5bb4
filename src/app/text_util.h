// Small text and number helpers shared by every subsystem.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace sarvik {

// Without leading and trailing blanks, tabs and line breaks.
std::string trim(std::string_view text);
// ASCII lower case.
std::string to_lower(std::string_view text);
std::string trim_lower(std::string_view text);

// Nearest whole number, a half going to the even neighbour (2.5 -> 2, 3.5 -> 4).
double round_half_even(double value);

// One UTF-8 code point starting at byte `i`: its value and length, or length 0 for a bad byte
// (a stray continuation byte, a cut sequence, an over-long form).
std::pair<uint32_t, size_t> next_code_point(std::string_view text, size_t i);
// Appends `cp` encoded as UTF-8.
void append_utf8(std::string& out, uint32_t cp);
// Letters of other scripts (Latin supplements, Greek, Cyrillic, ...), not punctuation, symbols
// or pictographs.
bool non_ascii_letter(uint32_t cp);
// The upper-case form of a code point (any script the C library knows); others unchanged.
uint32_t upper_code_point(uint32_t cp);

}  // namespace sarvik
