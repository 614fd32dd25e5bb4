// One named background thread of the bridge whose liveness can be asked without a lock.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace sarvik::gui {

class Worker {
 public:
  Worker() = default;
  ~Worker() { join(); }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // Runs `body` on a new thread named `name` (in log lines); joins a finished earlier run first.
  void start(const std::string& name, std::function<void()> body);
  // True from start until `body` has returned.
  bool alive() const { return running_->load(); }
  // Waits for the thread (no-op when none).
  void join();
  // Waits up to `timeout_s`; true when the thread has ended (and is joined).
  bool join_for(double timeout_s);

 private:
  std::thread thread_;
  std::shared_ptr<std::atomic<bool>> running_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace sarvik::gui
