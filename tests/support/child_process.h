// A program run in the background for a test: its own working folder, extra environment,
// standard output and error in files; ended (SIGKILL) by the destructor if it still runs, and by
// the kernel if the test process dies first.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace sarvik::testing {

class ChildProcess {
 public:
  ChildProcess(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
               const std::map<std::string, std::string>& env = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  bool running();
  void signal(int sig) const;
  // Waits up to `timeout_s` for the end: its exit code (128 + signal), or -1 when still running.
  int wait_exit(double timeout_s);
  std::string out() const;
  std::string err() const;
  // Waits up to `timeout_s` until standard output holds `fragment`.
  bool wait_for_output(const std::string& fragment, double timeout_s);

 private:
  pid_t pid_ = -1;
  int exit_code_ = -1;
  std::string out_path_;
  std::string err_path_;
};

}  // namespace sarvik::testing
