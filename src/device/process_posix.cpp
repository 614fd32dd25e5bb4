// POSIX child processes: posix_spawnp into a new process group, pipes read with poll.
#ifndef _WIN32

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>

#include "app/text_format.h"
#include "device/process.h"

// Starts a child in its own process group and collects its two output streams in one poll loop,
// which also watches the time limit, the interruptor and the child's exit. Interruptor pairs an
// atomic flag with a pipe: the flag answers a direct check, the pipe wakes a blocked poll. In
// run_process the pipes must exist before the spawn, and the parent must drop its write ends after
// it, or the end of output would never show. A normal finish returns a ProcessResult; the failure
// paths throw.
extern char** environ;

namespace sarvik::device {

struct Interruptor::Handle {
  int read_fd = -1;
  int write_fd = -1;
  std::atomic<bool> flag{false};
};

Interruptor::Interruptor() : handle_(std::make_unique<Handle>()) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) throw ProcessError(std::string("pipe: ") + std::strerror(errno));
  handle_->read_fd = fds[0];
  handle_->write_fd = fds[1];
}

Interruptor::~Interruptor() {
  ::close(handle_->read_fd);
  ::close(handle_->write_fd);
}

void Interruptor::interrupt() {
  // The pipe stays readable until reset(), so every present and later waiter wakes.
  if (!handle_->flag.exchange(true)) {
    // Only the first call after a reset gets here, so repeated interrupts don't pile up bytes.
    char b = 1;
    [[maybe_unused]] ssize_t n = ::write(handle_->write_fd, &b, 1);
  }
}

void Interruptor::reset() {
  if (handle_->flag.exchange(false)) {
    char buf[16];
    // Reads until the pipe is empty; O_NONBLOCK makes the last read fail instead of blocking.
    while (::read(handle_->read_fd, buf, sizeof buf) > 0) {
    }
  }
}

bool Interruptor::interrupted() const { return handle_->flag.load(); }

bool Interruptor::sleep_for(double seconds) const {
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(seconds));
  // The flag is tested before the clock, so an already interrupted wait returns false even for
  // zero seconds.
  while (!interrupted()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
    if (left <= 0) return true;
    pollfd p{handle_->read_fd, POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
  }
  return false;
}

bool is_executable_file(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string self_executable_path() {
  char buf[4096];
  // readlink adds no terminator and cuts long paths silently, so a result that fills the buffer
  // counts as unknown.
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  return n > 0 && static_cast<size_t>(n) < sizeof buf ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

namespace {

// Owns one descriptor and closes it once; -1 means none, which run_process also reads as a stream
// that has ended.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int* out() { return &fd_; }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read, write;
  Pipe() {
    int fds[2];
    // Close-on-exec is set at creation, so a child spawned meanwhile on another thread can't
    // inherit the ends. Only the read end becomes non-blocking: drain needs that, while the child
    // keeps ordinary blocking writes.
    if (::pipe2(fds, O_CLOEXEC) != 0) throw ProcessError(std::string("pipe: ") + std::strerror(errno));
    *read.out() = fds[0];
    *write.out() = fds[1];
    ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
  }
};

std::vector<std::string> merged_environment(const std::map<std::string, std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    // Overridden names are left out here and added below, so the child sees one value: with A=2 in
    // extra, an inherited A=1 is dropped and A=2 appended.
    if (eq != std::string::npos && extra.count(entry.substr(0, eq))) continue;
    env.push_back(std::move(entry));
  }
  for (const auto& [k, v] : extra) env.push_back(k + "=" + v);
  return env;
}

// Where one stream's bytes go: the result, or the caller's function.
struct OutputSink {
  std::string* text;
  int stream;
  const std::function<void(int, std::string_view)>* forward;
  void take(const char* data, size_t n) const {
    if (*forward) {
      (*forward)(stream, std::string_view(data, n));
    } else {
      text->append(data, n);
    }
  }
};

// Reads what is available; false once the pipe reached its end.
bool drain(Fd& fd, const OutputSink& sink) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n > 0) {
      sink.take(buf, static_cast<size_t>(n));
      continue;
    }
    if (n == 0) {
      fd.reset();
      return false;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
    // Any other read error ends the stream as if it were finished.
    fd.reset();
    return false;
  }
}

int decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child killed by SIGKILL (9) gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Needs a child not yet reaped that leads its own group, so that -pid names that group. The
// waitpid blocks until the child is gone, which leaves no zombie.
void kill_and_reap(pid_t pid) {
  ::kill(-pid, SIGKILL);  // the whole group: adb's own helpers must not linger
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

ProcessResult run_process(const ProcessOptions& options) {
  if (options.argv.empty()) throw ProcessStartError("empty command");
  const std::string command = join_command(options.argv);

  Pipe out_pipe, err_pipe;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // File actions run in the order added: the dup2 calls must precede the close of everything from
  // 3 up, which would take the original pipe ends with it.
  posix_spawn_file_actions_adddup2(&actions, out_pipe.write.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe.write.get(), 2);
  // Nothing else of ours leaks into the child (or into an adb server it may start).
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  // Group 0 means a new group numbered after the child's pid, which kill_and_reap relies on.
  posix_spawnattr_setpgroup(&attr, 0);
  // Blocked and ignored signals would survive the exec, so the child starts with nothing blocked
  // and the five listed signals at their default action.
  sigset_t empty_mask, defaults;
  sigemptyset(&empty_mask);
  posix_spawnattr_setsigmask(&attr, &empty_mask);
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigdefault(&attr, &defaults);

  std::vector<char*> argv;
  for (const auto& a : options.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env_strings = merged_environment(options.env);
  std::vector<char*> envp;
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  out_pipe.write.reset();
  err_pipe.write.reset();
  // posix_spawnp returns the error number itself, so errno is not consulted. The check follows the
  // cleanup so that a failed start releases everything too.
  if (rc != 0) throw ProcessStartError(sarvik::format("%s: %s", options.argv[0], std::strerror(rc)));

  using clock = std::chrono::steady_clock;
  std::optional<clock::time_point> deadline;
  if (options.timeout_s)
    deadline = clock::now() + std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(*options.timeout_s));

  ProcessResult result;
  const OutputSink out_sink{&result.out, 1, &options.on_output}, err_sink{&result.err, 2, &options.on_output};
  bool exited = false;
  int status = 0;
  for (;;) {
    // With both pipes closed but the child still running, no descriptor reports its exit, so the
    // wait drops from 100 to 5 ms.
    const bool pipes_open = out_pipe.read.get() >= 0 || err_pipe.read.get() >= 0;
    // The pass that reaps the child also closes both pipes, so this test ends the loop before the
    // interruptor or the deadline can act on a reaped pid.
    if (exited && !pipes_open) break;
    if (options.interruptor && options.interruptor->interrupted()) {
      kill_and_reap(pid);
      throw ProcessInterrupted(command);
    }
    // Short slices keep the exit check going when a grandchild still holds a pipe open.
    long long wait_ms = pipes_open ? 100 : 5;
    if (deadline) {
      long long left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - clock::now()).count();
      // Less than one whole millisecond left truncates to 0 and counts as expired.
      if (left <= 0) {
        if (!exited) kill_and_reap(pid);
        throw ProcessTimeout(command, *options.timeout_s);
      }
      wait_ms = std::min(wait_ms, left);
    }
    pollfd fds[3];
    nfds_t n = 0;
    int out_slot = -1, err_slot = -1;
    if (out_pipe.read.get() >= 0) {
      out_slot = static_cast<int>(n);
      fds[n++] = {out_pipe.read.get(), POLLIN, 0};
    }
    if (err_pipe.read.get() >= 0) {
      err_slot = static_cast<int>(n);
      fds[n++] = {err_pipe.read.get(), POLLIN, 0};
    }
    // This slot's result is not looked at: it only wakes the poll, and the next pass tests the
    // flag.
    if (options.interruptor) fds[n++] = {options.interruptor->handle().read_fd, POLLIN, 0};
    int ready = ::poll(fds, n, static_cast<int>(wait_ms));
    if (ready < 0 && errno != EINTR) {
      kill_and_reap(pid);
      throw ProcessError(std::string("poll: ") + std::strerror(errno));
    }
    if (out_slot >= 0 && fds[out_slot].revents) drain(out_pipe.read, out_sink);
    if (err_slot >= 0 && fds[err_slot].revents) drain(err_pipe.read, err_sink);
    if (!exited) {
      pid_t w = ::waitpid(pid, &status, WNOHANG);
      if (w == pid) {
        exited = true;
        // What the child wrote is already in the pipes; take it and stop waiting for
        // writers that outlive it.
        if (out_pipe.read.get() >= 0 && drain(out_pipe.read, out_sink)) out_pipe.read.reset();
        if (err_pipe.read.get() >= 0 && drain(err_pipe.read, err_sink)) err_pipe.read.reset();
      }
    }
  }
  result.exit_code = decode_status(status);
  return result;
}

}  // namespace sarvik::device

#endif  // !_WIN32
