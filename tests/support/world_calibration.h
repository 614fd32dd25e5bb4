// The calibration set the simulated game exports (templates/, roi_config.yaml, ...), for a bot
// that plays it.
#pragma once

#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace sarvik::testing {

// Writes what `sarvik-vdevice --export-calibration DIR [--size SIZE] [--scenario FILE]` writes
// into `dir` (an empty `size` or `scenario_yaml` leaves the option out). The export is the same
// every time for one device binary and one scenario, so it is drawn once per build and copied
// from build/test-cache afterwards. The result is the export's own when it ran, and exit code 0
// with empty output when the set came from the cache.
ProcessResult export_world_calibration(const std::filesystem::path& dir, const std::string& size,
                                       const std::string& scenario_yaml);

// The 1600x900 set of the default world: replaces `into`/templates and `into`/roi_config.yaml;
// throws std::runtime_error on failure.
void install_world_calibration(const std::filesystem::path& into);

}  // namespace sarvik::testing
