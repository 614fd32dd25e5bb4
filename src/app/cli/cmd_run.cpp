#include <atomic>
#include <ctime>
#include <thread>

#include "app/allocator_tuning.h"
#include "app/cli/commands.h"
#include "app/cli/main_log.h"
#include "app/config.h"
#include "app/log.h"
#include "app/run_lock.h"
#include "app/safe_print.h"
#include "app/secrets.h"
#include "app/yaml_io.h"
#include "app/compose/bot_assembly.h"

namespace sarvik::cli {

namespace {
// Ctrl+C (and SIGTERM) reach the bot as an interrupt from a watcher thread, so the bot's own
// clean-up runs; signal handlers themselves could not take the bot's locks. The signals are
// blocked before the bot exists, so no thread it starts (matching workers) can take them.
RunEnd run_with_console_interrupt(const Value& config) {
  StopSignals signals;
  auto built = build_bot(config);
  VellBot& bot = *built;
  std::atomic<bool> done{false};
  std::thread watcher([&] {
    while (!done) {
      if (signals.wait(0.2)) bot.interrupt();
    }
  });
  bot.run();
  done = true;
  watcher.join();
  return bot.run_end();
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
  limit_allocator_retention();
  // One bot per working folder: two would share its statistics, screenshots and regions.
  RunLockResult lock;
  if (int refused = take_folder_lock(lock)) return refused;
  log_runtime_data_guard();
  if (!templates_present_or_log("templates")) return 1;
  const RunEnd end = run_with_console_interrupt(config);
  const int code = run_exit_code(end);
  if (code != 0) main_log().error("Bot to'xtadi (%s) — chiqish kodi %d", std::string(run_end_name(end)), code);
  return code;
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
