// The simulated game behind an AdbClient in the test's own process: screenshots are the
// world's frames, taps and swipes its gestures, and time is a virtual clock the scanner's
// pauses move on. Faults: the device drops off for a while, a command throws.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../../tools/vdevice/world/game_world.h"
#include "app/value.h"
#include "app/yaml_io.h"
#include "device/adb_client.h"
#include "support/offline_adb.h"

namespace sarvik::testing {

class WorldDevice : public device::AdbClient {
 public:
  explicit WorldDevice(const std::string& scenario_yaml = "source: game\n", cv::Size size = {1600, 900})
      : AdbClient(Value::map(), offline_adb_options()),
        world_(vdevice::world::make_game_world(yaml::parse(scenario_yaml), size)) {
    world_->on_world_event = [this](const nlohmann::json& e) { events.push_back(e); };
    world_->debug_set_zoom(1.0);
    world_->debug_open(vdevice::world::Screen::Home, 0.5);
  }

  vdevice::world::GameWorld& world() { return *world_; }
  double now() const { return t_; }
  void advance(double seconds) { t_ += seconds; }

  // Every device command goes past this first; it may throw or take the device away.
  std::function<void(const std::string& command)> before_command;
  bool offline = false;          // commands fail (screenshots throw, input is lost)
  double offline_until = -1;     // the device comes back at this virtual time
  int commands = 0;
  int taps = 0, swipes = 0, keys = 0, screenshots = 0, connects = 0;
  std::vector<nlohmann::json> events;

  int count(const std::string& event) const {
    int n = 0;
    for (const auto& e : events) n += e["event"] == event;
    return n;
  }

  bool connect() override {
    ++connects;
    refresh();
    return !offline;
  }
  void disconnect() override {}
  bool is_connected() const override { return !offline; }
  bool device_alive() override {
    refresh();
    return !offline;
  }
  std::pair<int, int> wm_size() override { return {world_->size().width, world_->size().height}; }

  cv::Mat screencap() override {
    command("screencap");
    ++screenshots;
    if (offline) throw device::AdbError("screencap bajarilmadi");
    t_ += 0.02;
    return world_->frame(t_);
  }
  void tap(int x, int y) override {
    command("tap");
    if (offline) return;  // adb reports the error on its own output; the tap is lost
    ++taps;
    world_->touch({vdevice::Gesture::Kind::Tap, {{x, y}}, {{x, y}}, 60, 1.0}, t_ += 0.05);
  }
  void swipe(int x1, int y1, int x2, int y2, int duration_ms) override {
    command("swipe");
    if (offline) return;
    ++swipes;
    const auto kind = (x1 == x2 && y1 == y2) ? vdevice::Gesture::Kind::Hold : vdevice::Gesture::Kind::Drag;
    t_ += duration_ms / 1000.0;
    world_->touch({kind, {{x1, y1}}, {{x2, y2}}, duration_ms, 1.0}, t_);
  }
  void key_event(int code) override {
    command("key");
    if (offline) return;
    ++keys;
    world_->key_event(code, t_ += 0.05);
  }

 private:
  void refresh() {
    if (offline && offline_until >= 0 && t_ >= offline_until) offline = false;
  }
  void command(const std::string& what) {
    ++commands;
    refresh();
    if (before_command) before_command(what);
  }

  std::unique_ptr<vdevice::world::GameWorld> world_;
  double t_ = 1.0;
};

}  // namespace sarvik::testing
