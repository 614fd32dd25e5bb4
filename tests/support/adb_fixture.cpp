/*
 * Starts the virtual device and the adb server, replaces the device on request, and builds clients
 * whose options point at both. A client takes its settings from whatever device is current when it
 * is made.
 */
#include "adb_fixture.h"

#include <signal.h>

#include <chrono>
#include <thread>

namespace sarvik::testing {

// The options are copied before the device takes them by move, since a restart needs them again.
AdbFixture::AdbFixture(VdeviceProcess::Options device_options)
    : device_options_(device_options),
      device_(std::make_unique<VdeviceProcess>(std::move(device_options))),
      server_(std::make_unique<AdbServer>()) {}

void AdbFixture::restart_device(double gap_s) {
  const int port = device_->port();
  // Saved before the kill, because the lines are fetched through the object that is about to go.
  for (auto& line : device_->record_lines()) earlier_records_.push_back(std::move(line));
  ::kill(device_->pid(), SIGKILL);
  device_.reset();
  std::this_thread::sleep_for(std::chrono::duration<double>(gap_s));
  VdeviceProcess::Options again = device_options_;
  again.port = port;
  device_ = std::make_unique<VdeviceProcess>(std::move(again));
}

AdbFixture::~AdbFixture() {
  server_.reset();
  device_.reset();
}

device::AdbClientOptions AdbFixture::client_options() const {
  device::AdbClientOptions o;
  o.env = server_->env();
  // Pauses return at once, and the fixed seed below keeps random choices repeatable.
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
  // Throws, so a test never receives an unconnected client.
  if (!client->connect()) throw std::runtime_error("could not connect to the virtual device " + device_address());
  return client;
}

}  // namespace sarvik::testing
