// The bounded queue of notifications waiting for the sender. When it is full the newest
// messages stay: the oldest unforced one makes room, a forced one only when nothing else is
// left; a new unforced message never pushes out a forced one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

namespace sarvik {

struct QueuedMessage {
  std::string text;
  std::string event;
  bool force = false;
  double accepted_at = 0;  // monotonic seconds when the bot handed it over
  uint64_t seq = 0;        // set by the queue
  bool failed = false;     // an attempt failed: it no longer counts as sent for the interval
};

class NotifyQueue {
 public:
  explicit NotifyQueue(size_t capacity) : capacity_(capacity < 1 ? 1 : capacity) {}

  // Adds the message unless only forced ones wait and it is not forced; `dropped` receives
  // the message that made room. True when the message was queued.
  bool push(QueuedMessage message, std::optional<QueuedMessage>* dropped = nullptr);

  bool empty() const { return items_.empty(); }
  size_t size() const { return items_.size(); }
  size_t capacity() const { return capacity_; }
  bool has_forced() const;

  // The next to send: the oldest, or with `forced_first` the oldest forced one when there is one.
  std::optional<QueuedMessage> next(bool forced_first) const;
  // Removes the message with this number; false when it is gone already (made room meanwhile).
  bool remove(uint64_t seq);
  void mark_failed(uint64_t seq);
  // The latest time a queued message that has not failed was accepted.
  std::optional<double> latest_accepted_at() const;

 private:
  size_t capacity_;
  uint64_t next_seq_ = 1;
  std::deque<QueuedMessage> items_;
};

}  // namespace sarvik
