// The single-instance lock on its loopback port: the first copy holds it, a second copy's
// FOCUS (or any connection, even one that sends nothing) raises the first, a port held by a
// program that never answers leaves the copy unprotected, and closing the lock frees the port.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

#include <gtest/gtest.h>

#include "gui/single_instance.h"
#include "support/free_port.h"
#include "support/wait_until.h"

namespace sarvik::gui {
namespace {
using Outcome = SingleInstance::Outcome;

sockaddr_in lock_address_for_test(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  return a;
}

// A plain connection that sends nothing and closes.
bool silent_connection_to(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const sockaddr_in a = lock_address_for_test(port);
  const bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
  if (fd >= 0) ::close(fd);
  return ok;
}

TEST(SingleInstance, TheFirstCopyHoldsThePortAndEveryLaterConnectionRaisesIt) {
  const int port = sarvik::testing::free_loopback_port();
  SingleInstance first = acquire_single_instance(port);
  ASSERT_EQ(first.outcome, Outcome::First);
  ASSERT_TRUE(first.lock);
  std::atomic<int> raised{0};
  first.lock->start_focus_listener([&raised] { ++raised; });

  // A second copy: it reaches the first, which comes to the front; it holds no lock.
  SingleInstance second = acquire_single_instance(port);
  EXPECT_EQ(second.outcome, Outcome::Second);
  EXPECT_FALSE(second.lock);
  ASSERT_TRUE(sarvik::testing::wait_until([&] { return raised.load() == 1; }, 5.0));

  // Any connection raises it, whatever it sends.
  ASSERT_TRUE(silent_connection_to(port));
  ASSERT_TRUE(sarvik::testing::wait_until([&] { return raised.load() == 2; }, 5.0));
  EXPECT_EQ(acquire_single_instance(port).outcome, Outcome::Second);
  ASSERT_TRUE(sarvik::testing::wait_until([&] { return raised.load() == 3; }, 5.0));

  // Closed: the listener ends and the port is free for the next first copy.
  first.lock->close();
  first.lock.reset();  // joins the listener
  SingleInstance next = acquire_single_instance(port);
  EXPECT_EQ(next.outcome, Outcome::First);
  EXPECT_EQ(raised.load(), 3);
}

TEST(SingleInstance, APortHeldByAProgramThatNeverAnswersLeavesTheCopyUnprotected) {
  const int port = sarvik::testing::free_loopback_port();
  // Bound but not listening: a connection is refused at once, as from a foreign program
  // that holds the port for something else.
  const int foreign = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(foreign, 0);
  const sockaddr_in a = lock_address_for_test(port);
  ASSERT_EQ(::bind(foreign, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
  SingleInstance copy = acquire_single_instance(port);
  EXPECT_EQ(copy.outcome, Outcome::Unprotected);
  EXPECT_FALSE(copy.lock);
  ::close(foreign);
}

}  // namespace
}  // namespace sarvik::gui
