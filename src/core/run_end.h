// Why a run of the bot ended, and the exit code of `sarvik run` for it: 0 only when the user
// or the schedule stopped the bot, another code for each way the bot gave up.
#pragma once

#include <string_view>

namespace sarvik {

enum class RunEnd {
  None,           // still running, or never started
  UserStop,       // stop() from a front end, Telegram or Ctrl+C
  Schedule,       // the run-time limit in a safe state
  ConnectFailed,  // no device after the connect retries
  ErrorLimit,     // bot.max_retries consecutive errors
  StorageFull,    // storages full and nowhere to go
  Internal,       // a state without a handler, an error escaping the loop
};

inline constexpr std::string_view run_end_name(RunEnd end) {
  switch (end) {
    case RunEnd::None: return "none";
    case RunEnd::UserStop: return "user_stop";
    case RunEnd::Schedule: return "schedule";
    case RunEnd::ConnectFailed: return "connect_failed";
    case RunEnd::ErrorLimit: return "error_limit";
    case RunEnd::StorageFull: return "storage_full";
    case RunEnd::Internal: return "internal";
  }
  return "?";
}

// Exit codes of `sarvik run` (the README lists them). 1 and 2 belong to the configuration and
// the command line; 6 to a working folder held by another bot.
inline constexpr int run_exit_code(RunEnd end) {
  switch (end) {
    case RunEnd::UserStop:
    case RunEnd::Schedule: return 0;
    case RunEnd::ConnectFailed: return 3;
    case RunEnd::ErrorLimit: return 4;
    case RunEnd::StorageFull: return 5;
    case RunEnd::None:
    case RunEnd::Internal: return 1;
  }
  return 1;
}

inline constexpr int EXIT_FOLDER_LOCKED = 6;

}  // namespace sarvik
