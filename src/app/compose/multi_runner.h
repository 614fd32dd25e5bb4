// MultiBotRunner: several bots in one process, one per entry of the `emulators` list, each on
// its own thread `bot-<name>` with its own device, statistics file and screenshots folder. One
// instance's failure ends only its own thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/instance_configs.h"
#include "app/log.h"
#include "app/value.h"
#include "core/bot.h"

namespace sarvik {

class MultiBotRunner {
 public:
  // Callbacks get the instance name first; they are called from every instance thread.
  using LogCallback = std::function<void(const std::string& name, const logging::Record& record,
                                         const std::string& formatted)>;
  using StatusCallback = std::function<void(const std::string& name, const std::string& text)>;
  using StatsCallback = std::function<void(const std::string& name, const Value& stats)>;
  // Builds one bot (tests pass their own); empty: the composition root's build_bot.
  using BotFactory = std::function<std::unique_ptr<VellBot>(const Value& config, VellBot::LogCallback,
                                                            VellBot::StatusCallback, VellBot::StatsCallback)>;

  // Builds the per-instance configurations and every bot at once; throws MultiConfigError for
  // a bad `emulators` list before anything runs.
  explicit MultiBotRunner(const Value& config, LogCallback log_callback = {}, StatusCallback status_callback = {},
                          StatsCallback stats_callback = {}, BotFactory factory = {});
  ~MultiBotRunner();  // stops and joins whatever still runs
  MultiBotRunner(const MultiBotRunner&) = delete;
  MultiBotRunner& operator=(const MultiBotRunner&) = delete;

  const std::vector<std::string>& names() const { return names_; }
  const std::vector<Value>& instance_configs() const { return configs_; }

  // Starts every bot, each `start_spacing` after the one before it (a stop during the wait
  // leaves the rest unstarted); does not block. A second start throws std::logic_error.
  void start();
  // Eight bots that all start at once analyse their first screens together: the spacing keeps
  // the start-up peak of memory and processor near that of the steady run.
  void set_start_spacing(std::chrono::milliseconds spacing) { start_spacing_ = spacing; }
  // Asks every bot to stop; `interrupt` as for Ctrl+C (the bots log it as the user's stop).
  void stop(bool interrupt = false);
  // Waits for each thread in turn, each up to `timeout_s` (none: as long as it takes).
  void join(std::optional<double> timeout_s = std::nullopt);
  bool is_alive() const;
  // Instance name -> the bot's current state name.
  std::map<std::string, std::string> statuses() const;
  // Instance name -> the error that ended its run (an exception that escaped `run`).
  std::map<std::string, std::string> errors() const;
  VellBot& bot(const std::string& name) { return *bots_.at(name); }

  // start, then wait until all have ended; `interrupted` is polled about every 0.5 s and, once
  // true, stops every bot (through its clean-up) and waits for them. Ends with a warning naming
  // the instances that failed.
  void run_blocking(const std::function<bool()>& interrupted = {});

  // The exit code for the whole run: 0 when every instance ended by the user's stop or its
  // schedule, else the first instance's own non-zero code (1 for an escaped error).
  int exit_code() const;

 private:
  struct Instance;
  void run_instance(const std::string& name, std::chrono::milliseconds delay);

  std::vector<Value> configs_;
  std::vector<std::string> names_;
  std::map<std::string, std::unique_ptr<VellBot>> bots_;
  std::map<std::string, std::thread> threads_;
  std::map<std::string, std::shared_ptr<std::atomic<bool>>> alive_;
  std::map<std::string, std::string> errors_;
  mutable std::mutex mutex_;
  std::condition_variable stopping_changed_;
  bool stopping_ = false;  // guarded by mutex_
  std::chrono::milliseconds start_spacing_{2000};
  bool started_ = false;
};

}  // namespace sarvik
