// Telegram notifications: the bot hands a message over and goes on at once; one sender thread
// delivers the queue. While the API is slow, down or rate-limiting, the newest messages wait
// (forced ones first) and retry_after is honoured; flush() gives the final forced message its
// time-out at the end of a run.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/value.h"
#include "core/bot_plugins.h"
#include "reporting/fault_log.h"
#include "reporting/http_client.h"
#include "reporting/notify_queue.h"

namespace sarvik {

struct NotifierSettings {
  bool enabled = false;
  std::string bot_token;
  std::string chat_id;
  std::optional<std::vector<std::string>> events;  // absent or empty: the default set
  double min_interval = 2.0;
  double timeout = 8.0;  // one delivery attempt, and the final flush
  std::string api_base;  // empty: the public API
  size_t queue_capacity = 32;
  // Pause after a failed attempt: the first, doubled per further failure up to the cap.
  double retry_first_s = 1.0;
  double retry_max_s = 30.0;
  double retry_after_cap_s = 300.0;  // a longer retry_after is cut to this
  // Monotonic seconds for the minimum interval; empty: the steady clock. Tests fix it.
  std::function<double()> clock;
};

// The settings under `telegram` (token and chat id fall back to TELEGRAM_BOT_TOKEN and
// TELEGRAM_CHAT_ID).
NotifierSettings notifier_settings_from_config(const Value& config);

// start, stop, error, schedule, milestone, storage_full.
const std::vector<std::string>& default_notify_events();

class TelegramNotifier : public NotifierPort {
 public:
  explicit TelegramNotifier(NotifierSettings settings);
  ~TelegramNotifier() override;
  TelegramNotifier(const TelegramNotifier&) = delete;
  TelegramNotifier& operator=(const TelegramNotifier&) = delete;

  static std::shared_ptr<TelegramNotifier> from_config(const Value& config);

  bool enabled() const { return enabled_; }
  bool event_enabled(const std::string& event) const { return events_.count(event) > 0; }
  double min_interval() const { return min_interval_; }

  // True when the message was taken for delivery; false when disabled, filtered or throttled.
  // Never waits on the network and never throws.
  bool send_message(const std::string& text, const std::string& event = "general", bool force = false);
  void send(const std::string& text, const std::string& event, bool force) override {
    send_message(text, event, force);
  }
  // Waits, at most the time-out, until every forced message is delivered; true when they are.
  bool flush() override;

  // Messages waiting (including one being sent).
  size_t pending() const;

 private:
  double now() const;
  void sender_loop();

  bool enabled_ = false;
  std::string token_;
  std::string chat_id_;
  std::set<std::string> events_;
  double min_interval_ = 2.0;
  double timeout_ = 8.0;
  NotifierSettings settings_;
  std::string url_;

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  NotifyQueue queue_;
  std::optional<double> last_success_;  // accept time of the last delivered message
  bool stopping_ = false;
  bool flushing_ = false;
  double flush_deadline_ = 0;  // steady seconds
  double not_before_ = 0;      // steady seconds: no attempt before this
  int failures_ = 0;
  uint64_t in_flight_ = 0;
  bool in_flight_forced_ = false;
  FaultLog faults_;

  std::unique_ptr<HttpClient> http_;
  std::thread sender_;
};

}  // namespace sarvik
