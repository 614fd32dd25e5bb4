// The composition root: where a front end (the command line, the GUI bridge, the
// multi-instance runner) builds a bot with every unit this build carries wired in.
#pragma once

#include <memory>
#include <set>
#include <string>

#include "app/value.h"
#include "core/bot.h"

namespace sarvik {

// A VellBot built from `config` with the presets laid under its configuration (attack
// strategy, army composition), the feature handlers registered, the zoom-out and the optional
// services plugged in, and the build's capabilities declared. Same arguments as VellBot's.
std::unique_ptr<VellBot> build_bot(const Value& config, VellBot::LogCallback log_callback = {},
                                   VellBot::StatusCallback status_callback = {},
                                   VellBot::StatsCallback stats_callback = {}, BotOptions options = {});

// The `capability` keys of the units this build wires in: what readiness (the bot's, doctor's,
// the GUI's) may call available.
const std::set<std::string>& build_capabilities();

}  // namespace sarvik
