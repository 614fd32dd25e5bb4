/*
 * Delivers chat messages from one sender thread, while callers only put them in a queue.
 * send_message() filters by event and interval and then pushes; sender_loop() takes the next
 * message, posts it with the lock released, and removes it or marks it failed and sets a pause.
 * mutex_ guards the queue and the flags both sides share, and cv_ carries wake-ups in both
 * directions. flush() and the destructor steer the sender by setting a flag under the lock and
 * then waking it, even out of a running request.
 */
#include "reporting/notifier.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "app/log.h"
#include "app/settings.h"
#include "app/text_util.h"
#include "core/bot_clock.h"
#include "reporting/telegram_api.h"

namespace sarvik {

namespace {
const logging::Logger notifier_log("notifier");
}  // namespace

const std::vector<std::string>& default_notify_events() {
  static const std::vector<std::string> events = {"start", "stop", "error", "schedule", "milestone", "storage_full"};
  return events;
}

NotifierSettings notifier_settings_from_config(const Value& config) {
  NotifierSettings s;
  s.enabled = config.get_bool("telegram.enabled", false);
  s.bot_token = telegram::configured_token(config);
  s.chat_id = telegram::configured_chat_id(config);
  // Entries that are blank or no string are skipped. If none is left, events stays unset and the
  // constructor takes the default set.
  if (const Value* events = config.find_path("telegram.notify_events"); events && events->is_list()) {
    std::vector<std::string> names;
    for (const Value& e : events->as_list())
      if (e.is_string() && !trim(e.as_string()).empty()) names.push_back(trim(e.as_string()));
    if (!names.empty()) s.events = names;
  }
  // Any finite number: a negative one counts as 0 (the notifier clamps it).
  s.min_interval = read_number_setting(config, "telegram.min_interval", 2.0, -kNoUpperBound);
  s.api_base = telegram::configured_api_base(config);
  return s;
}

std::shared_ptr<TelegramNotifier> TelegramNotifier::from_config(const Value& config) {
  return std::make_shared<TelegramNotifier>(notifier_settings_from_config(config));
}

// Each early return leaves enabled_ false and starts no thread; send_message() then refuses and
// flush() returns true at once. queue_ reads settings_, not the moved-from parameter, which works
// because settings_ is declared before it.
TelegramNotifier::TelegramNotifier(NotifierSettings settings)
    : settings_(std::move(settings)), queue_(settings_.queue_capacity) {
  token_ = trim(settings_.bot_token);
  chat_id_ = trim(settings_.chat_id);
  const auto& names = settings_.events && !settings_.events->empty() ? *settings_.events : default_notify_events();
  events_ = std::set<std::string>(names.begin(), names.end());
  min_interval_ = std::max(0.0, settings_.min_interval);
  timeout_ = settings_.timeout > 0 ? settings_.timeout : 8.0;
  // Done before the first return, so the token is handed to the log even when notifications are
  // off.
  if (!token_.empty()) {
    logging::add_secret(token_);
    logging::add_secret(telegram::token_in_path(token_));
  }
  if (!settings_.enabled) return;
  if (token_.empty() || chat_id_.empty()) {
    notifier_log.warning(
        "Telegram bildirishnoma yoqilgan, lekin bot_token/chat_id to'ldirilmagan — bildirishnoma o'chirilgan holda "
        "qoladi.");
    return;
  }
  telegram::ApiBase base = telegram::check_api_base(settings_.api_base);
  if (!base.error.empty()) {
    notifier_log.warning("Telegram bildirishnoma o'chirildi: %s", base.error);
    return;
  }
  url_ = telegram::method_url(base.base, token_, "sendMessage");
  HttpClient::Options http;
  http.secrets = {token_, telegram::token_in_path(token_)};
  http_ = std::make_unique<HttpClient>(std::move(http));
  enabled_ = true;
  // Started last, because the loop uses http_, url_ and the other fields straight away.
  sender_ = std::thread([this] { sender_loop(); });
}

// Messages still queued are given up. Setting stopping_ under the lock keeps the sender from
// missing it between its test and its wait; wake() makes a running post() notice it, so join()
// need not sit out the time-out.
TelegramNotifier::~TelegramNotifier() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (http_) http_->wake();
  if (sender_.joinable()) sender_.join();
}

// Serves the minimum interval alone. Pauses and flush deadlines call monotonic_now() directly, so
// a fixed clock does not freeze them.
double TelegramNotifier::now() const { return settings_.clock ? settings_.clock() : monotonic_now(); }

size_t TelegramNotifier::pending() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return queue_.size();
}

// True is no proof of delivery: the message may still be pushed out or dropped later. The default
// event "general" is not in the default set, so there it passes only with force.
bool TelegramNotifier::send_message(const std::string& text, const std::string& event, bool force) {
  if (!enabled_) return false;
  if (!force && !event_enabled(event)) return false;
  try {
    const double t = now();
    std::optional<QueuedMessage> dropped;
    bool queued = false;
    bool wake_sender = false;
    bool throttled = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // A message delivered or still on its way counts as sent; a failed one does not.
      std::optional<double> last = last_success_;
      // With an interval of 2, a delivery accepted at 100 and a message queued at 101, a call at
      // 102.5 is throttled. Had the queued one failed, the interval would count from 100 and the
      // call would pass.
      if (std::optional<double> on_its_way = queue_.latest_accepted_at())
        last = last ? std::max(*last, *on_its_way) : *on_its_way;
      throttled = !force && last && t - *last < min_interval_;
      if (!throttled) {
        // Only an idle sender needs waking; a busy or pausing one finds the message on its own.
        wake_sender = queue_.empty();
        queued = queue_.push(QueuedMessage{text, event, force, t, 0}, &dropped);
      }
    }
    if (throttled) {
      notifier_log.debug("Telegram: min_interval sababli o'tkazib yuborildi (%s)", event);
      return false;
    }
    if (wake_sender) cv_.notify_all();
    if (dropped && faults_.first("queue_full"))
      notifier_log.debug("Telegram: navbat to'ldi — eski xabar tashlandi (%s)", dropped->event);
    return queued;
  } catch (...) {
    return false;  // out of memory at worst; the loop goes on
  }
}

// Three things put forced messages ahead: flushing_ makes the queue hand them out first, clearing
// not_before_ ends a pause, and an unforced request on its way is aborted. Unforced messages are
// not waited for.
bool TelegramNotifier::flush() {
  if (!enabled_) return true;
  std::unique_lock<std::mutex> lock(mutex_);
  if (!queue_.has_forced()) return true;
  flushing_ = true;
  flush_deadline_ = monotonic_now() + timeout_;
  // A forced message waits for no pause: it gets the whole time-out now.
  not_before_ = 0;
  // Queue numbers start at 1, so 0 means nothing is being sent. A forced request already running
  // is left alone.
  const bool preempt = in_flight_ != 0 && !in_flight_forced_;
  lock.unlock();
  cv_.notify_all();
  if (preempt) http_->wake();
  lock.lock();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_);
  // A forced message given the drop verdict leaves the queue too, and so also ends this wait.
  cv_.wait_until(lock, deadline, [this] { return !queue_.has_forced() || stopping_; });
  flushing_ = false;
  const bool delivered = !queue_.has_forced();
  lock.unlock();
  if (!delivered) notifier_log.debug("Telegram: yakuniy xabar %.0f s ichida yetkazilmadi — voz kechildi", timeout_);
  return delivered;
}

// Holds mutex_ except while posting and logging. A message stays queued during its attempt and is
// found again by seq afterwards, since push() may have removed it meanwhile.
void TelegramNotifier::sender_loop() {
  logging::set_thread_name("TelegramNotifier");
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (stopping_) break;
    const double wait = not_before_ - monotonic_now();
    if (wait > 0) {
      // A new message does not cut the pause short; only stopping or flush() setting not_before_
      // to 0 does.
      cv_.wait_for(lock, std::chrono::duration<double>(wait), [this] { return stopping_ || not_before_ == 0; });
      continue;  // look again: stopping, flushing or the pause is over
    }
    std::optional<QueuedMessage> next = queue_.next(flushing_);
    if (!next) continue;
    double attempt_timeout = timeout_;
    // An attempt during a flush gets what is left of it: 3 s before the deadline an 8 s time-out
    // becomes 3 s. Past the deadline it is still 0.05 s.
    if (flushing_) attempt_timeout = std::max(0.05, std::min(timeout_, flush_deadline_ - monotonic_now()));
    in_flight_ = next->seq;
    in_flight_forced_ = next->force;
    lock.unlock();

    const std::string body = telegram::send_message_json(chat_id_, next->text);
    // post() calls this on the sender thread, so mutex_ must be unlocked by now or it would
    // deadlock.
    auto cancel = [this, forced = next->force] {
      std::lock_guard<std::mutex> l(mutex_);
      return stopping_ || (flushing_ && !forced);
    };
    HttpResponse response = http_->post(url_, "application/json", body, attempt_timeout, cancel);
    // The answer's body does not matter: one cut off for its size still tells its status.
    const bool answered = response.completed || (response.too_large && response.status > 0);
    telegram::SendOutcome outcome = telegram::judge_send(answered, response.status, response.body,
                                                         response.retry_after, response.error, response.error_kind);

    lock.lock();
    in_flight_ = 0;
    bool log_fault = false;
    if (response.aborted) {
      // Put aside for the final flush or the end: it stays queued as it was.
    } else if (outcome.verdict == telegram::SendVerdict::delivered) {
      queue_.remove(next->seq);
      // A flush can deliver a newer forced message before an older one; the maximum keeps the
      // older one from moving the time back.
      last_success_ = last_success_ ? std::max(*last_success_, next->accepted_at) : next->accepted_at;
      failures_ = 0;
      not_before_ = 0;
      faults_.clear();
    } else {
      log_fault = faults_.first(outcome.error_kind);
      if (outcome.verdict == telegram::SendVerdict::drop) {
        queue_.remove(next->seq);
      } else {
        queue_.mark_failed(next->seq);
        ++failures_;
        // failures_ is at least 1 here. With the default settings the pauses are 1, 2, 4, 8, 16
        // and then 30 s, as 32 is over the cap.
        double pause = std::min(settings_.retry_max_s, settings_.retry_first_s * std::pow(2.0, failures_ - 1));
        if (flushing_) pause = std::min(pause, 0.5);
        // Replaces the computed pause, during a flush as well. By default 5 means 5 s and 600 is
        // cut to 300.
        if (outcome.retry_after) pause = std::min(settings_.retry_after_cap_s, *outcome.retry_after);
        not_before_ = monotonic_now() + pause;
      }
    }
    // flush() waits on the same condition and has to look at the queue again.
    cv_.notify_all();
    if (log_fault) {
      // Never write the log while holding what the bot's thread takes to queue a message.
      lock.unlock();
      notifier_log.debug("Telegram yuborish xatosi (%s): %s", next->event, outcome.error);
      lock.lock();
    }
  }
}

}  // namespace sarvik
