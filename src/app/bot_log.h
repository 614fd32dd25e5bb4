// The bot's log channel ("bot"): the steps of a run log under it, whichever subsystem holds
// them. One object for all of them, so files compiled together in one unit share it.
#pragma once

#include "app/log.h"

namespace sarvik {

inline const logging::Logger bot_log("bot");

}  // namespace sarvik
