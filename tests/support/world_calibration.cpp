#include "support/world_calibration.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace sarvik::testing {
namespace fs = std::filesystem;

namespace {

// FNV-1a, 64 bits: names the cached set after everything the export depends on.
uint64_t calibration_key_hash(const std::string& text) {
  uint64_t h = 1469598103934665603ULL;
  for (unsigned char c : text) h = (h ^ c) * 1099511628211ULL;
  return h;
}

}  // namespace

ProcessResult export_world_calibration(const fs::path& dir, const std::string& size, const std::string& scenario_yaml) {
  const fs::path program = fs::path(SARVIK_BIN_DIR) / "sarvik-vdevice";
  // A rebuilt device may draw differently: its size and time of writing are part of the key.
  std::error_code ec;
  const auto program_size = fs::file_size(program, ec);
  const auto program_time = fs::last_write_time(program, ec).time_since_epoch().count();
  const std::string key = std::to_string(program_size) + '/' + std::to_string(program_time) + '/' + size + '/' + scenario_yaml;
  char name[32];
  std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(calibration_key_hash(key)));
  const fs::path cache_root = fs::path(SARVIK_BINARY_DIR_FOR_SUPPORT) / "test-cache" / "calibration";
  const fs::path cached = cache_root / name;

  ProcessResult result;
  result.exit_code = 0;
  if (!fs::is_directory(cached, ec)) {
    // Exported beside the cache and renamed into place whole: a test running at the same time
    // sees either no set or a complete one.
    fs::create_directories(cache_root);
    const std::string stem = std::string(name) + ".tmp" + std::to_string(::getpid());
    const fs::path staging = cache_root / stem;
    const fs::path scenario_file = cache_root / (stem + ".yaml");
    fs::remove_all(staging);
    fs::create_directories(staging);
    std::vector<std::string> args = {"--export-calibration", staging.string()};
    if (!size.empty()) args.insert(args.end(), {"--size", size});
    if (!scenario_yaml.empty()) {
      std::ofstream(scenario_file) << scenario_yaml;
      args.insert(args.end(), {"--scenario", scenario_file.string()});
    }
    result = run_program(program.string(), args, staging.string());
    fs::remove(scenario_file, ec);
    if (result.exit_code != 0) {
      fs::remove_all(staging, ec);
      return result;
    }
    fs::rename(staging, cached, ec);
    if (ec) fs::remove_all(staging, ec);  // another test put the same set there first
  }
  fs::create_directories(dir);
  fs::copy(cached, dir, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  return result;
}

void install_world_calibration(const fs::path& into) {
  TempDir out;
  ProcessResult r = export_world_calibration(out.path(), "1600x900", "");
  if (r.exit_code != 0) throw std::runtime_error("calibration export failed: " + r.out + r.err);
  fs::remove_all(into / "templates");
  fs::copy(fs::path(out.path()) / "templates", into / "templates", fs::copy_options::recursive);
  fs::copy_file(fs::path(out.path()) / "roi_config.yaml", into / "roi_config.yaml", fs::copy_options::overwrite_existing);
}

}  // namespace sarvik::testing
