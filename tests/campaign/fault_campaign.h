// A fault campaign: the bot farms the simulated game on the virtual device while a schedule of
// faults hits it (broken screenshots, odd frames, a resolution change, a frozen screen, ignored
// input, stalls, game crashes and lost connections in battle, the adb server killed, the device
// killed and restarted, the bot restarted in the middle of a battle). The report says, per
// fault, how long the bot needed to be home again and whether it farmed on, checked against
// the world's own record.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/adb_fixture.h"

namespace sarvik::testing {

class CampaignWorld;

struct CampaignFault {
  std::string name;
  double at_s = 0;          // not before this many seconds after the start
  double duration_s = 0;    // 0: instantaneous (a kill, a restart)
  bool in_battle = false;   // then waits (at most CampaignOptions::battle_wait_s) for a battle under way
  std::function<void(CampaignWorld&)> begin;
  std::function<void(CampaignWorld&)> end;  // may be empty
};

struct CampaignOptions {
  std::string scenario;  // the simulated game's device scenario
  std::string bot_yaml;  // laid over the campaign's bot settings
  std::vector<CampaignFault> faults;
  double settle_s = 90;  // watched after the last fault cleared, at most
  // When positive: the watch after the last fault ends as soon as the world has seen this many
  // battles fought, so a loaded machine gets the time it needs and an idle one no more.
  int settle_until_battles = 0;
  double battle_wait_s = 90;
  double fixed_wait_scale = 1.0;
  std::string dump_dir;  // when set: the bot's log and the device records are written there
  bool verbose = false;  // progress lines on standard output
};

struct FaultOutcome {
  std::string name;
  double began_s = 0;
  double cleared_s = 0;
  std::optional<double> home_after_s;    // cleared -> first confirmed home
  std::optional<double> battle_after_s;  // cleared -> first battle begun
  // cleared -> back on track: a confirmed home, or a battle begun (the bot that recovers on a
  // base on offer or in a battle goes on there and is home only when that battle is over).
  std::optional<double> back_after_s;
  // Before the next fault began: a battle began, or a battle's loot was taken home.
  bool farming_resumed = false;
};

struct CampaignReport {
  std::vector<FaultOutcome> faults;
  double duration_s = 0;
  // After the last fault cleared: the longest stretch without a confirmed home or a battle.
  double longest_gap_after_last_s = 0;
  int battles_in_world = 0;   // battles that ended with units dropped (world record)
  int attacks_logged = 0;     // "Hujum #N boshlandi" lines
  int attacks_in_stats = 0;   // the last attacks value of each run's statistics file, summed
  int bot_runs = 0;
  int errors_in_stats = 0;    // recovery passes, summed over the runs
  std::vector<std::string> stats_problems;  // a torn or vanished file, a count going backwards
  std::vector<std::string> litter;          // temporary files and locks left behind
  int diagnostic_screenshots = 0;

  std::string table() const;  // markdown, one row per fault, then the totals
  // What misses the targets: back on track (home, or a battle) within `home_s` of every fault
  // and farming again after it, no
  // gap longer than `gap_s` after the last one, statistics whole and never going backwards, no
  // litter. Empty when everything holds.
  std::vector<std::string> target_misses(double home_s = 60, double gap_s = 120) const;
};

CampaignReport run_fault_campaign(const CampaignOptions& options);

// The world and the bot the faults act on.
class CampaignWorld {
 public:
  virtual ~CampaignWorld() = default;
  virtual std::string control(const std::string& line) = 0;  // the device's control channel
  virtual void kill_adb_server() = 0;
  virtual void restart_device(double gap_s) = 0;
  virtual void restart_bot() = 0;  // a user's stop (clean-up included), then a new bot
  virtual double now() const = 0;  // seconds since the start
};

// Control-channel faults: `line` at the start, `fault ... off` (or `off_line`) at the end.
CampaignFault device_fault(std::string name, double at_s, double duration_s, std::string line,
                           std::string off_line = "");

// A game command (`game crash`, `game connection_lost`) `seconds_in` after a battle began.
CampaignFault in_battle_fault(std::string name, double at_s, double seconds_in, std::string line);

// Every fault of the list, the first at `start_s`, each next one `spacing_s` after the one
// before cleared.
std::vector<CampaignFault> full_fault_schedule(double start_s, double spacing_s);

// A farming world with quick battles (the game clock runs `time_scale` times faster; units
// fight `unit_life_s` game seconds).
std::string campaign_world(int time_scale = 8, int unit_life_s = 8);

}  // namespace sarvik::testing
