// A small fixed pool that runs a batch of independent tasks; the calling thread takes part.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace sarvik::vision {

class WorkerPool {
 public:
  // `threads` counts the caller too: 1 runs everything on the caller.
  explicit WorkerPool(int threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  int threads() const { return static_cast<int>(helpers_.size()) + 1; }

  // Runs task(0) ... task(count - 1) and returns when all are done. The first exception
  // thrown by a task is rethrown here after the batch has finished.
  void run(size_t count, const std::function<void(size_t)>& task);

 private:
  void helper_loop();
  void work_on_batch();

  std::vector<std::thread> helpers_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  const std::function<void(size_t)>* task_ = nullptr;
  size_t count_ = 0;
  size_t next_ = 0;
  size_t finished_ = 0;
  size_t generation_ = 0;
  int active_helpers_ = 0;
  bool stopping_ = false;
  std::exception_ptr error_;
};

}  // namespace sarvik::vision
