#include "reporting/notify_queue.h"

#include <gtest/gtest.h>

namespace sarvik {
namespace {

QueuedMessage msg(const std::string& text, bool force, double at = 0) { return QueuedMessage{text, "e", force, at, 0}; }

std::string contents(NotifyQueue q) {
  std::string out;
  while (auto m = q.next(false)) {
    out += m->text + (m->force ? "!" : "") + " ";
    q.remove(m->seq);
  }
  return out;
}

TEST(NotifyQueue, FullQueueKeepsTheNewestAndForcedOnes) {
  struct Case {
    std::vector<std::pair<std::string, bool>> pushes;
    std::string left;
    std::vector<std::string> dropped;  // "" when the push made no room
  };
  const Case cases[] = {
      // Room enough: nothing made room.
      {{{"a", false}, {"b", false}}, "a b ", {"", ""}},
      // The oldest unforced message makes room.
      {{{"a", false}, {"b", false}, {"c", false}}, "b c ", {"", "", "a"}},
      // Unforced ones go before forced ones, whatever their age.
      {{{"A", true}, {"b", false}, {"c", false}}, "A! c ", {"", "", "b"}},
      {{{"A", true}, {"b", false}, {"C", true}}, "A! C! ", {"", "", "b"}},
      // Only forced ones wait: a new unforced one is dropped itself ...
      {{{"A", true}, {"B", true}, {"c", false}}, "A! B! ", {"", "", "c"}},
      // ... a new forced one replaces the oldest forced one.
      {{{"A", true}, {"B", true}, {"C", true}}, "B! C! ", {"", "", "A"}},
  };
  for (const auto& c : cases) {
    NotifyQueue q(2);
    std::vector<std::string> dropped;
    for (const auto& [text, force] : c.pushes) {
      std::optional<QueuedMessage> d;
      q.push(msg(text, force), &d);
      dropped.push_back(d ? d->text : "");
    }
    EXPECT_EQ(contents(q), c.left);
    EXPECT_EQ(dropped, c.dropped);
  }
}

TEST(NotifyQueue, PushSaysWhetherTheMessageWasQueued) {
  NotifyQueue q(1);
  EXPECT_TRUE(q.push(msg("A", true)));
  EXPECT_FALSE(q.push(msg("b", false)));
  EXPECT_TRUE(q.push(msg("C", true)));
  EXPECT_EQ(contents(q), "C! ");
}

TEST(NotifyQueue, ForcedFirstAndRemovalBySequence) {
  NotifyQueue q(4);
  q.push(msg("a", false, 1));
  q.push(msg("B", true, 2));
  q.push(msg("c", false, 3));
  EXPECT_EQ(q.next(false)->text, "a");
  EXPECT_EQ(q.next(true)->text, "B");
  EXPECT_TRUE(q.has_forced());
  EXPECT_EQ(q.latest_accepted_at(), 3.0);
  q.mark_failed(q.next(false)->seq);
  EXPECT_EQ(q.latest_accepted_at(), 3.0);
  uint64_t b = q.next(true)->seq;
  EXPECT_TRUE(q.remove(b));
  EXPECT_FALSE(q.remove(b));
  EXPECT_FALSE(q.has_forced());
  EXPECT_EQ(q.next(true)->text, "a");  // no forced one left: the oldest
  EXPECT_EQ(q.size(), 2u);
}

TEST(NotifyQueue, CapacityIsAtLeastOne) {
  NotifyQueue q(0);
  EXPECT_EQ(q.capacity(), 1u);
  EXPECT_EQ(q.latest_accepted_at(), std::nullopt);
  q.push(msg("a", false, 5));
  q.mark_failed(q.next(false)->seq);
  EXPECT_EQ(q.latest_accepted_at(), std::nullopt);  // a failed message does not count
}

}  // namespace
}  // namespace sarvik
