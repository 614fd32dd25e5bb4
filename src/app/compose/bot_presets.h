// The presets laid under a bot's configuration while it is built: the named attack-strategy
// recipe, then the army composition.
#pragma once

#include <memory>

#include "army/army_settings.h"
#include "core/bot.h"

namespace sarvik {

// Appends both layers to `options.config_layers`; the composition applied at construction is
// recorded in `army` for the army unit.
void add_config_presets(BotOptions& options, const std::shared_ptr<army::StartupArmy>& army);

}  // namespace sarvik
