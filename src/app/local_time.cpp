/*
 * Turns a time point into local calendar fields through the reentrant localtime call, then into
 * text; a result over 63 characters comes back empty.
 */
#include "app/local_time.h"

#include <ctime>

namespace sarvik {

std::string format_local_time(std::chrono::system_clock::time_point when, const char* pattern) {
  std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
#ifdef _WIN32
  localtime_s(&tm, &t);
#else
  localtime_r(&t, &tm);
#endif
  char buf[64];
  size_t n = std::strftime(buf, sizeof buf, pattern, &tm);
  return std::string(buf, n);
}

}  // namespace sarvik
