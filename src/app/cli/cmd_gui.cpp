// `sarvik gui`: the desktop window, or with --browser the same page served to a browser.
#include <filesystem>

#include "app/app_paths.h"
#include "app/cli/commands.h"
#include "app/log.h"
#include "app/safe_print.h"
#include "gui/gui_app.h"

namespace sarvik::cli {

namespace {
namespace fs = std::filesystem;

int cmd_gui(const Globals& globals, const CommandArgs& args) {
  // The configuration's folder is the base folder: templates, regions, logs and screenshots
  // resolve there. The GUI reads the configuration itself.
  std::error_code ec;
  const fs::path config = fs::absolute(globals.config_path, ec);
  const fs::path folder = config.parent_path();
  if (!folder.empty()) {
    fs::current_path(folder, ec);
    if (ec) {
      safe_print("Papkaga o'tib bo'lmadi: " + folder.string() + " (" + ec.message() + ")");
      return 1;
    }
  }
  LoggingOptions o;
  o.level = globals.log_level.value_or("INFO");
  o.log_file = "logs/bot.log";
  o.console = false;
  setup_logging(o);
  log_runtime_data_guard();

  // Ctrl+C and SIGTERM end the GUI through its clean-up; blocked before any thread starts.
  StopSignals signals;
  gui::GuiOptions options;
  options.browser = args.flag("--browser");
  options.http_port = static_cast<int>(args.integer("--port").value_or(0));
  options.base_dir = ".";
  options.console_log = true;
  options.runtime_guard = [] { log_runtime_data_guard(); };
  options.wait_stop_signal = [&signals](double timeout_s) { return signals.wait(timeout_s); };
  return gui::run_gui(options);
}

std::string gui_port_check(const std::string& value) {
  try {
    size_t used = 0;
    const long v = std::stol(value, &used);
    if (used == value.size() && v >= 0 && v <= 65535) return "";
  } catch (const std::exception&) {
  }
  return "port 0 dan 65535 gacha bo'lsin";
}
}  // namespace

Command gui_command() {
  using K = CommandOption::Kind;
  Command c;
  c.name = "gui";
  c.help = "Grafik oynani (desktop GUI) ochish";
  c.options = {{"--browser", "Oyna o'rniga sahifani brauzer uchun 127.0.0.1 da ochish (manzil tokeni bilan chiqariladi)"},
               {"--port", "--browser uchun server porti (std: bo'sh port)", K::Integer, "N", gui_port_check}};
  c.run = cmd_gui;
  return c;
}

}  // namespace sarvik::cli
