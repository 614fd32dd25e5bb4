// End-to-end set-up for device tests: a virtual device on a free port plus a private adb
// server on its own free port, and AdbClients wired to both. Destruction ends the server and
// the device whatever the test did; AdbDeviceTest offers the same as a GoogleTest fixture.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "adb_server.h"
#include "app/value.h"
#include "device/adb_client.h"
#include "vdevice_process.h"

namespace sarvik::testing {

class AdbFixture {
 public:
  explicit AdbFixture(VdeviceProcess::Options device_options = {});
  ~AdbFixture();  // server first (it holds the device connection), then the device
  AdbFixture(const AdbFixture&) = delete;
  AdbFixture& operator=(const AdbFixture&) = delete;

  AdbServer& server() { return *server_; }
  VdeviceProcess& device() { return *device_; }
  // Kills the device and starts a fresh one on the same port after `gap_s` (an emulator that
  // crashed and came back). The record of the old one is kept in `earlier_records()`.
  void restart_device(double gap_s);
  const std::vector<std::string>& earlier_records() const { return earlier_records_; }
  std::string device_address() const { return device_->serial(); }

  // Options for a client of this server: its environment, no tap pauses, and this device's
  // port as the only auto-connect and probe port.
  device::AdbClientOptions client_options() const;
  // A client configured by `config` (adb.binary_path set to the server's adb when absent),
  // with client_options() unless others are given.
  std::unique_ptr<device::AdbClient> make_client(sarvik::Value config = sarvik::Value::map(),
                                                 std::optional<device::AdbClientOptions> options = std::nullopt) const;
  // A client already connected by serial (the usual start of a test).
  std::unique_ptr<device::AdbClient> connected_client(sarvik::Value config = sarvik::Value::map()) const;

 private:
  VdeviceProcess::Options device_options_;
  std::unique_ptr<VdeviceProcess> device_;
  std::unique_ptr<AdbServer> server_;
  std::vector<std::string> earlier_records_;
};

// GoogleTest base: SetUp builds the fixture from device_options(); TearDown always ends it.
class AdbDeviceTest : public ::testing::Test {
 protected:
  virtual VdeviceProcess::Options device_options() const { return {}; }
  void SetUp() override { adb_ = std::make_unique<AdbFixture>(device_options()); }
  void TearDown() override { adb_.reset(); }
  AdbFixture& adb() { return *adb_; }

 private:
  std::unique_ptr<AdbFixture> adb_;
};

}  // namespace sarvik::testing
