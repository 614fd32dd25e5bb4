// Atomic writes through one fixed temporary name, and the one-bot-per-folder lock.
#include "app/file_util.h"

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "app/run_lock.h"
#include "support/temp_dir.h"

namespace sarvik {
namespace {
namespace fs = std::filesystem;

int files_in(const std::string& dir) {
  int n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
  return n;
}

// A write killed half-way leaves `<name>.tmp`; the next write replaces it and leaves nothing.
TEST(WriteFileAtomic, OneFixedTemporaryNameAndNoLitter) {
  testing::TempDir dir;
  const std::string target = dir.file("stats.json");
  dir.write("stats.json.tmp", "half of an old wri");
  write_file_atomic(target, "{\"attacks\": 1}\n");
  EXPECT_EQ(read_file(target).value_or(""), "{\"attacks\": 1}\n");
  EXPECT_FALSE(fs::exists(dir.file("stats.json.tmp")));
  for (int i = 0; i < 20; ++i) write_file_atomic(target, std::to_string(i));
  EXPECT_EQ(read_file(target).value_or(""), "19");
  EXPECT_EQ(files_in(dir.path()), 1);
}

TEST(RunLock, SecondOwnerRefusedAndStaleLockTakenOver) {
  testing::TempDir dir;
  const std::string path = dir.file("sarvik.lock");
  {
    RunLockResult first = acquire_run_lock(path);
    ASSERT_TRUE(first.lock) << first.error;
    EXPECT_EQ(first.stale_pid, 0);
    EXPECT_EQ(read_file(path).value_or(""), std::to_string(::getpid()) + "\n");
    // Another process cannot take it, and learns who holds it.
    pid_t child = ::fork();
    if (child == 0) {
      RunLockResult other = acquire_run_lock(path);
      ::_exit(!other.lock && other.holder_pid == long(::getppid()) ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_FALSE(fs::exists(path));  // released: the file is gone

  // A process that died holding it: the file stays, the lock does not.
  pid_t child = ::fork();
  if (child == 0) {
    RunLockResult held = acquire_run_lock(path);
    ::_exit(held.lock ? 0 : 1);  // no destructor runs: as if killed
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_TRUE(fs::exists(path));
  RunLockResult again = acquire_run_lock(path);
  ASSERT_TRUE(again.lock);
  EXPECT_EQ(again.stale_pid, long(child));

  RunLockResult unwritable = acquire_run_lock(dir.file("no/such/folder/sarvik.lock"));
  EXPECT_FALSE(unwritable.lock);
  EXPECT_FALSE(unwritable.error.empty());
}

}  // namespace
}  // namespace sarvik
