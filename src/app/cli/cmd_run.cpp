#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <ctime>
#include <filesystem>
#include <thread>

#include "app/cli/commands.h"
#include "app/config.h"
#include "app/log.h"
#include "app/safe_print.h"
#include "app/secrets.h"
#include "app/yaml_io.h"
#include "app/compose/bot_assembly.h"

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
// Ctrl+C (and SIGTERM) reach the bot as an interrupt from a watcher thread, so the bot's own
// clean-up runs; signal handlers themselves could not take the bot's locks. The signals are
// blocked before the bot exists, so no thread it starts (matching workers) can take them.
void run_with_console_interrupt(const Value& config) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigset_t old;
  pthread_sigmask(SIG_BLOCK, &set, &old);
  auto built = build_bot(config);
  VellBot& bot = *built;
  std::atomic<bool> done{false};
  std::thread watcher([&] {
    const timespec slice{0, 200 * 1000 * 1000};
    while (!done) {
      if (sigtimedwait(&set, nullptr, &slice) > 0) bot.interrupt();
    }
  });
  bot.run();
  done = true;
  watcher.join();
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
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
  run_with_console_interrupt(config);
  return 0;
}

Command run_command() {
  Command c;
  c.name = "run";
  c.help = "Botni ishga tushirish (terminal rejimi)";
  c.options = {{"--dry-run", "ADB'ni ulash emas, konfiguratsiyani tekshirish"}};
  c.run = [](const Globals& globals, const CommandArgs& args) { return cmd_run(globals, args.flag("--dry-run")); };
  return c;
}

}  // namespace sarvik::cli
