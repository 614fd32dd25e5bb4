// Pure rules of the main loop: the strategy setting, the run-time limit, the save throttle.
#pragma once

#include <optional>
#include <string>

#include "app/value.h"
#include "core/bot_state.h"

namespace sarvik {

struct StrategyChoice {
  std::string strategy;  // always one of VALID_STRATEGIES
  bool known = true;     // false: the raw value was not valid and `mixed` is used
  std::string raw;       // the value as written, for the warning
};
// Trimmed and lower-cased; anything else (or a non-text value) is `mixed`, not known.
StrategyChoice resolve_strategy(const Value* value);

// The run ends for the limit only once the deadline passed and the state is a safe one.
bool run_limit_reached(std::optional<double> deadline, double now, State state);

// Unless forced, a save waits `min_interval` seconds after the previous one.
bool stats_save_due(bool force, double last_save, double now, double min_interval = 5.0);

}  // namespace sarvik
