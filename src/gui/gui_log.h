// The window's log channel ("gui"): the bridge's own notices, the window app and the
// single-instance lock log under it. One accessor for all of them, so files compiled together
// in one unit share it.
#pragma once

#include "app/log.h"

namespace sarvik::gui {

inline constexpr const char* GUI_LOG_CHANNEL = "gui";

inline const logging::Logger& gui_log() {
  static const logging::Logger l(GUI_LOG_CHANNEL);
  return l;
}

}  // namespace sarvik::gui
