/*
 * Runs several bots side by side, one thread per instance. The constructor prepares the
 * configurations, bots and alive flags; start launches the threads, stop signals them and join
 * collects them. names_ keeps the configured order, while the maps are keyed by name. The threads
 * share the error map and the stopping flag under mutex_; the alive flags are atomic and need no
 * lock.
 */
#include "app/compose/multi_runner.h"

#include <chrono>
#include <exception>
#include <stdexcept>

#include "app/compose/bot_assembly.h"
#include "core/bot_state.h"

namespace sarvik {

namespace {

const logging::Logger& multi_runner_log() {
  static const logging::Logger l("multi_runner");
  return l;
}

std::string join_names(const std::vector<std::string>& names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) out += (i ? ", " : "") + names[i];
  return out;
}

}  // namespace

MultiBotRunner::MultiBotRunner(const Value& config, LogCallback log_callback, StatusCallback status_callback,
                               StatsCallback stats_callback, BotFactory factory) {
  configs_ = build_instance_configs(config);
  // The lambda is needed because build_bot takes a further options argument that the factory
  // signature lacks.
  if (!factory) {
    factory = [](const Value& c, VellBot::LogCallback l, VellBot::StatusCallback s, VellBot::StatsCallback st) {
      return build_bot(c, std::move(l), std::move(s), std::move(st));
    };
  }
  for (const auto& c : configs_) {
    const std::string name = c.get_string("instance_name", "");
    names_.push_back(name);
    // Each bot's callbacks add its name and keep a failing callback to themselves. The log
    // system is process-wide, so a bot's forwarder hears every thread: keep this one's lines.
    VellBot::LogCallback l;
    if (log_callback) {
      const std::string thread = "bot-" + name;
      l = [log_callback, name, thread](const logging::Record& r, const std::string& formatted) {
        // The name must match the one run_instance gives its thread, or all of this bot's lines
        // would be dropped.
        if (r.thread != thread) return;
        try {
          log_callback(name, r, formatted);
        } catch (...) {
        }
      };
    }
    VellBot::StatusCallback s;
    if (status_callback)
      s = [status_callback, name](const std::string& text) {
        try {
          status_callback(name, text);
        } catch (...) {
        }
      };
    VellBot::StatsCallback st;
    if (stats_callback)
      st = [stats_callback, name](const Value& stats) {
        try {
          stats_callback(name, stats);
        } catch (...) {
        }
      };
    bots_[name] = factory(c, std::move(l), std::move(s), std::move(st));
    alive_[name] = std::make_shared<std::atomic<bool>>(false);
  }
}

// Destroying a std::thread that is still joinable ends the process, so the threads are stopped and
// joined first.
MultiBotRunner::~MultiBotRunner() {
  bool any = false;
  for (auto& [name, t] : threads_) any = any || t.joinable();
  if (any) {
    stop();
    join();
  }
}

// The alive flag is cleared last, after any error is stored, so whoever sees it down can already
// read the error.
void MultiBotRunner::run_instance(const std::string& name, std::chrono::milliseconds delay) {
  logging::set_thread_name("bot-" + name);
  if (delay.count() > 0) {
    // wait_for returns true as soon as stopping_ is set, even if that happened before the wait
    // began, and false once the delay has run out.
    std::unique_lock<std::mutex> lock(mutex_);
    // Stopped before its turn: the bot never ran, and its stop already counts as the user's.
    if (stopping_changed_.wait_for(lock, delay, [this] { return stopping_; })) {
      alive_.at(name)->store(false);
      return;
    }
  }
  try {
    bots_.at(name)->run();
  } catch (const std::exception& e) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      errors_[name] = e.what();
    }
    multi_runner_log().error("Instans '%s' xatosi bilan to'xtadi: %s", name, e.what());
  } catch (...) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      errors_[name] = "noma'lum xato";
    }
    multi_runner_log().error("Instans '%s' xatosi bilan to'xtadi: %s", name, "noma'lum xato");
  }
  alive_.at(name)->store(false);
}

void MultiBotRunner::start() {
  if (started_) throw std::logic_error("MultiBotRunner allaqachon ishga tushirilgan");
  started_ = true;
  multi_runner_log().info("Ko'p-emulyator rejimи: %d ta instans ishga tushmoqda (%s)", static_cast<int>(names_.size()),
                          join_names(names_));
  for (size_t i = 0; i < names_.size(); ++i) {
    const std::string& name = names_[i];
    // Raised here and not in the thread, so is_alive() also covers instances still waiting for
    // their turn.
    alive_.at(name)->store(true);
    // With the default spacing of 2000 ms, the first instance starts at once and the third (i = 2)
    // waits 4000 ms.
    const auto delay = start_spacing_ * static_cast<int>(i);
    threads_[name] = std::thread([this, name, delay] { run_instance(name, delay); });
  }
}

void MultiBotRunner::stop(bool interrupt) {
  multi_runner_log().info("Ko'p-emulyator: barcha instansларга to'xtash signali...");
  {
    // Without the lock, a thread could check the flag, miss the change and then sleep through the
    // notification.
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  stopping_changed_.notify_all();
  for (auto& [name, bot] : bots_) {
    // A bot that throws here must not keep the ones after it from getting the signal.
    try {
      if (interrupt)
        bot->interrupt();
      else
        bot->stop();
    } catch (...) {
    }
  }
}

void MultiBotRunner::join(std::optional<double> timeout_s) {
  using clock = std::chrono::steady_clock;
  for (const auto& name : names_) {
    auto it = threads_.find(name);
    if (it == threads_.end() || !it->second.joinable()) continue;
    // std::thread has no timed join, so the alive flag is polled. The limit applies per thread:
    // four busy instances at 0.5 s take about 2 s.
    if (timeout_s) {
      const auto until = clock::now() + std::chrono::duration<double>(*timeout_s);
      while (alive_.at(name)->load() && clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (alive_.at(name)->load()) continue;
    }
    it->second.join();
  }
}

bool MultiBotRunner::is_alive() const {
  for (const auto& [name, alive] : alive_)
    if (alive->load()) return true;
  return false;
}

std::map<std::string, std::string> MultiBotRunner::statuses() const {
  std::map<std::string, std::string> out;
  for (const auto& [name, bot] : bots_) out[name] = std::string(state_name(bot->state()));
  return out;
}

std::map<std::string, std::string> MultiBotRunner::errors() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return errors_;
}

void MultiBotRunner::run_blocking(const std::function<bool()>& interrupted) {
  start();
  bool stopping = false;
  while (is_alive()) {
    join(0.5);
    if (!stopping && interrupted && interrupted()) {
      stopping = true;
      multi_runner_log().info("Ctrl+C \xE2\x80\x94 barcha instansлар to'xtatilmoqda...");
      stop(true);
      join();
    }
  }
  // The flags drop shortly before the threads end, so the loop can finish with threads still
  // unjoined.
  join();
  auto failed = errors();
  if (!failed.empty()) {
    std::vector<std::string> names;
    for (const auto& name : names_)
      if (failed.count(name)) names.push_back(name);
    multi_runner_log().warning("Xato bilan tugagan instansлар: %s", join_names(names));
  }
}

// The first failing instance in configured order decides: if the first ends with 0, the second
// with 3 and the third by an escaped error, the result is 3.
int MultiBotRunner::exit_code() const {
  auto failed = errors();
  for (const auto& name : names_) {
    if (failed.count(name)) return 1;
    const int code = run_exit_code(bots_.at(name)->run_end());
    if (code != 0) return code;
  }
  return 0;
}

}  // namespace sarvik
