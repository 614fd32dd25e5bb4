/*
 * Shared groundwork for the commands: logging setup, stop signals, the check for shipped data
 * files, the template check and the folder lock. The checks log what they find on the main
 * channel, so logging should be set up before they run. The data-file check only warns, while the
 * template check and the lock hand back a result on which the caller must stop. StopSignals works
 * through the signal mask of the thread that creates it, so it has to exist before other threads
 * are started.
 */
#include <pthread.h>

#include <cmath>
#include <filesystem>

#include "app/app_paths.h"
#include "app/settings.h"
#include "app/cli/commands.h"
#include "app/cli/main_log.h"
#include "app/log.h"
#include "core/run_end.h"

namespace sarvik::cli {

const std::vector<RuntimeDataFile>& required_runtime_data_files() {
  static const std::vector<RuntimeDataFile> REQUIRED_RUNTIME_DATA_FILES = {
    {"data/vell-elements.json", "elements", "ElementsDB narx/sig'im bazasi BO'SH bo'ladi"},
    {"account_switch_geometry.yaml", "account_switch",
     "akkaunt-rotatsiya (Quillon ID) scroll-fizikasi/koordinatasi topilmaydi — rotatsiya ishlamaydi"},
    {"base_scan_geometry.yaml", "base_scan",
     "baza-inventar skaneri (TH/bino darajasi aniqlash) geometriyasi topilmaydi"},
    {"templates/base_digits/d0.png", "base_scan_digits", "DigitReader NO-OP — bino DARAJA OCR ishlamaydi"},
    {"templates/base_types/devor.png", "base_scan_types", "TypeIdentifier NO-OP — bino TURI aniqlanmaydi"},
  };
  return REQUIRED_RUNTIME_DATA_FILES;
}

StopSignals::StopSignals() {
  sigemptyset(&set_);
  sigaddset(&set_, SIGINT);
  sigaddset(&set_, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set_, &old_);
}

// The mask belongs to a thread, so the object must be destroyed on the thread that created it;
// otherwise the saved mask lands on the wrong one.
StopSignals::~StopSignals() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

bool StopSignals::wait(double timeout_s) const {
  if (timeout_s < 0) {
    int number = 0;
    return sigwait(&set_, &number) == 0;
  }
  // Splits the seconds into whole seconds and nanoseconds: 0.2 gives 0 and about 200000000, 1.5
  // gives 1 and 500000000. Zero makes the call below a poll that returns at once.
  timespec slice{static_cast<time_t>(timeout_s), static_cast<long>(std::fmod(timeout_s, 1.0) * 1e9)};
  // The result is the signal's number, or -1 when the time runs out, so a timeout reads as false.
  return sigtimedwait(&set_, nullptr, &slice) > 0;
}

std::string setup_command_logging(const Globals& globals, const Value& loaded, bool include_thread) {
  LoggingOptions o;
  o.level = globals.log_level ? *globals.log_level : loaded.get_string("logging.level", "INFO");
  o.log_file = loaded.get_string("logging.file", "logs/bot.log");
  o.console = loaded.get_bool("logging.console", true);
  o.max_bytes = read_int_setting(loaded, "logging.max_bytes", 5242880, 0);
  o.backup_count = static_cast<int>(read_int_setting(loaded, "logging.backup_count", 3, 0, 1000));
  o.include_thread = include_thread;
  return setup_logging(o);
}

void log_runtime_data_guard() {
  try {
    namespace fs = std::filesystem;
    fs::path base = program_data_dir();
    const auto& files = required_runtime_data_files();
    size_t total = files.size();
    size_t missing = 0;
    for (const auto& f : files) {
      std::error_code ec;
      // With an error code exists() does not throw; a path that cannot be examined counts as
      // missing, and the loop goes on to report the rest.
      if (!fs::exists(base / f.path, ec)) {
        ++missing;
        main_log().warning("Runtime ma'lumot fayli YO'Q: %s — %s", f.path, std::string(f.module) + ": " + f.effect);
      }
    }
    if (missing) {
      main_log().warning(
          "Runtime ma'lumot fayllari: %d/%d YO'Q (qidirilgan papka: %s). Bu qadoqlash xatosi, kalibratsiya muammosi "
          "emas: yetishmayotgan ma'lumot fayllarini paketning data fayllariga qo'shing (data papkasi paketga "
          "kirishi shart).",
          missing, total, base.string());
    } else {
      main_log().info("Runtime ma'lumot fayllari: %d/%d joyida (%s)", total, total, base.string());
    }
  } catch (const std::exception& e) {
    main_log().debug("Runtime ma'lumot qorovuli xatosi (e'tiborsiz): %s", e.what());
  }
}

bool templates_present_or_log(const std::string& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (fs::is_directory(dir, ec)) {
    // Looks at this folder only, not at subfolders, and stops at the first match. The extension is
    // compared by case, so "a.PNG" does not count. If the folder cannot be opened, the loop has no
    // entries and the errors below are logged.
    for (const auto& entry : fs::directory_iterator(dir, ec))
      if (entry.is_regular_file(ec) && entry.path().extension() == ".png") return true;
  }
  main_log().error("Templates papkasi bo'sh yoki topilmadi!");
  main_log().error("Avval kalibratsiya o'tkazing: sarvik calibrate");
  return false;
}

int take_folder_lock(RunLockResult& lock) {
  lock = acquire_run_lock();
  if (!lock.lock) {
    // No lock has two causes: an error text means taking it failed, an empty one means another
    // process holds it.
    if (!lock.error.empty()) {
      main_log().error("Ish papkasini band qilib bo'lmadi (%s): %s", RUN_LOCK_FILE, lock.error);
    } else {
      main_log().error("Bu papkada boshqa bot ishlayapti (PID %s, %s) \xE2\x80\x94 ikkinchisi ishga tushirilmaydi.",
                  lock.holder_pid > 0 ? std::to_string(lock.holder_pid) : "?", RUN_LOCK_FILE);
      main_log().error("Avvalgisini to'xtating yoki boshqa papkadan ishga tushiring.");
    }
    return EXIT_FOLDER_LOCKED;
  }
  // The lock was obtained here, but a process that has since ended had left its own behind; this
  // is worth a warning, not a refusal.
  if (lock.stale_pid > 0)
    main_log().warning("Eski qulf (PID %d, jarayon tugagan) olib qo'yildi: %s", lock.stale_pid, RUN_LOCK_FILE);
  return 0;
}

}  // namespace sarvik::cli
