// One bot per working folder: the lock file (`sarvik.lock`) holds the owner's process id under
// an exclusive lock that the system drops however the owner ends, so a lock left by a killed
// bot is simply taken over.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace sarvik {

inline constexpr const char* RUN_LOCK_FILE = "sarvik.lock";

class RunLock;

struct RunLockResult {
  std::unique_ptr<RunLock> lock;  // empty when not taken
  long holder_pid = 0;            // not taken: the owner's process id as the file says (0: unknown)
  long stale_pid = 0;             // taken over from a process that is gone (0: none)
  std::string error;              // not taken for another reason (the folder cannot be written)
};

// Takes the lock at `path` without waiting.
RunLockResult acquire_run_lock(const std::string& path = RUN_LOCK_FILE);

class RunLock {
 public:
  ~RunLock();  // removes the file and releases the lock
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;
  const std::string& path() const { return path_; }

 private:
  friend RunLockResult acquire_run_lock(const std::string& path);
  RunLock(std::string path, std::intptr_t handle) : path_(std::move(path)), handle_(handle) {}
  std::string path_;
  std::intptr_t handle_;  // a file descriptor, or a Windows handle
};

}  // namespace sarvik
