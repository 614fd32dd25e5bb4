// The optional services of a bot (zoom-out, telemetry, notifier, remote control, pacing),
// plugged in by the composition root. Each has its own function so that a service's unit
// changes only its own lines.
#pragma once

#include "core/bot.h"

namespace sarvik {

void plug_bot_services(VellBot& bot);

}  // namespace sarvik
