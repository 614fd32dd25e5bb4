#include "adb_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace sarvik::testing {

bool port_accepts(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

AdbServer::AdbServer(std::string adb_path) : adb_path_(std::move(adb_path)) {
  // The port is picked here and bound by the server a moment later; a server that finds it
  // taken fails to start, and a new port is tried.
  for (int attempt = 1;; ++attempt) {
    port_ = free_loopback_port();
    device::ProcessResult r = adb({"start-server"}, 20);
    for (int i = 0; i < 200 && !port_accepts(port_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (r.exit_code == 0 && port_accepts(port_)) return;
    stop();
    if (attempt == 4) throw std::runtime_error("adb server did not start on port " + std::to_string(port_) + ": " + r.err);
  }
}

AdbServer::~AdbServer() { stop(); }

std::map<std::string, std::string> AdbServer::env() const {
  // ADB_EMU=0: the server does not scan 5555-5585 for emulators, so a device someone else
  // runs there never shows up in this test's list.
  return {{"ANDROID_ADB_SERVER_PORT", std::to_string(port_)}, {"ADB_EMU", "0"}};
}

device::ProcessResult AdbServer::adb(const std::vector<std::string>& args, double timeout_s) const {
  device::ProcessOptions o;
  o.argv.push_back(adb_path_);
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.env = env();
  o.timeout_s = timeout_s;
  return device::run_process(o);
}

std::optional<pid_t> AdbServer::server_pid() const {
  // The server runs as `adb -L tcp:<port> fork-server server ...`; our port makes it ours.
  const std::string listen = "tcp:" + std::to_string(port_);
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process may end while we read its command line; skip it then.
    std::string cmdline;
    try {
      std::ifstream in(entry.path() / "cmdline", std::ios::binary);
      cmdline.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::exception&) {
      continue;
    }
    std::vector<std::string> args;
    size_t start = 0;
    for (size_t i = 0; i <= cmdline.size(); ++i) {
      if (i == cmdline.size() || cmdline[i] == '\0') {
        if (i > start) args.push_back(cmdline.substr(start, i - start));
        start = i + 1;
      }
    }
    bool has_listen = false, has_fork = false;
    for (size_t i = 0; i < args.size(); ++i) {
      if (args[i] == "-L" && i + 1 < args.size() && args[i + 1] == listen) has_listen = true;
      if (args[i] == "fork-server") has_fork = true;
    }
    if (has_listen && has_fork) return static_cast<pid_t>(std::stoi(name));
  }
  return std::nullopt;
}

namespace {
bool process_gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string id, comm, state;
  if (!(stat >> id >> comm >> state)) return true;
  return state == "Z";
}
void wait_gone(pid_t pid, int max_ms) {
  for (int i = 0; i < max_ms / 10 && !process_gone(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}
}  // namespace

void AdbServer::kill_hard() {
  for (int round = 0; round < 3; ++round) {
    auto pid = server_pid();
    if (!pid) return;
    ::kill(*pid, SIGKILL);
    wait_gone(*pid, 2000);
  }
}

void AdbServer::stop() {
  if (port_ == 0) return;
  auto pid = server_pid();
  try {
    adb({"kill-server"}, 10);
  } catch (const std::exception&) {
  }
  if (pid) {
    wait_gone(*pid, 2000);
    if (!process_gone(*pid)) {
      ::kill(*pid, SIGKILL);
      wait_gone(*pid, 2000);
    }
  }
  // A server someone restarted meanwhile (an adb call after kill_hard) is ours too.
  kill_hard();
}

}  // namespace sarvik::testing
