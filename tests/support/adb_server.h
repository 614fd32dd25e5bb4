// A private adb server for one test: its own port (ANDROID_ADB_SERVER_PORT), started
// explicitly and always ended, also when the test fails.
#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "device/process.h"
#include "support/free_port.h"

namespace sarvik::testing {

// A loopback TCP port that was free a moment ago (see free_port.h).
inline int free_tcp_port() { return free_loopback_port(); }
// True once something accepts connections on 127.0.0.1:port.
bool port_accepts(int port);

class AdbServer {
 public:
  // Starts `adb start-server` on a fresh port and waits until the server answers.
  explicit AdbServer(std::string adb_path = "/usr/bin/adb");
  // `adb kill-server` with the same port, then SIGKILL if the server still lives.
  ~AdbServer();
  AdbServer(const AdbServer&) = delete;
  AdbServer& operator=(const AdbServer&) = delete;

  int port() const { return port_; }
  const std::string& adb_path() const { return adb_path_; }
  // Environment for every adb child that must talk to this server.
  std::map<std::string, std::string> env() const;
  // Runs `adb args...` against this server.
  device::ProcessResult adb(const std::vector<std::string>& args, double timeout_s = 15) const;

  // Process id of the server listening on our port (absent when none runs).
  std::optional<pid_t> server_pid() const;
  // Kills the running server outright (a crash), waiting until it is gone.
  void kill_hard();
  // Ends the server the polite way and then for sure; safe to call twice.
  void stop();

 private:
  std::string adb_path_;
  int port_ = 0;
};

}  // namespace sarvik::testing
