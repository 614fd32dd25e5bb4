/*
 * Prints a readiness report without starting the bot. It gathers the template names, the region
 * names, the configuration and the missing shipped files, and lets format_doctor_report turn them
 * into lines. Templates and regions are looked up relative to the working folder, shipped files
 * under the program's data folder.
 */
#include <filesystem>

#include "app/app_paths.h"
#include "app/compose/bot_assembly.h"
#include "app/cli/commands.h"
#include "app/config.h"
#include "app/safe_print.h"
#include "app/yaml_io.h"
#include "core/doctor_report.h"
#include "core/feature_readiness.h"

namespace sarvik::cli {

namespace {
// Top-level keys of the region file; empty when it is missing or unreadable.
std::set<std::string> region_file_names(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return {};
  try {
    return region_names(yaml::load_file(path));
  } catch (const std::exception&) {
    // A file that cannot be parsed counts as having no regions, so the report is still printed.
    return {};
  }
}
}  // namespace

int cmd_doctor(const Globals& globals) {
  Value config = load_config(globals.config_path);
  std::set<std::string> templates = list_template_names("templates");
  std::set<std::string> regions = region_file_names("roi_config.yaml");

  namespace fs = std::filesystem;
  const fs::path base = program_data_dir();
  std::vector<MissingDataFile> missing;
  const auto& files = required_runtime_data_files();
  for (const auto& f : files) {
    std::error_code ec;
    if (!fs::exists(base / f.path, ec)) missing.push_back({f.path, std::string(f.module) + ": " + f.effect});
  }
  // The total number of required files goes along with the missing ones. The exit code is 0
  // whatever the report says, so scripts cannot tell readiness from it.
  for (const auto& line : format_doctor_report(templates, regions, config, missing, files.size(), build_capabilities())) safe_print(line);
  return 0;
}

Command doctor_command() {
  Command c;
  c.name = "doctor";
  c.help = "Funksiya-tayyorlik tekshiruvi (qaysi template/ROI kalibrlangan)";
  c.run = [](const Globals& globals, const CommandArgs&) { return cmd_doctor(globals); };
  return c;
}

}  // namespace sarvik::cli
