/*
 * Runs the adb client against a server on a port of its own, so tests do not disturb a server
 * already in use on the machine. Each command passes through one runner that forks, collects both
 * output streams and enforces a time limit. The scope's destructor shuts its server down.
 */
#include "adb_cli.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/vdevice_process.h"

namespace sarvik::testing {

AdbServerScope::AdbServerScope() : server_port_(free_loopback_port()) {}

AdbServerScope::~AdbServerScope() { run({"kill-server"}, 10000); }

AdbResult AdbServerScope::run(const std::vector<std::string>& args, int timeout_ms) const {
  std::vector<std::string> argv = {"/usr/bin/adb"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv, timeout_ms, {"ANDROID_ADB_SERVER_PORT=" + std::to_string(server_port_)});
}

// Returns the program's exit code, 128 plus the signal number if a signal ended it (143 for
// SIGTERM), or -1 when the time ran out. Throws only if the pipes or the fork fail.
AdbResult run_program(const std::vector<std::string>& argv_in, int timeout_ms, const std::vector<std::string>& env) {
  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  std::vector<std::string> argv_s = argv_in;
  // `putenv` keeps the pointer it is given, so the strings need writable copies that last until
  // the exec.
  std::vector<std::string> env_s = env;
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    for (auto& e : env_s) ::putenv(e.data());
    ::dup2(out_pipe[1], STDOUT_FILENO);
    ::dup2(err_pipe[1], STDERR_FILENO);
    int devnull = ::open("/dev/null", O_RDONLY);
    if (devnull >= 0) ::dup2(devnull, STDIN_FILENO);
    ::execv(argv[0], argv.data());
    std::_Exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  AdbResult result;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  int status = 0;
  bool exited = false;
  bool open_out = true, open_err = true;
  // The adb server forked by the first call may keep the pipes open, so the end of the
  // client process, not end of file, ends the reading.
  for (;;) {
    pollfd p[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    // While the program runs, the 20 ms limit lets its exit and the deadline be checked even when
    // it prints nothing. Once it has ended, the poll only looks for what is left.
    int r = ::poll(p, 2, exited ? 0 : 20);
    bool got = false;
    char buf[65536];
    for (int i = 0; i < 2; ++i) {
      if (!(i == 0 ? open_out : open_err)) continue;
      if (r > 0 && (p[i].revents & (POLLIN | POLLHUP))) {
        ssize_t n = ::read(p[i].fd, buf, sizeof buf);
        if (n > 0) {
          (i == 0 ? result.out : result.err).append(buf, static_cast<size_t>(n));
          got = true;
        } else {
          (i == 0 ? open_out : open_err) = false;
        }
      }
    }
    if (!open_out && !open_err && exited) break;
    // The exit is noticed after the reads of a pass, so at least one more pass follows and picks
    // up output written just before the end. Draining goes on until a pass brings nothing.
    if (exited && !got) break;
    if (!exited) {
      pid_t w = ::waitpid(pid, &status, WNOHANG);
      if (w == pid) {
        exited = true;
      } else if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        // Output read before the deadline stays in the result.
        result.exit_code = -1;
        return result;
      }
    }
  }
  ::close(out_pipe[0]);
  ::close(err_pipe[0]);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

AdbResult AdbServerScope::connect(int device_port) const {
  return run({"connect", "127.0.0.1:" + std::to_string(device_port)});
}

// Compares the first word of each line with the serial and returns the second, such as "device" or
// "offline". The heading line does not match, and an unlisted serial gives an empty string.
std::string AdbServerScope::state_of(const std::string& serial) const {
  AdbResult r = run({"devices"});
  std::istringstream in(r.out);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string s, state;
    words >> s >> state;
    if (s == serial) return state;
  }
  return "";
}

}  // namespace sarvik::testing
