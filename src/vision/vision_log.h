// The vision log channel, one object for the files that log on it (compiled together in one unit).
#pragma once

#include "app/log.h"

namespace sarvik::vision {

inline const logging::Logger vision_log("vision");

}  // namespace sarvik::vision
