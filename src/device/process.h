// Child processes started from an argument vector (never through a shell), with both output
// streams captured, an optional time-out and an optional interruptor that ends the wait early.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace sarvik::device {

// Thread-safe cancellation: interrupt() wakes every wait on it (process waits and sleep_for)
// until reset(). One waitable handle underneath, so a blocked poll wakes at once.
class Interruptor {
 public:
  Interruptor();
  ~Interruptor();
  Interruptor(const Interruptor&) = delete;
  Interruptor& operator=(const Interruptor&) = delete;

  void interrupt();
  void reset();
  bool interrupted() const;
  // Sleeps up to `seconds`; false when interrupted (at once or during the sleep).
  bool sleep_for(double seconds) const;

  struct Handle;  // platform wake-up primitive
  const Handle& handle() const { return *handle_; }

 private:
  std::unique_ptr<Handle> handle_;
};

struct ProcessOptions {
  std::vector<std::string> argv;              // argv[0] is the program (path, or a name looked up in PATH)
  std::map<std::string, std::string> env;     // added to (or replacing in) the inherited environment
  std::optional<double> timeout_s;            // none: wait as long as it takes
  const Interruptor* interruptor = nullptr;   // may end the wait early
  std::string cwd;                            // empty: ours
  // When set, the child's output goes here as it arrives (stream 1 or 2, one call at a time)
  // instead of into the result.
  std::function<void(int stream, std::string_view bytes)> on_output;
};

struct ProcessResult {
  int exit_code = -1;  // 128 + signal number when the child died from a signal
  std::string out;     // raw bytes
  std::string err;
};

class ProcessError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// The program could not be started (missing, not executable).
class ProcessStartError : public ProcessError {
 public:
  using ProcessError::ProcessError;
};
// The child outlived its time-out; it (and its process group) was killed.
class ProcessTimeout : public ProcessError {
 public:
  ProcessTimeout(const std::string& command, double timeout_s);
  double timeout_s() const { return timeout_s_; }

 private:
  double timeout_s_;
};
// The interruptor fired while waiting; the child was killed.
class ProcessInterrupted : public ProcessError {
 public:
  explicit ProcessInterrupted(const std::string& command);
};

// Runs the child to completion. Output of any size is read while the child runs, so a full
// pipe never stalls it. Throws ProcessStartError, ProcessTimeout or ProcessInterrupted.
ProcessResult run_process(const ProcessOptions& options);

// The arguments joined by blanks, for log lines.
std::string join_command(const std::vector<std::string>& argv);

// The executable search path lookup ("which"): the first PATH entry holding an executable
// `name` (on Windows also with the PATHEXT endings). `path_env` none: the process's PATH.
std::optional<std::string> find_in_path(const std::string& name,
                                        const std::optional<std::string>& path_env = std::nullopt);

bool is_executable_file(const std::string& path);

// The full path of the running program; empty when the system does not say.
std::string self_executable_path();

}  // namespace sarvik::device
