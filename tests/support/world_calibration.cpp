#include "support/world_calibration.h"

#include <stdexcept>
#include <string>

#include "support/temp_dir.h"

namespace sarvik::testing {
namespace fs = std::filesystem;

void install_world_calibration(const fs::path& into) {
  TempDir out;
  auto r = run_program(std::string(SARVIK_BIN_DIR) + "/sarvik-vdevice",
                       {"--export-calibration", out.path(), "--size", "1600x900"}, out.path());
  if (r.exit_code != 0) throw std::runtime_error("calibration export failed: " + r.out + r.err);
  fs::remove_all(into / "templates");
  fs::copy(fs::path(out.path()) / "templates", into / "templates", fs::copy_options::recursive);
  fs::copy_file(fs::path(out.path()) / "roi_config.yaml", into / "roi_config.yaml", fs::copy_options::overwrite_existing);
}

}  // namespace sarvik::testing
