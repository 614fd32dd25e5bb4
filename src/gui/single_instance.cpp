// The lock's port; the sockets are in single_instance_posix.cpp and single_instance_win32.cpp.
#include "gui/single_instance.h"

#include <cstdlib>

namespace sarvik::gui {

int lock_port() {
  if (const char* env = std::getenv("SARVIK_GUI_LOCK_PORT")) {
    char* end = nullptr;
    long v = std::strtol(env, &end, 10);
    if (end && *end == '\0' && v > 0 && v < 65536) return static_cast<int>(v);
  }
  return LOCK_PORT;
}

}  // namespace sarvik::gui
