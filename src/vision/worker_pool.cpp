/*
 * Shares out the indexes of one batch between the calling thread and the helpers, which claim them
 * through the same loop. A batch is published under mutex_ with a new generation_, and its fields
 * are reused by the next, so calls to run must not overlap.
 */
#include "vision/worker_pool.h"

namespace sarvik::vision {

WorkerPool::WorkerPool(int threads) {
  // Counts from 1 because the caller works too: 4 starts three helpers, 1 or less none.
  for (int i = 1; i < threads; ++i) helpers_.emplace_back([this] { helper_loop(); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& t : helpers_) t.join();
}

void WorkerPool::work_on_batch() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (task_ != nullptr && next_ < count_) {
    size_t index = next_++;
    const auto* task = task_;
    lock.unlock();
    try {
      (*task)(index);
    } catch (...) {
      // A failed index still counts as finished below, otherwise run would wait forever.
      std::lock_guard<std::mutex> guard(mutex_);
      if (!error_) error_ = std::current_exception();
    }
    lock.lock();
    if (++finished_ == count_) done_.notify_all();
  }
}

void WorkerPool::helper_loop() {
  size_t seen = 0;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // Comparing generations catches a batch published while this helper was busy and prevents
      // entering the same one twice.
      wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
      if (stopping_) return;
      seen = generation_;
      ++active_helpers_;
    }
    work_on_batch();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      --active_helpers_;
    }
    done_.notify_all();
  }
}

void WorkerPool::run(size_t count, const std::function<void(size_t)>& task) {
  if (count == 0) return;
  if (helpers_.empty() || count == 1) {
    for (size_t i = 0; i < count; ++i) task(i);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    task_ = &task;
    count_ = count;
    next_ = 0;
    finished_ = 0;
    error_ = nullptr;
    ++generation_;
  }
  wake_.notify_all();
  work_on_batch();
  std::exception_ptr error;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // Helpers that woke late must leave the batch before the task reference goes away.
    done_.wait(lock, [&] { return finished_ == count_ && active_helpers_ == 0; });
    // A helper waking after this finds no task and leaves at once.
    task_ = nullptr;
    error = error_;
    error_ = nullptr;
  }
  if (error) std::rethrow_exception(error);
}

}  // namespace sarvik::vision
