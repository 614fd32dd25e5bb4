// Runs the virtual device (`sarvik-vdevice`) as a child process for end-to-end tests: on a
// free port, with its own scratch folder, record file and control channel; the destructor
// stops it (SIGTERM, then SIGKILL) whatever happened in the test.
#pragma once

#include <sys/types.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support/free_port.h"

namespace sarvik::testing {

class VdeviceProcess {
 public:
  struct Options {
    std::string scenario_yaml;            // written to <work dir>/scenario.yaml and passed with --scenario
    // Files (name relative to the work dir, bytes) written before the device starts, e.g. the
    // PNG frames the scenario names.
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::string> extra_args;  // e.g. {"--size", "1280x720"}
    bool record = true;                   // --record <work dir>/record.jsonl
    bool control = true;                  // --control-port on a free port
    int ready_timeout_ms = 10000;
    int port = 0;                         // 0: a free port; else this one (a device started again)
  };

  VdeviceProcess();  // default options
  explicit VdeviceProcess(Options options);
  ~VdeviceProcess();
  VdeviceProcess(const VdeviceProcess&) = delete;
  VdeviceProcess& operator=(const VdeviceProcess&) = delete;

  int port() const { return port_; }
  std::string serial() const { return "127.0.0.1:" + std::to_string(port_); }
  pid_t pid() const { return pid_; }
  // A scratch folder that lives as long as this object (files for scenarios go here).
  const std::string& work_dir() const { return work_dir_; }
  const std::string& record_path() const { return record_path_; }
  int control_port() const { return control_port_; }

  // Sends one control line and returns the answer without its line end ("ok", "error ...").
  // Throws std::runtime_error when there is no control channel or it cannot be reached.
  std::string control(const std::string& line) const;

  // The record file's lines so far.
  std::vector<std::string> record_lines() const;

  // Waits up to `timeout_ms` for the device to end by itself (after `quit`); its waitpid
  // status, or -1 when it is still running (it is then left running).
  int wait_exit(int timeout_ms);

  // Stops the device now (SIGTERM, up to 3 s, then SIGKILL); returns its exit status as
  // waitpid reports it, or -1 when it was already stopped.
  int stop();

 private:
  struct ExitedBeforeReady : std::runtime_error {
    using std::runtime_error::runtime_error;
  };
  void launch();  // starts the device and waits for its ready line

  Options options_;
  std::string work_dir_;
  std::string record_path_;
  int port_ = 0;
  int control_port_ = 0;
  pid_t pid_ = -1;
  int stdout_fd_ = -1;
};

}  // namespace sarvik::testing
