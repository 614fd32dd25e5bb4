// The base scan's log channel, one object for the files that log on it (compiled together in one unit).
#pragma once

#include "app/log.h"

namespace sarvik::inventory {

inline const logging::Logger base_scan_log("base_scan");

}  // namespace sarvik::inventory
