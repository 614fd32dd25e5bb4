// The calibration's log channel, one object for the files that log on it (compiled together in one unit).
#pragma once

#include "app/log.h"

namespace sarvik::calibration {

inline const logging::Logger calibrate_log("calibrate");

}  // namespace sarvik::calibration
