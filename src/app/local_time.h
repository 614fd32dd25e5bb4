// Local wall-clock time as text.
#pragma once

#include <chrono>
#include <string>

namespace sarvik {

// strftime of the local time (e.g. "%Y-%m-%d %H:%M:%S"); empty for an empty result.
std::string format_local_time(std::chrono::system_clock::time_point when, const char* pattern);

}  // namespace sarvik
