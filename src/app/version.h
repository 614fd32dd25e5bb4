// The program's name and version, shared by --version, the window title and the start-up summary.
#pragma once

namespace sarvik {
inline constexpr const char* APP_NAME = "Sarvik";
inline constexpr const char* APP_VERSION = "1.7.0";
}  // namespace sarvik
