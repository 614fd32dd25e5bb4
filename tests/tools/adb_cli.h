// Runs Debian's adb against its own server port for the device's end-to-end tests; the
// destructor ends that server ("adb kill-server" with the same port), also after a failure.
#pragma once

#include <string>
#include <vector>

namespace sarvik::testing {

struct AdbResult {
  int exit_code = -1;  // -1: timed out and killed
  std::string out;     // standard output
  std::string err;     // standard error
};

// Runs a program with an argument vector (no shell); `env` entries are "NAME=value" additions.
AdbResult run_program(const std::vector<std::string>& argv, int timeout_ms = 20000,
                      const std::vector<std::string>& env = {});

class AdbServerScope {
 public:
  AdbServerScope();
  ~AdbServerScope();
  AdbServerScope(const AdbServerScope&) = delete;
  AdbServerScope& operator=(const AdbServerScope&) = delete;

  int server_port() const { return server_port_; }
  AdbResult run(const std::vector<std::string>& args, int timeout_ms = 20000) const;
  // `adb connect 127.0.0.1:PORT`, retried briefly while the server starts.
  AdbResult connect(int device_port) const;
  // The state column of `adb devices` for this serial, or "" when not listed.
  std::string state_of(const std::string& serial) const;

 private:
  int server_port_;
};

}  // namespace sarvik::testing
