// Shared set-up of the farming-cycle tests: the simulated game on a virtual device, a bot
// wired to it through a private adb server, and the device's record read back as the world's
// ground truth.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/value.h"
#include "app/compose/bot_assembly.h"
#include "support/adb_fixture.h"
#include "support/world_calibration.h"

namespace sarvik::testing {


// A small army in bar order (two troop cards, a hero, a spell) against generated bases worth
// attacking: quick full cycles.
inline constexpr const char* SMALL_ARMY_WORLD =
    "source: game\n"
    "seed: 11\n"
    "time_scale: 8\n"
    "search_s: 1\n"
    "player: {trophies: 1000}\n"
    "army: {troop_capacity: 20, spell_capacity: 1, train_s_per_space: 0.5,\n"
    "       units: [{name: barbarian, count: 12}, {name: archer, count: 8}, {name: barbarian_king}, {name: rage, count: 1}]}\n"
    "battle: {unit_life_s: 8, walk_s: 1}\n"
    "bases: {generate: {gold: [300000, 400000], elixir: [300000, 400000], dead_ratio: 0}}\n";

// The shipped calibration (templates/ and roi_config.yaml) copied into a working folder.
void copy_shipped_calibration(const std::string& folder);

// The device's record as JSON lines, in order.
std::vector<nlohmann::json> read_record(const VdeviceProcess& device);
// World events of one name, in order.
std::vector<nlohmann::json> world_events(const std::vector<nlohmann::json>& record, const std::string& name);

// Counts the calls a bot makes to the device and the time they take, by kind.
class CountingAdb : public device::AdbClient {
 public:
  using device::AdbClient::AdbClient;
  struct Tally {
    int calls = 0;
    double seconds = 0;
    double hold_ms = 0;
  };
  std::map<std::string, Tally> tally;
  bool counting = false;
  void reset() { tally.clear(); }

  cv::Mat screencap() override;
  void tap(int x, int y) override;
  void tap_random_offset(int x, int y, int radius = 5) override;
  void tap_batch(const std::vector<cv::Point2d>& points, int radius = 0, int chunk = 25,
                 const ShouldStop& should_stop = {}) override;
  int hold_batch(const std::vector<device::HoldItem>& plan, int chunk = 6, const ShouldStop& should_stop = {}) override;
  void swipe(int x1, int y1, int x2, int y2, int duration_ms = 300) override;
  std::string shell_out(const std::string& command, double timeout_s = 20) override;

 private:
  void add(const std::string& kind, double seconds, int calls = 1);
};

// Lays every leaf of `over` onto `config` (key by key, so sections merge).
void lay_settings(Value& config, const Value& over);

// The bot's configuration for a world run: the device, no tap pauses, fast fixed waits.
Value farm_config(AdbFixture& fx, const std::string& extra_yaml);

// A bot for the fixture whose client is a CountingAdb (reachable through `adb`).
std::unique_ptr<VellBot> make_farm_bot(AdbFixture& fx, const Value& config, CountingAdb** adb = nullptr,
                                       double fixed_wait_scale = 0.1);

class LogCapture;
// On failure: the bot's log and the device record into $SARVIK_E2E_DUMP/<name>.{log,jsonl}.
void dump_run(LogCapture& logs, AdbFixture& fx, const std::string& name);

// Wraps a state's handler: `after` runs once the original returned.
void after_handler(VellBot& bot, State state, std::function<void(BotContext&)> after);

}  // namespace sarvik::testing
