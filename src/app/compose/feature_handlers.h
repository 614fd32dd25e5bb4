// Where the feature units hand their state handlers and home tasks to the bot.
#pragma once

#include "army/army_settings.h"
#include "core/bot.h"

namespace sarvik {

// Registers every feature unit's handlers on `bot` and keeps the units alive with it (by name:
// "army", "storage", "search", "deploy", "collect", "village", "lab", "donation", "collector_estimate"). `army` is the composition applied when
// the bot was built.
void install_feature_handlers(VellBot& bot, const army::StartupArmy& army);

}  // namespace sarvik
