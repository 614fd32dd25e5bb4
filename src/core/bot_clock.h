// Clocks of the bot: a monotonic one for intervals, wall-clock seconds for file names.
#pragma once

#include <chrono>

namespace sarvik {

inline double monotonic_now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

inline long long unix_seconds() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace sarvik
