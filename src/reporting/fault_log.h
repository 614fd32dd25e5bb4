// Remembers which kinds of fault were already logged, so an outage or a stream of bad answers
// gives one line per kind instead of one per attempt; clear() once things work again.
#pragma once

#include <mutex>
#include <set>
#include <string>

namespace sarvik {

class FaultLog {
 public:
  // True the first time this kind is seen since the last clear().
  bool first(const std::string& kind) {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_.insert(kind).second;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    seen_.clear();
  }

 private:
  std::mutex mutex_;
  std::set<std::string> seen_;
};

}  // namespace sarvik
