#include <filesystem>

#include "app/cli/commands.h"
#include "app/config.h"
#include "app/log.h"
#include "app/safe_print.h"
#include "app/secrets.h"
#include "app/yaml_io.h"

namespace sarvik::cli {

namespace {
const logging::Logger& log() {
  static const logging::Logger l("main");
  return l;
}

bool templates_present(const std::string& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return false;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    if (entry.is_regular_file(ec) && entry.path().extension() == ".png") return true;
  }
  return false;
}
}  // namespace

int cmd_run(const Globals& globals, bool dry_run) {
  Value config = load_config(globals.config_path);
  if (dry_run) {
    safe_print("Config yuklandi. Sozlamalar:");
    std::string tree = yaml::dump(masked_config(config));
    if (!tree.empty() && tree.back() == '\n') tree.pop_back();
    safe_print(tree);
    safe_print("");
    safe_print("Dry-run: haqiqiy ulanish amalga oshirilmadi.");
    return 0;
  }
  setup_command_logging(globals, config, false);
  log_runtime_data_guard();
  if (!templates_present("templates")) {
    log().error("Templates papkasi bo'sh yoki topilmadi!");
    log().error("Avval kalibratsiya o'tkazing: sarvik calibrate");
    return 1;
  }
  log().error("Bot yadrosi bu qurilishda yo'q — faqat --dry-run ishlaydi.");
  return 1;
}

}  // namespace sarvik::cli
