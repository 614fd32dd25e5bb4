// Shared fixture of the device's end-to-end tests: a device process and its own adb server,
// both stopped when the test ends, whatever happened.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "adb_cli.h"
#include "image_codec/image_codec.h"
#include "support/vdevice_process.h"

namespace sarvik::testing {

inline cv::Mat decode_png(const std::string& bytes) { return sarvik::image_codec::decode(bytes); }

class VdeviceTest : public ::testing::Test {
 protected:
  void start(const std::string& scenario, std::vector<std::pair<std::string, std::string>> files = {},
             bool connect = true) {
    VdeviceProcess::Options o;
    o.scenario_yaml = scenario;
    o.files = std::move(files);
    device_ = std::make_unique<VdeviceProcess>(o);
    if (!connect) return;
    AdbResult c = adb_.connect(device_->port());
    ASSERT_EQ(c.out, "connected to " + device_->serial() + "\n") << c.err;
  }
  // Polls `adb devices` until the device shows `state` (or the time runs out).
  std::string wait_for_state(const std::string& state, int timeout_ms = 5000) const {
    std::string seen;
    for (int waited = 0; waited <= timeout_ms; waited += 100) {
      seen = adb_.state_of(device_->serial());
      if (seen == state) break;
      usleep(100 * 1000);
    }
    return seen;
  }
  AdbResult shell(const std::string& command) const { return adb_.run({"-s", device_->serial(), "shell", command}); }
  AdbResult exec_out(const std::vector<std::string>& args) const {
    std::vector<std::string> a = {"-s", device_->serial(), "exec-out"};
    a.insert(a.end(), args.begin(), args.end());
    return adb_.run(a);
  }
  std::vector<nlohmann::json> records(const std::string& kind) const {
    std::vector<nlohmann::json> out;
    for (const auto& line : device_->record_lines()) {
      auto j = nlohmann::json::parse(line);
      if (j.value("kind", "") == kind) out.push_back(j);
    }
    return out;
  }

  // Declared first so it is destroyed last: adb is killed after the device stops.
  AdbServerScope adb_;
  std::unique_ptr<VdeviceProcess> device_;
};

}  // namespace sarvik::testing
