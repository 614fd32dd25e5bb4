// Runs a child process and hands over its output line by line while it runs (both streams,
// each split on its own), for work the bridge keeps out of its own process.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "device/process.h"

namespace sarvik::gui {

// Returns the child's exit code. Interrupting `stop` kills the child (and its process group)
// and throws device::ProcessInterrupted; a program that cannot start throws
// device::ProcessStartError. Calls of `line` never overlap.
int run_child_lines(const std::vector<std::string>& argv, const std::string& cwd,
                    const std::function<void(const std::string& line)>& line, const device::Interruptor* stop);

}  // namespace sarvik::gui
