#include "app/safe_print.h"

#include <langinfo.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstring>

namespace sarvik {

namespace {

bool console_is_utf8() {
  static const bool utf8 = [] {
    // Honour the user's locale for the codeset question, then restore the C locale.
    const char* old = std::setlocale(LC_CTYPE, nullptr);
    std::string saved = old ? old : "C";
    std::setlocale(LC_CTYPE, "");
    const char* cs = nl_langinfo(CODESET);
    bool yes = cs && (std::strcmp(cs, "UTF-8") == 0 || std::strcmp(cs, "utf8") == 0);
    std::setlocale(LC_CTYPE, saved.c_str());
    return yes;
  }();
  return utf8;
}

bool write_line(const std::string& text) {
  std::string line = text + "\n";
  size_t n = std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  return n == line.size();
}

}  // namespace

std::string encode_for_console(const std::string& utf8, bool ascii_only) {
  if (!ascii_only) return utf8;
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if ((c & 0xC0) != 0x80) {
      out += '?';  // one replacement per character, not per byte
    }
  }
  return out;
}

void safe_print(const std::string& text) {
  // Pipes and files get UTF-8 as it is; only a console with another codeset needs replacing.
  bool replace = isatty(fileno(stdout)) && !console_is_utf8();
  write_line(encode_for_console(text, replace));
}

void safe_print_strict(const std::string& text) {
  bool replace = isatty(fileno(stdout)) && !console_is_utf8();
  if (write_line(encode_for_console(text, replace))) return;
  write_line(encode_for_console(text, true));
}

}  // namespace sarvik
