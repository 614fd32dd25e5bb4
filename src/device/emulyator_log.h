// The emulator control's log channel, one object for the files that log on it (compiled together in one unit).
#pragma once

#include "app/log.h"

namespace sarvik::device {

inline const logging::Logger emulyator_log("emulyator");

}  // namespace sarvik::device
