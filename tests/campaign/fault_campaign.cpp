/*
 * Runs the real bot against a simulated device, breaks things on a schedule and measures how soon
 * the bot gets back to work. The calling thread walks the faults while the bot runs on a second
 * thread and a monitor on a third. The monitor reads the device's record and the statistics file,
 * and a log sink notes when the bot says it is home; all of them put times on one campaign clock
 * into lists guarded by a mutex. When the bot and monitor have stopped, those lists are turned
 * into a report, which can print itself as a table and list the missed targets. Helpers at the end
 * build single faults, a full schedule and the world's scenario text.
 */
#include "campaign/fault_campaign.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/compose/bot_assembly.h"
#include "app/file_util.h"
#include "app/log.h"
#include "app/migrations.h"
#include "app/yaml_io.h"
#include "core/bot.h"
#include "core/screenshot_archive.h"
#include "support/temp_dir.h"
#include "support/world_calibration.h"

namespace sarvik::testing {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The steady clock is not moved by changes of the wall clock, so differences between two readings
// are true durations.
double clock_s() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Lays a YAML text over a configuration, key by key.
void lay_over(Value& config, const std::string& yaml_text) {
  if (yaml_text.empty()) return;
  std::function<void(const std::string&, const Value&)> lay = [&](const std::string& prefix, const Value& v) {
    // Only a map with entries is descended into; a scalar, a list or an empty map replaces what
    // stands at its path. So `bot: {tap_delay_min: 5}` sets `bot.tap_delay_min` and leaves
    // `tap_delay_max` as it was.
    if (v.is_map() && !v.as_map().empty()) {
      for (const auto& [k, child] : v.as_map()) lay(prefix.empty() ? k : prefix + "." + k, child);
    } else {
      config.set_path(prefix, v);
    }
  };
  lay("", yaml::parse(yaml_text));
}

std::string seconds_text(const std::optional<double>& v) {
  // A missing time is printed as a dash, which keeps "did not happen" apart from 0.0.
  if (!v) return "—";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", *v);
  return buf;
}

// Owns the bot, the device fixture and the threads of one campaign, and is the handle through
// which faults act on them. Faults run on the thread that called `run()`, so a fault may stop and
// start the bot without racing the schedule.
class Campaign : public CampaignWorld {
 public:
  explicit Campaign(const CampaignOptions& options) : options_(options) {}
  // Also cleans up when `run()` threw halfway, so every step copes with parts not yet set up. The
  // order matters: the bot and the monitor both use the fixture and must end before it is reset,
  // and the sink holds `this`, so it must be removed before the members go.
  ~Campaign() override {
    stop_bot();
    monitoring_ = false;
    if (monitor_.joinable()) monitor_.join();
    if (sink_) {
      logging::remove_sink(sink_);
      logging::set_level(previous_level_);
    }
    fx_.reset();
    std::error_code ec;
    // The working directory is left here because `work_` is destroyed only after this body, and
    // the process should not be standing in it then.
    if (!old_cwd_.empty()) fs::current_path(old_cwd_, ec);
  }

  CampaignReport run();

  std::string control(const std::string& line) override {
    std::lock_guard<std::mutex> lock(device_mutex_);
    return fx_->device().control(line);
  }
  void kill_adb_server() override { fx_->server().kill_hard(); }
  void restart_device(double gap_s) override {
    // The monitor reads the device's record: not while the device is replaced.
    std::lock_guard<std::mutex> lock(device_mutex_);
    fx_->restart_device(gap_s);
  }
  // The new bot gets the same configuration and device. Records and counters carry on, so the
  // report covers both runs.
  void restart_bot() override {
    stop_bot();
    start_bot();
  }
  double now() const override { return clock_s() - t0_; }

 private:
  void say(const std::string& text) {
    if (options_.verbose) std::cout << "[" << seconds_text(now()) << " s] " << text << std::endl;
  }
  void start_bot();
  void stop_bot();
  void monitor_loop();
  void poll_record();
  void poll_stats();
  // A battle is open that began at or after `since` (one begun before belongs to the last fault).
  bool battle_under_way(double since) {
    std::lock_guard<std::mutex> lock(mutex_);
    return battle_open_ && !battle_starts_.empty() && battle_starts_.back() >= since;
  }
  CampaignReport report(const std::vector<FaultOutcome>& outcomes);

  CampaignOptions options_;
  TempDir work_;
  // Empty until `run()` changes directory; the destructor takes that as "nothing to restore".
  fs::path old_cwd_;
  std::unique_ptr<AdbFixture> fx_;
  Value config_;
  std::unique_ptr<VellBot> bot_;
  std::thread bot_thread_;
  std::shared_ptr<logging::GUILogHandler> sink_;
  logging::Level previous_level_ = logging::Level::INFO;
  double t0_ = clock_s();

  std::atomic<bool> monitoring_{false};
  std::thread monitor_;
  // Guards the lists and counters below that the monitor and the log sink fill while the schedule
  // reads them.
  std::mutex mutex_;
  std::mutex device_mutex_;  // fx_->device() while it may be replaced
  std::vector<std::pair<double, std::string>> log_lines_;
  std::vector<double> homes_;
  std::vector<double> battle_starts_;
  std::vector<double> loot_home_;  // a battle's loot taken home
  std::vector<std::string> records_;  // every record line seen, with the device's own times
  // Counts only battles in which at least one unit was dropped.
  int battles_in_world_ = 0;
  int attacks_logged_ = 0;
  bool battle_open_ = false;
  int drops_in_battle_ = 0;
  // No real process has this pid, so the first poll always takes the "new device" path.
  pid_t device_pid_ = -1;
  // How many lines of the present device's record have been read. Only `poll_record()` touches it,
  // first on the monitor thread and, once that is joined, on the caller's.
  size_t record_consumed_ = 0;
  // Statistics per run (by start_time): the last attacks and errors seen.
  std::map<double, std::pair<int, int>> runs_;
  // Turns a missing statistics file into a problem: before the first good read its absence is
  // normal.
  bool stats_seen_ = false;
  std::vector<std::string> stats_problems_;
  int bot_runs_ = 0;
};

void Campaign::start_bot() {
  BotOptions o;
  o.fixed_wait_scale = options_.fixed_wait_scale;
  AdbFixture* fx = fx_.get();
  // The factory replaces the client's environment with the fixture's and leaves the other options
  // as the bot chose them. It holds a bare pointer to the fixture, which is valid because the bot
  // is stopped before `fx_` is reset.
  o.adb_factory = [fx](const Value& cfg, device::AdbClientOptions opts) -> std::unique_ptr<device::AdbClient> {
    opts.env = fx->client_options().env;
    return std::make_unique<device::AdbClient>(cfg, std::move(opts));
  };
  bot_ = build_bot(config_, VellBot::LogCallback{}, VellBot::StatusCallback{}, VellBot::StatsCallback{}, std::move(o));
  ++bot_runs_;
  VellBot* bot = bot_.get();
  bot_thread_ = std::thread([bot] { bot->run(); });
  say("bot started (run " + std::to_string(bot_runs_) + ")");
}

void Campaign::stop_bot() {
  if (!bot_) return;
  // Ask, join, then destroy: the thread works on a bare pointer to the bot. With no bot the call
  // returns at once, so `run()` and the destructor may both make it.
  bot_->stop();
  if (bot_thread_.joinable()) bot_thread_.join();
  bot_.reset();
}

void Campaign::poll_record() {
  std::vector<std::string> lines;
  {
    std::lock_guard<std::mutex> device_lock(device_mutex_);
    const pid_t pid = fx_->device().pid();
    if (pid != device_pid_) {
      device_pid_ = pid;
      record_consumed_ = 0;
    }
    lines = fx_->device().record_lines();
  }
  // Events get the time of this poll, not the device's own, so they may be noted a polling
  // interval late and all events of one poll share a time. The device lock is already released
  // here; the two mutexes are not held together.
  const double t = now();
  std::lock_guard<std::mutex> lock(mutex_);
  for (size_t i = record_consumed_; i < lines.size(); ++i) {
    records_.push_back(lines[i]);
    json j = json::parse(lines[i], nullptr, false);
    // Indexing a missing "event" key yields null, which fails the object test, so such lines are
    // kept in `records_` but not interpreted.
    if (j.is_discarded() || j.value("kind", "") != "world" || !j["event"].is_object()) continue;
    const std::string ev = j["event"].value("event", "");
    if (ev == "battle_started") {
      battle_starts_.push_back(t);
      battle_open_ = true;
    } else if (ev == "unit_dropped") {
      ++drops_in_battle_;
    } else if (ev == "battle_ended") {
      // A battle that ended without a drop was only looked at and is not counted. A newly shown
      // base also resets the drops, so they belong to the base on screen.
      if (drops_in_battle_ > 0) ++battles_in_world_;
      drops_in_battle_ = 0;
      battle_open_ = false;
    } else if (ev == "base_shown") {
      drops_in_battle_ = 0;
    } else if (ev == "resources_credited") {
      loot_home_.push_back(t);
    }
  }
  record_consumed_ = lines.size();
}

void Campaign::poll_stats() {
  std::error_code ec;
  if (!fs::exists("logs/stats.json", ec)) {
    if (stats_seen_) {
      std::lock_guard<std::mutex> lock(mutex_);
      stats_problems_.push_back(seconds_text(now()) + " s: logs/stats.json vanished");
    }
    return;
  }
  // A file that cannot be read becomes an empty text, fails to parse and is reported like a
  // half-written one.
  const std::string text = read_file("logs/stats.json").value_or("");
  json j = json::parse(text, nullptr, false);
  std::lock_guard<std::mutex> lock(mutex_);
  if (j.is_discarded() || !j.is_object()) {
    stats_problems_.push_back(seconds_text(now()) + " s: logs/stats.json not whole JSON");
    return;
  }
  stats_seen_ = true;
  const double run = j.value("start_time", 0.0);
  const int attacks = j.value("attacks", 0), errors = j.value("errors", 0);
  auto it = runs_.find(run);
  // Attacks may only grow within one run. If a run showed 3 and now shows 2, that is a problem,
  // and the stored value stays 3. A restarted bot with a new start time gets its own entry, so
  // counting again from 0 is no step back.
  if (it != runs_.end() && attacks < it->second.first)
    stats_problems_.push_back(seconds_text(now()) + " s: attacks went back from " + std::to_string(it->second.first) +
                              " to " + std::to_string(attacks));
  runs_[run] = {std::max(attacks, it == runs_.end() ? 0 : it->second.first), errors};
}

void Campaign::monitor_loop() {
  while (monitoring_) {
    try {
      poll_record();
      poll_stats();
    } catch (const std::exception&) {
      // A device between two lives has no record for a moment.
    }
    // The pause between polls limits how finely battle and loot times are known.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

CampaignReport Campaign::run() {
  old_cwd_ = fs::current_path();
  // The calibration set of this very world, as a user would have captured it.
  work_.write("scenario.yaml", options_.scenario);
  ProcessResult exported = export_world_calibration(work_.path(), "", options_.scenario);
  if (exported.exit_code != 0) throw std::runtime_error("calibration export failed: " + exported.out + exported.err);
  // From here on relative paths, such as `logs/stats.json` and the litter search in ".", mean the
  // temporary directory.
  fs::current_path(work_.path());

  VdeviceProcess::Options device;
  device.scenario_yaml = options_.scenario;
  fx_ = std::make_unique<AdbFixture>(device);

  config_ = yaml::parse(
      "village: {collect_on_startup: false}\n"
      "bot: {tap_delay_min: 0, tap_delay_max: 0}\n"
      "logging: {stats_file: logs/stats.json, screenshots_max_files: 20}\n"
      "humanize: {enabled: false}\n");
  config_.set_path("config_version", std::string(CONFIG_VERSION));
  // The caller's settings go over the defaults above, but the adb address and binary come last, so
  // the campaign's bot talks to this fixture whatever the caller wrote.
  lay_over(config_, options_.bot_yaml);
  config_.set_path("adb.serial", fx_->device_address());
  config_.set_path("adb.binary_path", fx_->server().adb_path());

  const logging::Level level = options_.dump_dir.empty() ? logging::Level::INFO : logging::Level::DEBUG;
  sink_ = std::make_shared<logging::GUILogHandler>(
      level, [this](const logging::Record& r, const std::string&) {
        const double t = now();
        std::lock_guard<std::mutex> lock(mutex_);
        log_lines_.emplace_back(t, std::string(logging::level_name(r.level)) + " " + r.message);
        // Being home is known only from this exact log text, and an attack from its prefix. If the
        // bot's wording changes, these must change too, or homes and attacks stop being counted.
        if (r.message == "Asosiy ekran tasdiqlandi") homes_.push_back(t);
        if (r.message.rfind("Hujum #", 0) == 0) ++attacks_logged_;
      });
  previous_level_ = logging::level();
  logging::set_level(level);
  logging::add_sink(sink_);

  // The clock restarts after the slow setup, and before the monitor and the bot start, so second 0
  // is the bot's start.
  t0_ = clock_s();
  monitoring_ = true;
  monitor_ = std::thread([this] { monitor_loop(); });
  start_bot();

  std::vector<FaultOutcome> outcomes;
  double shift = 0;  // a fault that waited for its battle pushes the rest of the schedule
  double last_cleared = 0;
  for (const CampaignFault& f : options_.faults) {
    while (now() < f.at_s + shift) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (f.in_battle) {
      // The wait is bounded: if no battle begins in time, the fault strikes anyway and the
      // campaign goes on.
      const double limit = now() + options_.battle_wait_s;
      while (!battle_under_way(last_cleared) && now() < limit) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    FaultOutcome o;
    o.name = f.name;
    o.began_s = now();
    say("fault: " + f.name);
    if (f.begin) f.begin(*this);
    if (f.duration_s > 0) {
      const double until = o.began_s + f.duration_s;
      while (now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (f.end) f.end(*this);
    o.cleared_s = now();
    last_cleared = o.cleared_s;
    // A fault planned for 100 s lasting 20 s but cleared at 150 s gives a shift of 30, so one
    // planned for 200 s comes at 230 s. The maximum keeps the delay from shrinking, which
    // preserves the planned pauses.
    shift = std::max(shift, o.cleared_s - (f.at_s + f.duration_s));
    say("cleared: " + f.name);
    outcomes.push_back(o);
  }
  const double settle_until = now() + options_.settle_s;
  auto enough_battles = [&] {
    std::lock_guard<std::mutex> lock(mutex_);
    // And a battle begun after the last fault brought home, so every fault's recovery is seen.
    const auto fresh = std::find_if(battle_starts_.begin(), battle_starts_.end(), [&](double t) { return t >= last_cleared; });
    // Loot must arrive strictly later than the start of the first fresh battle. Loot noted in the
    // same poll as that start may stem from an earlier battle.
    const bool farmed_after_last = fresh != battle_starts_.end() &&
        std::any_of(loot_home_.begin(), loot_home_.end(), [&](double t) { return t > *fresh; });
    // With a battle target of 0 this stays false and the whole settling time is used.
    return options_.settle_until_battles > 0 && battles_in_world_ >= options_.settle_until_battles && farmed_after_last;
  };
  while (now() < settle_until && !enough_battles()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // The bot stops first, then the monitor; one last poll of each kind picks up what was written
  // after the monitor's final round.
  stop_bot();
  monitoring_ = false;
  monitor_.join();
  poll_record();
  poll_stats();
  return report(outcomes);
}

CampaignReport Campaign::report(const std::vector<FaultOutcome>& outcomes_in) {
  CampaignReport r;
  std::lock_guard<std::mutex> lock(mutex_);
  r.duration_s = now();
  r.faults = outcomes_in;
  for (size_t i = 0; i < r.faults.size(); ++i) {
    FaultOutcome& o = r.faults[i];
    // A fault is judged on the time up to the next fault's start, or up to the campaign's end for
    // the last one.
    const double next = i + 1 < r.faults.size() ? r.faults[i + 1].began_s : r.duration_s;
    for (double h : homes_)
      if (h >= o.cleared_s) {
        o.home_after_s = h - o.cleared_s;
        break;
      }
    for (double b : battle_starts_)
      if (b >= o.cleared_s) {
        o.battle_after_s = b - o.cleared_s;
        break;
      }
    auto first_after = [&](const std::vector<double>& times) -> std::optional<double> {
      for (double t : times)
        if (t >= o.cleared_s) return t;
      return std::nullopt;
    };
    const auto home = first_after(homes_), battle = first_after(battle_starts_), loot = first_after(loot_home_);
    // The huge number stands in for a missing time so that the other one wins. Cleared at 100 s,
    // no home and a battle at 130 s gives 30 s.
    if (home || battle) o.back_after_s = std::min(home.value_or(1e18), battle.value_or(1e18)) - o.cleared_s;
    // Either sign is enough, but it must come before the next fault. With that one at 160 s, loot
    // at 150 s counts and loot at 170 s does not.
    o.farming_resumed = (battle && *battle < next) || (loot && *loot < next);
  }
  // The longest stretch without progress after the last fault cleared.
  const double from = r.faults.empty() ? 0.0 : r.faults.back().cleared_s;
  std::vector<double> marks;
  for (double h : homes_)
    if (h >= from) marks.push_back(h);
  for (double b : battle_starts_)
    if (b >= from) marks.push_back(b);
  std::sort(marks.begin(), marks.end());
  double last = from;
  for (double m : marks) {
    r.longest_gap_after_last_s = std::max(r.longest_gap_after_last_s, m - last);
    last = m;
  }
  // The stretch from the last mark to the end counts as well, otherwise a bot that got stuck would
  // look fine. From 100 s, marks at 130 and 190 and an end at 210 give 30, 60 and 20, so 60 is
  // kept.
  r.longest_gap_after_last_s = std::max(r.longest_gap_after_last_s, r.duration_s - last);

  r.battles_in_world = battles_in_world_;
  r.attacks_logged = attacks_logged_;
  r.bot_runs = bot_runs_;
  // Each run counts from its own start, so the totals are sums over runs; the attack sum is later
  // compared with the log.
  for (const auto& [run, counts] : runs_) {
    r.attacks_in_stats += counts.first;
    r.errors_in_stats += counts.second;
  }
  r.stats_problems = stats_problems_;
  std::error_code ec;
  // The bot has stopped by now, so temporary files and the lock file still lying here were left
  // behind. An error while walking ends the search instead of throwing.
  for (fs::recursive_directory_iterator it(".", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) r.litter.push_back(it->path().string());
    if (name == "sarvik.lock") r.litter.push_back(it->path().string());
    if (is_diagnostic_shot(name)) ++r.diagnostic_screenshots;
  }
  if (!options_.dump_dir.empty()) {
    fs::create_directories(options_.dump_dir, ec);
    std::ofstream log(options_.dump_dir + "/campaign.log");
    for (const auto& [t, line] : log_lines_) log << seconds_text(t) << " " << line << "\n";
    std::ofstream rec(options_.dump_dir + "/record.jsonl");
    for (const auto& line : records_) rec << line << "\n";
    std::ofstream table(options_.dump_dir + "/table.md");
    table << r.table();
  }
  return r;
}

}  // namespace

std::string CampaignReport::table() const {
  std::ostringstream out;
  out << "| Fault | Began (s) | Cleared (s) | Back after (s) | Home after (s) | Battle after (s) | Farming resumed |\n";
  out << "|---|---|---|---|---|---|---|\n";
  for (const auto& f : faults)
    out << "| " << f.name << " | " << seconds_text(f.began_s) << " | " << seconds_text(f.cleared_s) << " | "
        << seconds_text(f.back_after_s) << " | " << seconds_text(f.home_after_s) << " | "
        << seconds_text(f.battle_after_s) << " | " << (f.farming_resumed ? "yes" : "NO") << " |\n";
  out << "\n";
  out << "Campaign " << seconds_text(duration_s) << " s, " << bot_runs << " bot run(s); longest stretch without a home "
      << "or a battle after the last fault: " << seconds_text(longest_gap_after_last_s) << " s.\n";
  out << "Battles fought in the world: " << battles_in_world << "; attacks logged: " << attacks_logged
      << "; attacks in stats.json (summed over the runs): " << attacks_in_stats
      << "; recovery passes in stats.json: " << errors_in_stats << ".\n";
  out << "Statistics problems: " << (stats_problems.empty() ? "none" : std::to_string(stats_problems.size()))
      << "; litter: " << (litter.empty() ? "none" : std::to_string(litter.size()))
      << "; diagnostic screenshots kept: " << diagnostic_screenshots << ".\n";
  return out.str();
}

// An empty result means every target was met. `home_s` limits the time to the first home or
// battle, whichever came sooner; a fault with no recovery at all is a miss, and a time exactly at
// a limit passes.
std::vector<std::string> CampaignReport::target_misses(double home_s, double gap_s) const {
  std::vector<std::string> misses;
  for (const auto& f : faults) {
    if (!f.back_after_s || *f.back_after_s > home_s)
      misses.push_back(f.name + ": back on track after " + seconds_text(f.back_after_s) + " s");
    if (!f.farming_resumed) misses.push_back(f.name + ": farming did not resume before the next fault");
  }
  if (longest_gap_after_last_s > gap_s)
    misses.push_back("longest stretch without progress after the last fault: " + seconds_text(longest_gap_after_last_s) + " s");
  for (const auto& p : stats_problems) misses.push_back("statistics: " + p);
  for (const auto& l : litter) misses.push_back("litter: " + l);
  if (attacks_logged != attacks_in_stats)
    misses.push_back("attacks logged " + std::to_string(attacks_logged) + " != in stats.json " +
                     std::to_string(attacks_in_stats));
  return misses;
}

CampaignReport run_fault_campaign(const CampaignOptions& options) {
  Campaign c(options);
  return c.run();
}

CampaignFault device_fault(std::string name, double at_s, double duration_s, std::string line, std::string off_line) {
  CampaignFault f;
  f.name = std::move(name);
  f.at_s = at_s;
  f.duration_s = duration_s;
  // The command is captured by value because the fault is carried out long after this function has
  // returned.
  f.begin = [line](CampaignWorld& w) { w.control(line); };
  // Without an explicit command the first two words are kept and "off" is added: "fault screencap
  // corrupt" is ended by "fault screencap off".
  if (off_line.empty()) {
    std::istringstream words(line);
    std::string verb, what;
    words >> verb >> what;
    off_line = verb + " " + what + " off";
  }
  f.end = [off_line](CampaignWorld& w) { w.control(off_line); };
  return f;
}

CampaignFault in_battle_fault(std::string name, double at_s, double seconds_in, std::string line) {
  CampaignFault f;
  f.name = std::move(name);
  f.at_s = at_s;
  f.in_battle = true;
  // The delay is part of the fault's beginning, so it lies between the began and cleared times and
  // recovery is measured from after the command. There is no end action, since the command is a
  // single event.
  f.begin = [seconds_in, line](CampaignWorld& w) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds_in));
    w.control(line);
  };
  return f;
}

std::vector<CampaignFault> full_fault_schedule(double start_s, double spacing_s) {
  std::vector<CampaignFault> s;
  double at = start_s;
  // The next fault comes `spacing_s` after this one cleared.
  auto next = [&](double duration_s = 0) {
    const double a = at;
    at += duration_s + spacing_s;
    return a;
  };
  s.push_back(device_fault("broken PNG data (20 s)", next(20), 20, "fault screencap corrupt"));
  s.push_back(device_fault("frames of another size (10 s)", next(10), 10, "fault frame_size 1280x720"));
  s.push_back(device_fault("resolution change to 1280x720 (40 s)", next(40), 40, "fault resolution 1280x720"));
  s.push_back(device_fault("frozen screen (20 s)", next(20), 20, "fault freeze on"));
  s.push_back(device_fault("input ignored (20 s)", next(20), 20, "fault ignore_input on"));
  s.push_back(device_fault("every command stalls 2 s (20 s)", next(20), 20, "fault stall_every 2"));
  s.push_back(device_fault("device offline (15 s)", next(15), 15, "fault silent on"));
  s.push_back(in_battle_fault("game crash 3 s into a battle", next(), 3, "game crash"));
  s.push_back(in_battle_fault("connection lost 3 s into a battle", next(), 3, "game connection_lost"));
  CampaignFault adb;
  adb.name = "adb server killed";
  adb.at_s = next();
  adb.begin = [](CampaignWorld& w) { w.kill_adb_server(); };
  s.push_back(adb);
  CampaignFault device;
  device.name = "device killed, back after 5 s";
  device.at_s = next();
  device.begin = [](CampaignWorld& w) { w.restart_device(5); };
  s.push_back(device);
  CampaignFault restart;
  restart.name = "bot stopped and restarted mid-battle";
  restart.at_s = next();
  restart.in_battle = true;
  restart.begin = [](CampaignWorld& w) { w.restart_bot(); };
  s.push_back(restart);
  return s;
}

// The seed is fixed in the text, so callers vary only the time scale and the life of units.
std::string campaign_world(int time_scale, int unit_life_s) {
  return "source: game\n"
         "seed: 21\n"
         "time_scale: " + std::to_string(time_scale) + "\n"
         "search_s: 1\n"
         "player: {trophies: 1000}\n"
         "army: {troop_capacity: 20, spell_capacity: 1, train_s_per_space: 0.2,\n"
         "       units: [{name: barbarian, count: 12}, {name: archer, count: 8}, {name: barbarian_king}, "
         "{name: rage, count: 1}]}\n"
         "battle: {unit_life_s: " + std::to_string(unit_life_s) + ", walk_s: 1, scout_s: 600}\n"
         "bases: {generate: {gold: [300000, 400000], elixir: [300000, 400000], dead_ratio: 0}}\n";
}

}  // namespace sarvik::testing
