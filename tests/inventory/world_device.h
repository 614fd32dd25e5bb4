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

// What a device shares with whoever made it: the world, its record and the counters. A test
// keeps it when the device itself is handed to (and ends with) the code under test.
struct WorldState {
  std::unique_ptr<vdevice::world::GameWorld> world;
  std::vector<nlohmann::json> events;
  double t = 1.0;
  bool offline = false;       // commands fail (screenshots throw, input is lost)
  double offline_until = -1;  // the device comes back at this virtual time
  int commands = 0, taps = 0, swipes = 0, keys = 0, screenshots = 0, connects = 0;
  std::function<void(const std::string& command)> before_command;

  int count(const std::string& event) const {
    int n = 0;
    for (const auto& e : events) n += e["event"] == event;
    return n;
  }
};

inline std::shared_ptr<WorldState> make_world_state(const std::string& scenario_yaml = "source: game\n",
                                                    cv::Size size = {1600, 900}) {
  auto st = std::make_shared<WorldState>();
  st->world = vdevice::world::make_game_world(yaml::parse(scenario_yaml), size);
  WorldState* raw = st.get();
  st->world->on_world_event = [raw](const nlohmann::json& e) { raw->events.push_back(e); };
  st->world->debug_set_zoom(1.0);
  st->world->debug_open(vdevice::world::Screen::Home, 0.5);
  return st;
}

class WorldDevice : public device::AdbClient {
 public:
  explicit WorldDevice(const std::string& scenario_yaml = "source: game\n", cv::Size size = {1600, 900})
      : WorldDevice(make_world_state(scenario_yaml, size)) {}
  explicit WorldDevice(std::shared_ptr<WorldState> state)
      : AdbClient(Value::map(), offline_adb_options()),
        before_command(state->before_command),
        offline(state->offline),
        offline_until(state->offline_until),
        commands(state->commands),
        taps(state->taps),
        swipes(state->swipes),
        keys(state->keys),
        screenshots(state->screenshots),
        connects(state->connects),
        events(state->events),
        st_(std::move(state)) {}

  vdevice::world::GameWorld& world() { return *st_->world; }
  const std::shared_ptr<WorldState>& state() const { return st_; }
  double now() const { return st_->t; }
  void advance(double seconds) { st_->t += seconds; }

  // Every device command goes past this first; it may throw or take the device away.
  std::function<void(const std::string& command)>& before_command;
  bool& offline;
  double& offline_until;
  int &commands, &taps, &swipes, &keys, &screenshots, &connects;
  std::vector<nlohmann::json>& events;
  int count(const std::string& event) const { return st_->count(event); }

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
  std::pair<int, int> wm_size() override { return {world().size().width, world().size().height}; }

  cv::Mat screencap() override {
    command("screencap");
    ++screenshots;
    if (offline) throw device::AdbError("screencap bajarilmadi");
    st_->t += 0.02;
    return world().frame(st_->t);
  }
  void tap(int x, int y) override {
    command("tap");
    if (offline) return;  // adb reports the error on its own output; the tap is lost
    ++taps;
    world().touch({vdevice::Gesture::Kind::Tap, {{x, y}}, {{x, y}}, 60, 1.0}, st_->t += 0.05);
  }
  void swipe(int x1, int y1, int x2, int y2, int duration_ms) override {
    command("swipe");
    if (offline) return;
    ++swipes;
    const auto kind = (x1 == x2 && y1 == y2) ? vdevice::Gesture::Kind::Hold : vdevice::Gesture::Kind::Drag;
    st_->t += duration_ms / 1000.0;
    world().touch({kind, {{x1, y1}}, {{x2, y2}}, duration_ms, 1.0}, st_->t);
  }
  void key_event(int code) override {
    command("key");
    if (offline) return;
    ++keys;
    world().key_event(code, st_->t += 0.05);
  }

 private:
  void refresh() {
    if (offline && offline_until >= 0 && st_->t >= offline_until) offline = false;
  }
  void command(const std::string& what) {
    ++commands;
    refresh();
    if (before_command) before_command(what);
  }

  std::shared_ptr<WorldState> st_;
};

}  // namespace sarvik::testing
