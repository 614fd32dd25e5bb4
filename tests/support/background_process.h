// A program run beside a test: its standard input is a pipe the test writes to, its output goes
// to files the test reads while it runs (to wait for a prompt), and the destructor ends it
// (SIGTERM to its process group, then SIGKILL) whatever happened in the test.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace sarvik::testing {

class BackgroundProcess {
 public:
  struct Options {
    std::string program;
    std::vector<std::string> args;
    std::string cwd = ".";
    std::map<std::string, std::string> env;  // added to the test's environment
  };

  explicit BackgroundProcess(Options options);
  ~BackgroundProcess();
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;

  pid_t pid() const { return pid_; }
  void write_stdin(const std::string& text);
  void close_stdin();

  std::string output() const;  // standard output so far
  std::string errors() const;  // standard error so far

  // Waits until standard output holds `fragment` at or after `from`; the position just past it,
  // or std::string::npos when the time ran out or the program ended first.
  size_t wait_for_output(const std::string& fragment, double timeout_s, size_t from = 0);

  bool running();
  // The exit code (128 + signal when killed), or -1 when it still runs after `timeout_s`.
  int wait_exit(double timeout_s);

 private:
  std::string dir_;
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  bool reaped_ = false;
  int status_ = 0;
};

}  // namespace sarvik::testing
