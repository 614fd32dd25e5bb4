/*
 * Looks up parsed option values and builds the command list. A lookup that finds nothing returns
 * an empty optional, which lets commands tell an option that was not given from an empty text or a
 * zero.
 */
#include <iostream>

#include "app/cli/command.h"

namespace sarvik::cli {

std::optional<std::string> CommandArgs::text(const std::string& name) const {
  auto it = texts_.find(name);
  if (it == texts_.end()) return std::nullopt;
  return it->second;
}

std::optional<int64_t> CommandArgs::integer(const std::string& name) const {
  auto it = integers_.find(name);
  if (it == integers_.end()) return std::nullopt;
  return it->second;
}

std::vector<Command> all_commands() {
  // Each call builds fresh entries, so the caller owns its copy of the list.
  return {calibrate_command(), run_command(),   run_multi_command(), gui_command(),
          doctor_command(),    stats_command(), dashboard_command(), inventory_command()};
}

int not_available_yet(const std::string& command) {
  std::cerr << "sarvik " << command << ": bu buyruq bu versiyada hali mavjud emas (not available yet)." << std::endl;
  return 2;
}

}  // namespace sarvik::cli
