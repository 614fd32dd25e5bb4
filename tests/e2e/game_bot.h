// A bot playing the simulated game on the virtual device: the device and a private adb server
// (AdbFixture), a working folder holding the game's calibration set, and the bot running on
// its own thread until it stops itself, the test's condition holds or the time runs out.
#pragma once

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/adb_fixture.h"
#include "app/migrations.h"
#include "app/yaml_io.h"
#include "app/compose/bot_assembly.h"
#include "core/bot_fakes.h"
#include "support/temp_dir.h"
#include "support/world_calibration.h"

namespace sarvik::testing {

// Scenario keys every test shares: a small screen, a scout timer that never runs out and a
// short search flash.
inline std::string game_scenario(const std::string& specific) {
  return "source: game\nsize: 1600x900\nseed: 5\nsearch_s: 0.3\nbattle: {scout_s: 100000}\n" + specific;
}

// Bot settings every test shares unless it gives its own: this configuration version (the
// tests' values are meant, not migrated), no collection round at start, no trophy reading, no
// village tasks (the village economy tests switch them on), short pauses.
inline void complete_bot_config(Value& config) {
  const std::vector<std::pair<std::string, Value>> defaults = {
      {"config_version", Value(std::string(sarvik::CONFIG_VERSION))},
      {"village.collect_on_startup", Value(false)},
      {"trophy.enabled", Value(false)},
      {"village.auto_upgrade", Value(false)},
      {"build.enabled", Value(false)},
      {"lab_research.enabled", Value(false)},
      {"donation.enabled", Value(false)},
      {"bot.next_delay", Value(0.3)},
      {"bot.army_check_interval", Value(1)},
      {"bot.tap_delay_min", Value(0.0)},
      {"bot.tap_delay_max", Value(0.0)},
      {"humanize.enabled", Value(false)},  // the human-like pauses only slow a test down
  };
  for (const auto& [path, value] : defaults)
    if (!config.find_path(path)) config.set_path(path, value);
}

// The process-wide log while alive, each line with its time since the capture began.
class TimedLog {
 public:
  TimedLog() {
    sink_ = std::make_shared<logging::GUILogHandler>(
        logging::Level::DEBUG, [this](const logging::Record& r, const std::string&) {
          std::lock_guard<std::mutex> lock(mutex_);
          lines_.push_back(std::string(logging::level_name(r.level)) + " " + r.message);
          times_.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count());
        });
    previous_level_ = logging::level();
    logging::set_level(logging::Level::DEBUG);
    logging::add_sink(sink_);
  }
  ~TimedLog() {
    logging::remove_sink(sink_);
    logging::set_level(previous_level_);
  }
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  std::vector<double> times() {
    std::lock_guard<std::mutex> lock(mutex_);
    return times_;
  }
  bool has(const std::string& fragment) { return count(fragment) > 0; }
  int count(const std::string& fragment) {
    int n = 0;
    for (const auto& l : lines())
      if (l.find(fragment) != std::string::npos) ++n;
    return n;
  }
  // Times of the lines holding `fragment`.
  std::vector<double> times_of(const std::string& fragment) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<double> out;
    for (size_t i = 0; i < lines_.size(); ++i)
      if (lines_[i].find(fragment) != std::string::npos) out.push_back(times_[i]);
    return out;
  }

 private:
  std::shared_ptr<logging::GUILogHandler> sink_;
  logging::Level previous_level_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
  std::vector<double> times_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

class GameBot {
 public:
  GameBot(const std::string& scenario_specific, const std::string& bot_yaml) {
    VdeviceProcess::Options device;
    device.scenario_yaml = game_scenario(scenario_specific);
    fixture_ = std::make_unique<AdbFixture>(device);
    namespace fs = std::filesystem;
    old_cwd_ = fs::current_path();
    work_.write("scenario.yaml", device.scenario_yaml);
    ProcessResult exported = export_world_calibration(work_.path(), "", device.scenario_yaml);
    if (exported.exit_code != 0) throw std::runtime_error("calibration export failed: " + exported.out + exported.err);
    fs::current_path(work_.path());

    Value config = bot_yaml.empty() ? Value::map() : yaml::parse(bot_yaml);
    complete_bot_config(config);
    config.set_path("adb.serial", fixture_->device_address());
    config.set_path("adb.binary_path", fixture_->server().adb_path());
    BotOptions options;
    options.fixed_wait_scale = 0.15;
    options.adb_factory = [this](const Value& cfg, device::AdbClientOptions o) {
      device::AdbClientOptions mine = fixture_->client_options();
      mine.sleep = o.sleep;
      mine.interruptor = o.interruptor;
      return fixture_->make_client(cfg, mine);
    };
    bot_ = build_bot(
        config, VellBot::LogCallback{},
        [this](const std::string& status) {
          std::lock_guard<std::mutex> lock(status_mutex_);
          statuses_.push_back(status);
        },
        [](const Value&) {}, std::move(options));
    bot_->set_notifier(notifier_);
    // These runs end where the attack begins: the battle itself is the farming-cycle tests' subject.
    bot_->handlers().set(State::DEPLOY, [](BotContext& b) { b.stop(); });
  }

  ~GameBot() {
    // A failing test shows what the bot said (INFO and above).
    if (::testing::Test::HasFailure())
      for (const auto& line : logs_.lines())
        if (line.rfind("DEBUG", 0) != 0) std::cerr << "  | " << line << "\n";
    if (thread_.joinable()) {
      bot_->stop();
      thread_.join();
    }
    bot_.reset();
    std::error_code ec;
    std::filesystem::current_path(old_cwd_, ec);
    fixture_.reset();
  }

  VellBot& bot() { return *bot_; }
  VdeviceProcess& device() { return fixture_->device(); }
  RecordingNotifier& notifier() { return *notifier_; }
  TimedLog& logs() { return logs_; }
  std::vector<std::string> statuses() {
    std::lock_guard<std::mutex> lock(status_mutex_);
    return statuses_;
  }

  // Runs until the bot ends by itself or `done` holds (checked every 20 ms; the bot is then
  // stopped), at most `limit_s` seconds. True when the bot ended or `done` held in time.
  bool run(double limit_s, const std::function<bool(VellBot&)>& done = {}) {
    thread_ = std::thread([this] { bot_->run(); });
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(limit_s);
    bool in_time = false;
    while (std::chrono::steady_clock::now() < until) {
      if (!bot_->running() && ended_once_) {
        in_time = true;
        break;
      }
      if (bot_->running()) ended_once_ = true;
      if (done && done(*bot_)) {
        in_time = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    bot_->stop();
    thread_.join();
    return in_time;
  }

  // World events of the device record, in order.
  std::vector<nlohmann::json> world_events(const std::string& event = "") const {
    std::vector<nlohmann::json> out;
    for (const std::string& line : fixture_->device().record_lines()) {
      nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
      if (j.is_discarded() || j.value("kind", "") != "world" || !j["event"].is_object()) continue;
      const nlohmann::json& ev = j["event"];
      if (!event.empty() && ev.value("event", "") != event) continue;
      out.push_back(ev);
    }
    return out;
  }

  // Indexes of the bases shown and of those skipped with the next button.
  std::vector<int> indexes(const std::string& event) const {
    std::vector<int> out;
    for (const auto& e : world_events(event)) out.push_back(e.value("index", -1));
    return out;
  }

 private:
  TimedLog logs_;
  TempDir work_;
  std::filesystem::path old_cwd_;
  std::unique_ptr<AdbFixture> fixture_;
  std::shared_ptr<RecordingNotifier> notifier_ = std::make_shared<RecordingNotifier>();
  std::unique_ptr<VellBot> bot_;
  std::thread thread_;
  bool ended_once_ = false;
  std::mutex status_mutex_;
  std::vector<std::string> statuses_;
};

}  // namespace sarvik::testing
