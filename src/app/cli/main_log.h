// The command line's log channel ("main"), shared by the commands that log on it, so files
// compiled together in one unit share it.
#pragma once

#include "app/log.h"

namespace sarvik::cli {

inline const logging::Logger& main_log() {
  static const logging::Logger l("main");
  return l;
}

}  // namespace sarvik::cli
