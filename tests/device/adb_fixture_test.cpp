// The end-to-end fixture ends its adb server and device on every way out of a test.
#include <signal.h>

#include <fstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "support/adb_fixture.h"

namespace sarvik::testing {
namespace {

// The first three fields of the stat file are the id, the command name and the state letter. A
// missing file makes the read fail, which means gone; a zombie (Z) counts as gone too, since it
// has ended and only waits for its parent.
bool process_gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string id, comm, state;
  if (!(stat >> id >> comm >> state)) return true;
  return state == "Z";
}

TEST(AdbFixture, EndsServerAndDeviceAlsoWhenTheTestThrows) {
  // Kept outside the try block so the ids outlive the fixture, which unwinding destroys before the
  // checks run.
  pid_t server = 0, device = 0;
  int server_port = 0;
  try {
    AdbFixture adb;
    server_port = adb.server().port();
    ASSERT_TRUE(adb.server().server_pid());
    server = *adb.server().server_pid();
    device = adb.device().pid();
    auto client = adb.connected_client();
    EXPECT_TRUE(client->device_alive());
    throw std::runtime_error("test body failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(process_gone(server));
  EXPECT_TRUE(process_gone(device));
  EXPECT_FALSE(port_accepts(server_port));
}

TEST(AdbFixture, AServerRestartedDuringTheTestIsEndedToo) {
  pid_t restarted = 0;
  {
    AdbFixture adb;
    adb.server().kill_hard();
    auto client = adb.make_client();
    // The pid must be read after this call, because the fixture did not start this server itself.
    client->list_devices(false);  // this call starts a new server on the same port
    ASSERT_TRUE(adb.server().server_pid());
    restarted = *adb.server().server_pid();
  }
  EXPECT_TRUE(process_gone(restarted));
}

class AdbDeviceTestExample : public AdbDeviceTest {
 protected:
  VdeviceProcess::Options device_options() const override {
    VdeviceProcess::Options o;
    // This size comes back through wm_size() below as the pair 800, 480.
    o.scenario_yaml = "size: 800x480\n";
    return o;
  }
};

TEST_F(AdbDeviceTestExample, GivesAClientForTheConfiguredDevice) {
  auto client = adb().connected_client();
  EXPECT_EQ(client->connected_address(), adb().device_address());
  EXPECT_EQ(client->wm_size(), (std::pair<int, int>{800, 480}));
}

}  // namespace
}  // namespace sarvik::testing
