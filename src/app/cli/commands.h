// Pieces the commands of the sarvik command line share; each command returns the process
// exit code.
#pragma once

#include <signal.h>

#include <optional>
#include <string>
#include <vector>

#include "app/cli/command.h"
#include "app/run_lock.h"
#include "app/value.h"

namespace sarvik::cli {

// Logging shared by calibrate, run and run-multi: --log-level over logging.level, and the
// command line's own size fall-backs (5242880 bytes, 3 backups) when the file lacks them.
std::string setup_command_logging(const Globals& globals, const Value& loaded, bool include_thread);

// The shipped data files a packaged program must carry, in the order they are checked.
struct RuntimeDataFile {
  const char* path;
  const char* module;
  const char* effect;
};
const std::vector<RuntimeDataFile>& required_runtime_data_files();

// Logs which of them are missing from the program data folder; never throws.
void log_runtime_data_guard();

// Ctrl+C and SIGTERM for a command that serves until stopped: blocked in the whole process while
// this lives (threads started meanwhile inherit that, so none of them takes the signal) and
// taken by wait(); the old mask comes back at the end.
class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;
  // Waits for a signal up to `timeout_s` (negative: for ever); true when one came.
  bool wait(double timeout_s = -1) const;

 private:
  sigset_t set_;
  sigset_t old_;
};

// The `templates` folder holds a .png; if not, logs the two errors that send the user to
// calibration and returns false.
bool templates_present_or_log(const std::string& dir);

// Takes the working folder's run lock into `lock`: 0, or (when another bot holds it or the
// folder cannot be written) the errors are logged and the exit code comes back.
int take_folder_lock(RunLockResult& lock);

int cmd_run(const Globals& globals, bool dry_run);
int cmd_run_multi(const Globals& globals, bool dry_run);
int cmd_doctor(const Globals& globals);

}  // namespace sarvik::cli
