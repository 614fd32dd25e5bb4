// The data files shipped with the program, and the start-up check that they are there.
#pragma once

#include <string>
#include <vector>

namespace sarvik {

struct RuntimeDataFile {
  std::string path;    // relative to the program data folder
  std::string effect;  // "<module>: what stops working"
};

const std::vector<RuntimeDataFile>& REQUIRED_RUNTIME_DATA_FILES();

// The entries whose file is missing under `data_dir`, in table order.
std::vector<RuntimeDataFile> missing_runtime_data_files(const std::string& data_dir);

// Logs what is missing (WARNING) or that everything is there (INFO); never throws.
// Returns the missing entries (empty after an internal error).
std::vector<RuntimeDataFile> log_runtime_data_guard(const std::string& data_dir);

}  // namespace sarvik
