#include "adb_fixture.h"

namespace sarvik::testing {

AdbFixture::AdbFixture(VdeviceProcess::Options device_options)
    : device_(std::make_unique<VdeviceProcess>(std::move(device_options))), server_(std::make_unique<AdbServer>()) {}

AdbFixture::~AdbFixture() {
  server_.reset();
  device_.reset();
}

device::AdbClientOptions AdbFixture::client_options() const {
  device::AdbClientOptions o;
  o.env = server_->env();
  o.sleep = [](double) {};
  o.auto_connect_ports = {device_->port()};
  o.probe_ports = {device_->port()};
  o.random_seed = 7;
  return o;
}

std::unique_ptr<device::AdbClient> AdbFixture::make_client(sarvik::Value config,
                                                           std::optional<device::AdbClientOptions> options) const {
  if (!config.find_path("adb.binary_path")) config.set_path("adb.binary_path", server_->adb_path());
  return std::make_unique<device::AdbClient>(config, options ? std::move(*options) : client_options());
}

std::unique_ptr<device::AdbClient> AdbFixture::connected_client(sarvik::Value config) const {
  if (!config.find_path("adb.serial")) config.set_path("adb.serial", device_address());
  auto client = make_client(std::move(config));
  if (!client->connect()) throw std::runtime_error("could not connect to the virtual device " + device_address());
  return client;
}

}  // namespace sarvik::testing
