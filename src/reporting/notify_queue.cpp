/*
 * Keeps messages in arrival order and numbers them in push(), so that remove() and mark_failed()
 * find one even after its place has changed. next() only copies a message out; the caller removes
 * it once it is dealt with. Nothing here locks, so callers must serialise access.
 */
#include "reporting/notify_queue.h"

#include <algorithm>

namespace sarvik {

// With a capacity of 2 and forced A and unforced B waiting, any new message takes B's place. With
// two forced ones waiting, only a forced message gets in, and the older of the two goes.
bool NotifyQueue::push(QueuedMessage message, std::optional<QueuedMessage>* dropped) {
  message.seq = next_seq_++;
  std::optional<QueuedMessage> made_room;
  if (items_.size() >= capacity_) {
    auto unforced = std::find_if(items_.begin(), items_.end(), [](const QueuedMessage& m) { return !m.force; });
    if (unforced != items_.end()) {
      made_room = std::move(*unforced);
      items_.erase(unforced);
    } else if (!message.force) {
      if (dropped) *dropped = std::move(message);  // only forced ones are waiting: they stay
      return false;
    } else {
      made_room = std::move(items_.front());
      items_.pop_front();
    }
  }
  items_.push_back(std::move(message));
  if (dropped) *dropped = std::move(made_room);
  return true;
}

bool NotifyQueue::has_forced() const {
  return std::any_of(items_.begin(), items_.end(), [](const QueuedMessage& m) { return m.force; });
}

std::optional<QueuedMessage> NotifyQueue::next(bool forced_first) const {
  if (items_.empty()) return std::nullopt;
  if (forced_first) {
    auto forced = std::find_if(items_.begin(), items_.end(), [](const QueuedMessage& m) { return m.force; });
    if (forced != items_.end()) return *forced;
  }
  return items_.front();
}

bool NotifyQueue::remove(uint64_t seq) {
  auto it = std::find_if(items_.begin(), items_.end(), [seq](const QueuedMessage& m) { return m.seq == seq; });
  if (it == items_.end()) return false;
  items_.erase(it);
  return true;
}

// A number that is no longer queued changes nothing.
void NotifyQueue::mark_failed(uint64_t seq) {
  for (auto& m : items_)
    if (m.seq == seq) m.failed = true;
}

std::optional<double> NotifyQueue::latest_accepted_at() const {
  std::optional<double> latest;
  for (const auto& m : items_)
    if (!m.failed) latest = std::max(latest.value_or(m.accepted_at), m.accepted_at);
  return latest;
}

}  // namespace sarvik
