// Starting a program that outlives us (an emulator): no console window, output discarded, no
// handles inherited, not waited for.
#pragma once

#include <string>
#include <vector>

namespace sarvik::device {

// Throws ProcessStartError (device/process.h) when the program cannot be started.
void spawn_detached(const std::vector<std::string>& argv);

}  // namespace sarvik::device
