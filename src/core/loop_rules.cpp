/*
 * Stateless checks for the main loop, which passes in the clock readings; `now` must share a time
 * base with the deadline or last save it is compared with.
 */
#include "core/loop_rules.h"

#include <algorithm>
#include <cctype>

namespace sarvik {

StrategyChoice resolve_strategy(const Value* value) {
  StrategyChoice c;
  // A setting that is absent or null is a normal case: `known` stays true and `raw` empty.
  if (!value || value->is_null()) {
    c.strategy = "mixed";
    return c;
  }
  c.raw = value->is_string() ? value->as_string() : value->to_display();
  std::string s = value->is_string() ? value->as_string() : std::string();
  size_t b = s.find_first_not_of(" \t\r\n");
  size_t e = s.find_last_not_of(" \t\r\n");
  s = b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
  // Goes through unsigned char because tolower is undefined for negative values.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  for (auto valid : VALID_STRATEGIES) {
    if (s == valid) {
      c.strategy = s;
      return c;
    }
  }
  c.strategy = "mixed";
  c.known = false;
  return c;
}

bool run_limit_reached(std::optional<double> deadline, double now, State state) {
  return deadline && now >= *deadline && is_safe_stop_state(state);
}

bool stats_save_due(bool force, double last_save, double now, double min_interval) {
  // With the default interval and a save at 100, 104 is too early and 105 is due.
  return force || now - last_save >= min_interval;
}

}  // namespace sarvik
