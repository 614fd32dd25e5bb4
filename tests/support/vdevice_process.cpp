/*
 * Runs sarvik-vdevice as a child process for the lifetime of the object. The constructor makes a
 * work folder and calls launch(), which turns the options into files and arguments, forks, and
 * blocks on the child's stdout until its first line names the port. From then on control() talks
 * to the child over a second port and record_lines() reads the file passed as --record. stop() and
 * wait_exit() reap the child and set pid_ to -1, so a later call cannot signal or wait for a pid
 * that has been reused.
 */
#include "support/vdevice_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace sarvik::testing {

VdeviceProcess::VdeviceProcess() : VdeviceProcess(Options{}) {}

VdeviceProcess::VdeviceProcess(Options options) : options_(std::move(options)) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "sarvik-vdevice-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  work_dir_ = tmpl;
  // The control port is picked here and bound by the device a moment later; if something took
  // it meanwhile the device exits at once, and a new port is tried.
  for (int attempt = 1;; ++attempt) {
    try {
      launch();
      return;
    } catch (const ExitedBeforeReady&) {
      // Only an early exit is retried; a timeout or an unexpected first line goes straight to the
      // caller. Without a control port there is no new port to try, and the fourth failure is
      // passed on.
      if (!options_.control || attempt == 4) throw;
    }
  }
}

void VdeviceProcess::launch() {
  std::vector<std::string> args = {SARVIK_BIN_DIR "/sarvik-vdevice", "--port", std::to_string(options_.port)};
  for (const auto& [name, bytes] : options_.files) {
    std::ofstream(work_dir_ + "/" + name, std::ios::binary) << bytes;
  }
  if (!options_.scenario_yaml.empty()) {
    std::string path = work_dir_ + "/scenario.yaml";
    std::ofstream(path) << options_.scenario_yaml;
    args.insert(args.end(), {"--scenario", path});
  }
  if (options_.record) {
    record_path_ = work_dir_ + "/record.jsonl";
    args.insert(args.end(), {"--record", record_path_});
  }
  if (options_.control) {
    control_port_ = free_loopback_port();
    args.insert(args.end(), {"--control-port", std::to_string(control_port_)});
  }
  args.insert(args.end(), options_.extra_args.begin(), options_.extra_args.end());

  int pipe_fds[2];
  // O_CLOEXEC keeps these descriptors out of programs started by exec, while the copy dup2 puts on
  // stdout lacks the flag and survives. With no stray write end left open, the read below sees end
  // of file when the device dies.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // The argument array and the log path are built before the fork, because in a child of a
  // multi-threaded process an allocation could wait forever on a heap lock held by another thread.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string stderr_path = work_dir_ + "/stderr.log";
  const pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // The device must never outlive the test, nor hold the test runner's output pipe open.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, the death signal would not come; a changed
    // parent pid reveals that case.
    if (::getppid() != parent) std::_Exit(127);
    ::dup2(pipe_fds[1], STDOUT_FILENO);
    // Appending keeps what earlier launch attempts wrote to the same log.
    int err = ::open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (err >= 0) ::dup2(err, STDERR_FILENO);
    ::execv(argv[0], argv.data());
    std::_Exit(127);
  }
  ::close(pipe_fds[1]);
  stdout_fd_ = pipe_fds[0];

  // Wait for "vdevice ready on 127.0.0.1:PORT".
  std::string seen;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options_.ready_timeout_ms);
  while (seen.find('\n') == std::string::npos) {
    // Recomputed each round, so a line that arrives in pieces does not extend the total wait.
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
    pollfd p{stdout_fd_, POLLIN, 0};
    if (left <= 0 || ::poll(&p, 1, left) <= 0) {
      stop();
      throw std::runtime_error("sarvik-vdevice did not report ready in time (output: '" + seen + "')");
    }
    char buf[256];
    ssize_t n = ::read(stdout_fd_, buf, sizeof buf);
    // End of file here means the device closed its stdout, normally by exiting; this is the one
    // failure the constructor may retry.
    if (n <= 0) {
      int status = stop();
      throw ExitedBeforeReady("sarvik-vdevice exited before it was ready (status " + std::to_string(status) +
                              ", output: '" + seen + "')");
    }
    seen.append(buf, static_cast<size_t>(n));
  }
  const std::string prefix = "vdevice ready on 127.0.0.1:";
  if (seen.rfind(prefix, 0) != 0) {
    stop();
    throw std::runtime_error("unexpected first line from sarvik-vdevice: " + seen);
  }
  // atoi stops at the first non-digit, so the newline and whatever was read after it do no harm.
  port_ = std::atoi(seen.c_str() + prefix.size());
}

VdeviceProcess::~VdeviceProcess() {
  // The device is stopped first, so it no longer writes into the folder being deleted.
  stop();
  std::error_code ec;
  std::filesystem::remove_all(work_dir_, ec);
}

// Asks with SIGTERM, polls for up to 3 seconds and then uses SIGKILL, which cannot be ignored, so
// the last waitpid may block. The result is the raw wait status, not an exit code: on Linux
// exit(1) arrives as 256.
int VdeviceProcess::stop() {
  if (pid_ <= 0) return -1;
  int status = 0;
  ::kill(pid_, SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  pid_t r = 0;
  while ((r = ::waitpid(pid_, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (r == 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
  }
  pid_ = -1;
  if (stdout_fd_ >= 0) {
    ::close(stdout_fd_);
    stdout_fd_ = -1;
  }
  return status;
}

// Waits for the device to end by itself and sends no signal. On a timeout it returns -1 and keeps
// pid_ and the pipe, so the caller can wait again or call stop(); otherwise the result is the raw
// wait status, as in stop().
int VdeviceProcess::wait_exit(int timeout_ms) {
  if (pid_ <= 0) return -1;
  int status = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) break;
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  pid_ = -1;
  if (stdout_fd_ >= 0) {
    ::close(stdout_fd_);
    stdout_fd_ = -1;
  }
  return status;
}

// Sends one command on a connection of its own and returns the answer line without its newline.
std::string VdeviceProcess::control(const std::string& line) const {
  if (control_port_ <= 0) throw std::runtime_error("this device has no control channel");
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(control_port_));
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("cannot reach the vdevice control channel");
  }
  std::string out = line + "\n";
  ::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
  std::string answer;
  char c;
  // The 10 seconds start anew for each byte. A timeout or a closed connection ends the loop like a
  // newline does, so the answer can then be empty or cut short.
  pollfd p{fd, POLLIN, 0};
  while (::poll(&p, 1, 10000) > 0 && ::read(fd, &c, 1) == 1 && c != '\n') answer.push_back(c);
  ::close(fd);
  return answer;
}

std::vector<std::string> VdeviceProcess::record_lines() const {
  std::vector<std::string> lines;
  // Without the record option there is no file, and the list is empty.
  if (record_path_.empty()) return lines;
  std::ifstream in(record_path_);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) lines.push_back(line);
  return lines;
}

}  // namespace sarvik::testing
