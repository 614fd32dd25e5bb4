// The account rotation's log channel, one object for the files that log on it (compiled together in one unit).
#pragma once

#include "app/log.h"

namespace sarvik::accounts {

inline const logging::Logger account_switch_log("account_switch");

}  // namespace sarvik::accounts
