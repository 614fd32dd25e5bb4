// The simulated game in the test's own process, as the calibration flows see a device: fresh
// screenshots, taps, a clock that waits without sleeping, and a plug that can be pulled.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include <opencv2/core.hpp>

#include "app/yaml_io.h"
#include "calibration/auto_calibrate.h"
#include "vdevice/world/game_world.h"

namespace sarvik::testing {

// The army the shipped masters were cut from, so every card master has a card to find.
inline const char* const MASTER_ARMY_WORLD =
    "seed: 7\n"
    "battle: {scout_s: 100000}\n"
    "player: {trophies: 1234}\n"
    "army: {troop_capacity: 200, spell_capacity: 11,\n"
    "       units: [{name: super_goblin, count: 36}, {name: valkyrie, count: 10}, {name: barbarian_king},\n"
    "               {name: archer_queen}, {name: grand_warden}, {name: royal_champion}, {name: rage, count: 6}]}\n";

class GameDevice {
 public:
  explicit GameDevice(cv::Size size, const std::string& scenario = MASTER_ARMY_WORLD)
      : world_(vdevice::world::make_game_world(yaml::parse(scenario), size)) {}

  vdevice::world::GameWorld& world() { return *world_; }
  double now() const { return now_; }

  cv::Mat screenshot() {
    ++screenshots_;
    if (unplug_after_ >= 0 && screenshots_ > unplug_after_) throw std::runtime_error("device offline");
    now_ += 0.05;
    return world_->frame(now_).clone();
  }
  void tap(int x, int y) {
    ++taps_;
    world_->touch({vdevice::Gesture::Kind::Tap, {{x, y}}, {}, 50, 1.0}, now_);
    now_ += 0.1;
  }
  bool wait(double seconds) {
    now_ += seconds;
    return true;
  }
  // Screenshots after the first `n` fail, as when the emulator goes away.
  void unplug_after(int n) { unplug_after_ = n; }
  int screenshots() const { return screenshots_; }
  int taps() const { return taps_; }

  // The staged flow's view of this device; `ask` may be empty.
  calibration::StagedDevice staged(calibration::AskFn ask = {}) {
    calibration::StagedDevice d;
    d.screenshot = [this] { return screenshot(); };
    d.tap = [this](int x, int y) { tap(x, y); };
    d.wait = [this](double s) { return wait(s); };
    d.ask = std::move(ask);
    return d;
  }

 private:
  std::unique_ptr<vdevice::world::GameWorld> world_;
  double now_ = 1.0;
  int screenshots_ = 0;
  int taps_ = 0;
  int unplug_after_ = -1;
};

}  // namespace sarvik::testing
