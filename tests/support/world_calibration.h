// The calibration set the simulated game exports at 1600x900 (templates/, roi_config.yaml),
// installed into a working folder for a bot that plays it.
#pragma once

#include <filesystem>

namespace sarvik::testing {

// Replaces `into`/templates and `into`/roi_config.yaml; throws std::runtime_error on failure.
void install_world_calibration(const std::filesystem::path& into);

}  // namespace sarvik::testing
