// POSIX: fork twice so the program is adopted by init (no zombie for us to reap), in its own
// session, with /dev/null for its standard streams and every other descriptor closed.
#ifndef _WIN32

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "device/detached_process.h"
#include "device/process.h"

namespace sarvik::device {

void spawn_detached(const std::vector<std::string>& argv) {
  if (argv.empty() || argv[0].empty()) throw ProcessStartError("no program to start");
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  int report[2];  // the grandchild writes errno here when exec fails; exec closes it
  if (::pipe2(report, O_CLOEXEC) != 0) throw ProcessStartError(std::string("pipe: ") + std::strerror(errno));
  const pid_t child = ::fork();
  if (child < 0) {
    const int err = errno;
    ::close(report[0]);
    ::close(report[1]);
    throw ProcessStartError(std::string("fork: ") + std::strerror(err));
  }
  if (child == 0) {
    // Only async-signal-safe calls from here on.
    ::setsid();
    const pid_t grandchild = ::fork();
    if (grandchild != 0) ::_exit(grandchild < 0 ? 1 : 0);
    const int null_fd = ::open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
      ::dup2(null_fd, 0);
      ::dup2(null_fd, 1);
      ::dup2(null_fd, 2);
    }
    for (int fd = 3; fd < 1024; ++fd)
      if (fd != report[1]) ::close(fd);
    ::execvp(args[0], args.data());
    const int err = errno;
    ssize_t ignored = ::write(report[1], &err, sizeof err);
    (void)ignored;
    ::_exit(127);
  }
  ::close(report[1]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int exec_errno = 0;
  ssize_t n;
  do {
    n = ::read(report[0], &exec_errno, sizeof exec_errno);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof exec_errno))
    throw ProcessStartError(argv[0] + ": " + std::strerror(exec_errno));
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw ProcessStartError(argv[0] + ": fork failed");
}

}  // namespace sarvik::device

#endif
