// The bot's states, in the order users see them, and the sets the loop consults.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace sarvik {

enum class State {
  HOME,
  CHECK_ARMY,
  WAIT_ARMY,
  ATTACK,
  FIND_MATCH,
  CHECK_LOOT,
  DEPLOY,
  FINISH,
  COLLECT,
  RECONNECT,
  ERROR_RECOVERY,
  SWITCH_ACCOUNT,
};

inline constexpr std::array<State, 12> ALL_STATES = {
    State::HOME,       State::CHECK_ARMY, State::WAIT_ARMY, State::ATTACK,    State::FIND_MATCH,
    State::CHECK_LOOT, State::DEPLOY,     State::FINISH,    State::COLLECT,   State::RECONNECT,
    State::ERROR_RECOVERY, State::SWITCH_ACCOUNT};

// The names are shown to users and appear in recovery signatures.
inline constexpr std::string_view state_name(State s) {
  switch (s) {
    case State::HOME: return "HOME";
    case State::CHECK_ARMY: return "CHECK_ARMY";
    case State::WAIT_ARMY: return "WAIT_ARMY";
    case State::ATTACK: return "ATTACK";
    case State::FIND_MATCH: return "FIND_MATCH";
    case State::CHECK_LOOT: return "CHECK_LOOT";
    case State::DEPLOY: return "DEPLOY";
    case State::FINISH: return "FINISH";
    case State::COLLECT: return "COLLECT";
    case State::RECONNECT: return "RECONNECT";
    case State::ERROR_RECOVERY: return "ERROR_RECOVERY";
    case State::SWITCH_ACCOUNT: return "SWITCH_ACCOUNT";
  }
  return "?";
}

inline std::optional<State> state_from_name(std::string_view name) {
  for (State s : ALL_STATES)
    if (state_name(s) == name) return s;
  return std::nullopt;
}

// Only here may the run-time limit (and a scheduled break) interrupt the bot.
inline constexpr std::array<State, 3> SAFE_STOP_STATES = {State::HOME, State::RECONNECT, State::WAIT_ARMY};

inline constexpr bool is_safe_stop_state(State s) {
  for (State safe : SAFE_STOP_STATES)
    if (safe == s) return true;
  return false;
}

inline constexpr std::array<std::string_view, 3> VALID_STRATEGIES = {"mixed", "attack_only", "farming_only"};

}  // namespace sarvik
