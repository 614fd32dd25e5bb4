// The text of the `doctor` readiness check.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "app/value.h"
#include <utility>

namespace sarvik {

// A shipped data file that is not there: its path and "<module>: <effect>".
struct MissingDataFile {
  std::string path;
  std::string effect;
};

// The command line that runs calibration, shown in hints.
std::string calibrate_command_line();

// The whole report, line by line, from what was found on disk, the loaded configuration
// (no defaults merged) and the units this build carries (`capability` keys).
std::vector<std::string> format_doctor_report(const std::set<std::string>& template_names,
                                              const std::set<std::string>& region_names, const Value& config,
                                              const std::vector<MissingDataFile>& missing_runtime_files,
                                              size_t runtime_files_total, const std::set<std::string>& capabilities);

}  // namespace sarvik
