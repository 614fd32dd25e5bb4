// `sarvik run-multi`: every instance of the configuration's `emulators` list in parallel.
#include "app/allocator_tuning.h"
#include "app/cli/command.h"
#include "app/cli/commands.h"
#include "app/cli/main_log.h"
#include "app/compose/multi_runner.h"
#include "app/config.h"
#include "app/instance_configs.h"
#include "app/log.h"
#include "app/safe_print.h"

namespace sarvik::cli {

namespace {

// Builds the instance configurations and lists them, without creating a runner, taking the folder
// lock or setting up logging. A faulty list of emulators gives exit code 1.
int dry_run(const Value& config) {
  std::vector<Value> instances;
  try {
    instances = build_instance_configs(config);
  } catch (const MultiConfigError& e) {
    safe_print(std::string("XATO: ") + e.what());
    return 1;
  }
  safe_print("Ko'p-emulyator dry-run: " + std::to_string(instances.size()) + " ta instans qurildi.");
  for (const auto& c : instances) {
    const Value* strategy = c.find("strategy");
    // A missing strategy and an explicit null are both shown as "mixed"; other values are shown in
    // their display form.
    const std::string strategy_text = strategy && !strategy->is_null() ? strategy->to_display() : "mixed";
    safe_print("  - " + c.get_string("instance_name", "") + ": serial=" + c.get_string("adb.serial", "") +
               ", stats=" + c.get_string("logging.stats_file", "") + ", strategy=" + strategy_text);
  }
  safe_print("");
  safe_print("Dry-run: haqiqiy ulanish amalga oshirilmadi.");
  return 0;
}

}  // namespace

// The dry run leaves first, so it needs neither templates nor the lock. After that the order
// matters: logging before the checks that report through it, the lock before the runner, and the
// signals blocked before the runner is built.
int cmd_run_multi(const Globals& globals, bool dry) {
  Value config = load_config(globals.config_path);
  if (dry) return dry_run(config);
  limit_allocator_retention();
  // Passing true adds the thread to the log lines, because several bots write to the same log in
  // parallel.
  setup_command_logging(globals, config, true);
  if (!templates_present_or_log("templates")) return 1;
  // The instances share this folder's files (templates, regions, telemetry): one runner here.
  RunLockResult lock;
  if (int refused = take_folder_lock(lock)) return refused;
  // Signals blocked before any bot thread exists, so none of them takes Ctrl+C.
  StopSignals signals;
  // Declared outside the try block so that it outlives it. Being created last, the runner is
  // destroyed first, while the signals are still blocked and the lock result still exists.
  std::unique_ptr<MultiBotRunner> runner;
  try {
    runner = std::make_unique<MultiBotRunner>(config);
  } catch (const MultiConfigError& e) {
    main_log().error("Ko'p-emulyator config xatosi: %s", e.what());
    main_log().error(
        "config.yaml ga `emulators` ro'yxatini qo'shing, masalan:\n"
        "emulators:\n"
        "  - serial: \"127.0.0.1:5555\"\n"
        "    name: bs1\n"
        "  - serial: \"127.0.0.1:5565\"\n"
        "    name: bs2");
    return 1;
  }
  // The callback polls: with a timeout of 0 it returns at once, true if a signal was pending. That
  // signal is consumed by the call, so the runner has to act on the first true it gets.
  runner->run_blocking([&signals] { return signals.wait(0); });
  const int code = runner->exit_code();
  // The exit code is asked for only after run_blocking has returned; anything but 0 is logged and
  // passed on to the process.
  if (code != 0) main_log().error("Ko'p-emulyator to'xtadi \xE2\x80\x94 chiqish kodi %d", code);
  return code;
}

Command run_multi_command() {
  Command c;
  c.name = "run-multi";
  c.help = "Ko'p-emulyator: config.yaml `emulators` ro'yxatidagi barcha instansларни parallel ishga tushirish";
  c.options = {{"--dry-run", "Instans configларni qurib ko'rsatadi, haqiqiy ulanish qilmaydi"}};
  c.run = [](const Globals& globals, const CommandArgs& args) { return cmd_run_multi(globals, args.flag("--dry-run")); };
  return c;
}

}  // namespace sarvik::cli
