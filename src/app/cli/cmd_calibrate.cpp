// `sarvik calibrate`: the one-off manual calibration of templates and regions in a desktop
// window; `sarvik calibrate --auto` calibrates from the master templates without drawing.
// The GUI runs the manual form as a child process (`--status-code --force --serial ...`), so
// that the calibration window owns the main thread of a process of its own.
#include <unistd.h>

#include <iostream>
#include <sstream>

#include "app/cli/command.h"
#include "app/cli/commands.h"
#include "app/config.h"
#include "app/safe_print.h"
#include "app/text_util.h"
#include "calibration/auto_calibrate.h"
#include "calibration/calibrate.h"
#include "calibration/calibration_outcome.h"

namespace sarvik::cli {

namespace {
// A question on the console; absent when standard input is not a terminal.
std::optional<bool> console_yes_no(const std::string& question) {
  if (!::isatty(STDIN_FILENO)) return std::nullopt;
  std::cout << question << std::flush;
  std::string answer;
  if (!std::getline(std::cin, answer)) return false;
  return trim_lower(answer) == "y";
}

// The automatic calibration asks for screens it cannot reach: the user opens the screen and
// presses Enter, or answers n to go on without it. End of input counts as n.
bool console_open_screen(const std::string& title, const std::string& message) {
  safe_print("");
  safe_print("=== " + title + " ===");
  std::istringstream lines(message);
  for (std::string line; std::getline(lines, line);) safe_print(line);
  std::cout << "  [Enter] = ekran ochildi, qidirish    n = o'tkazish: " << std::flush;
  std::string answer;
  if (!std::getline(std::cin, answer)) {
    safe_print("");
    return false;
  }
  const std::string a = trim_lower(answer);
  return !(a == "n" || a == "no" || a == "yo'q" || a == "yoq");
}

int cmd_calibrate(const Globals& globals, const CommandArgs& args) {
  Value config = load_config(globals.config_path);
  setup_command_logging(globals, config, false);
  if (auto serial = args.text("--serial"); serial && !serial->empty()) config.set_path("adb.serial", Value(*serial));
  if (!args.flag("--auto")) {
    calibration::ManualCalibrationHooks hooks;
    hooks.ask_overwrite = console_yes_no;
    if (args.flag("--force")) hooks.ask_overwrite = [](const std::string&) { return std::optional<bool>(true); };
    if (!args.flag("--status-code")) return calibration::run_calibration(config, nullptr, hooks);
    const calibration::ManualCalibrationResult r = calibration::run_calibration_gui(config, false, nullptr, hooks);
    if (r.status == "no_window") safe_print("XATO: " + r.error);
    return calibration::calibration_exit_code(r.status);
  }
  // Progress lines reach the console through the log.
  const std::optional<calibration::AutoCalibrationReport> report =
      calibration::run_auto_calibration(config, {}, console_open_screen, true);
  if (!report) return 1;
  if (!report->error.empty()) return 1;
  if (!report->produced_something()) {
    safe_print("XATO: hech narsa kalibrlanmadi — master_templates papkasini tekshiring.");
    return 1;
  }
  return 0;
}
}  // namespace

Command calibrate_command() {
  Command c;
  c.name = "calibrate";
  c.help = "Bir martalik kalibratsiya — template va ROI belgilash";
  c.options.emplace_back("--auto",
                         "Avtomatik kalibratsiya: master template'lar ekranda qidiriladi, chizish shart emas");
  c.options.emplace_back("--force", "Mavjud template'lar so'ralmasdan qayta yoziladi");
  c.options.emplace_back("--serial", "Qurilma (config'dagi adb.serial o'rniga)", CommandOption::Kind::Text, "SERIAL");
  c.options.emplace_back("--status-code",
                         "Natija chiqish kodida: 0 yakunlandi, 3 bekor qilindi, 4 qurilmaga ulanib bo'lmadi, "
                         "5 oyna ochilmadi, 1 boshqa xato (GUI shu tarzda ishga tushiradi)");
  c.run = [](const Globals& globals, const CommandArgs& args) { return cmd_calibrate(globals, args); };
  return c;
}

}  // namespace sarvik::cli
