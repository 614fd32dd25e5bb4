// The telemetry log channel, one object for the files that log on it (compiled together in one unit).
#pragma once

#include "app/log.h"

namespace sarvik {

inline const logging::Logger telemetry_log("telemetry");

}  // namespace sarvik
