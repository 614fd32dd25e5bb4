/*
 * Runs one background job at a time: starting a new one first waits for the previous thread, and a
 * shared flag lets a timed wait give up.
 */
#include "gui/worker.h"

#include <chrono>

#include "app/log.h"

namespace sarvik::gui {

void Worker::start(const std::string& name, std::function<void()> body) {
  join();
  running_->store(true);
  // The thread captures this copy and not `this`, so it never touches the Worker itself.
  auto running = running_;
  thread_ = std::thread([running, name, body = std::move(body)] {
    logging::set_thread_name(name);
    try {
      body();
    } catch (...) {
      // The bodies catch and report their own failures; nothing may end the process here.
    }
    running->store(false);
  });
}

void Worker::join() {
  if (thread_.joinable()) thread_.join();
}

bool Worker::join_for(double timeout_s) {
  if (!thread_.joinable()) return true;
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
  while (running_->load() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // On a timeout the thread stays joinable for a later join.
  if (running_->load()) return false;
  thread_.join();
  return true;
}

}  // namespace sarvik::gui
