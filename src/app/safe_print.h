// Console output that never fails on a console that cannot show a character.
#pragma once

#include <string>

namespace sarvik {

// Prints the text and a newline; characters the console's encoding cannot show are replaced.
void safe_print(const std::string& text);

// Stricter form for migration notices: falls back to ASCII with replacement, and prints
// nothing if even that fails.
void safe_print_strict(const std::string& text);

// The text as the console's encoding can show it ('?' for what it cannot).
std::string encode_for_console(const std::string& utf8, bool ascii_only);

}  // namespace sarvik
