#include "app/run_lock.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace sarvik {

namespace {
long parse_pid(const std::string& text) {
  char* end = nullptr;
  long pid = std::strtol(text.c_str(), &end, 10);
  return end != text.c_str() && pid > 0 ? pid : 0;
}
}  // namespace

#ifdef _WIN32

// Windows: a file opened without sharing is ours alone until our handle closes (also when the
// process dies), and it is deleted when it closes.
RunLockResult acquire_run_lock(const std::string& path) {
  RunLockResult r;
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    HANDLE rd = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (rd != INVALID_HANDLE_VALUE) {
      char buf[32] = {};
      DWORD n = 0;
      ReadFile(rd, buf, sizeof(buf) - 1, &n, nullptr);
      CloseHandle(rd);
      r.holder_pid = parse_pid(std::string(buf, n));
    }
    if (r.holder_pid == 0) r.error = "qulf fayli ochilmadi: " + path;
    return r;
  }
  char buf[32] = {};
  DWORD n = 0;
  if (ReadFile(h, buf, sizeof(buf) - 1, &n, nullptr)) r.stale_pid = parse_pid(std::string(buf, n));
  SetFilePointer(h, 0, nullptr, FILE_BEGIN);
  SetEndOfFile(h);
  const std::string pid = std::to_string(GetCurrentProcessId()) + "\n";
  DWORD written = 0;
  WriteFile(h, pid.data(), DWORD(pid.size()), &written, nullptr);
  FlushFileBuffers(h);
  r.lock.reset(new RunLock(path, reinterpret_cast<std::intptr_t>(h)));
  return r;
}

RunLock::~RunLock() { CloseHandle(reinterpret_cast<HANDLE>(handle_)); }

#else

RunLockResult acquire_run_lock(const std::string& path) {
  RunLockResult r;
  for (int attempt = 0; attempt < 5; ++attempt) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
      r.error = path + ": " + std::strerror(errno);
      return r;
    }
    char buf[32] = {};
    const ssize_t n = ::pread(fd, buf, sizeof(buf) - 1, 0);
    const long written_pid = n > 0 ? parse_pid(std::string(buf, size_t(n))) : 0;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd);
      r.holder_pid = written_pid;
      return r;
    }
    // The owner before us may have removed the file between our open and our lock: then we
    // hold a lock on a file nobody else sees. Take the one at the path instead.
    struct stat held {}, named {};
    if (::fstat(fd, &held) != 0 || ::stat(path.c_str(), &named) != 0 || held.st_ino != named.st_ino ||
        held.st_dev != named.st_dev) {
      ::close(fd);
      continue;
    }
    if (written_pid > 0 && written_pid != long(::getpid())) r.stale_pid = written_pid;
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) != ssize_t(pid.size())) {
      r.error = path + ": " + std::strerror(errno);
      ::close(fd);
      return r;
    }
    r.lock.reset(new RunLock(path, fd));
    return r;
  }
  r.error = path + ": qulf fayli doim almashmoqda";
  return r;
}

RunLock::~RunLock() {
  // Remove first, then unlock: a newcomer either sees our lock or a fresh file.
  ::unlink(path_.c_str());
  ::close(int(handle_));
}

#endif

}  // namespace sarvik
