// Remote control over Telegram while a bot runs: a long-polling thread takes commands from the
// authorised chats only, hands them to a manager and answers with the manager's text.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/value.h"
#include "core/bot_plugins.h"
#include "reporting/fault_log.h"
#include "reporting/http_client.h"
#include "reporting/stats.h"
#include "reporting/telegram_api.h"

namespace sarvik {

// /start /stop /status /switch /stats /help
const std::vector<std::string>& known_commands();

// The command a message text starts with ("/STATUS@my_bot now" -> "/status"), or absent.
std::optional<std::string> parse_command(const std::optional<std::string>& text);
// Whether the chat is one of the allowed ones (all compared as text); false for an empty list.
bool is_authorized(const std::optional<std::string>& chat_id, const std::vector<std::string>& allowed);

// What the commands do; each returns the reply text.
class BotManagerProtocol {
 public:
  virtual ~BotManagerProtocol() = default;
  virtual std::string start_bot() = 0;
  virtual std::string stop_bot() = 0;
  virtual std::string status_text() = 0;
  virtual std::string switch_account() = 0;
  virtual std::string stats_text() = 0;
};

// The few things the adapter reads from or asks of a bot.
struct BotControlHooks {
  std::function<bool()> running;
  std::function<void()> stop;
  std::function<std::string()> state_name;
  std::function<int()> attack_count;
  std::function<int()> error_count;
  std::function<std::string()> instance_name;
  std::function<std::optional<BotStats>()> stats;
  // (accepted, text for the user); empty when the bot cannot switch accounts.
  std::function<std::pair<bool, std::string>()> request_account_switch;
};

class BotControlAdapter : public BotManagerProtocol {
 public:
  explicit BotControlAdapter(BotControlHooks hooks,
                             std::function<std::string(const BotStats&)> summary = [](const BotStats& s) {
                               return format_summary(s);
                             });
  std::string start_bot() override;
  std::string stop_bot() override;
  std::string status_text() override;
  std::string switch_account() override;
  std::string stats_text() override;

 private:
  BotControlHooks hooks_;
  std::function<std::string(const BotStats&)> summary_;
};

// "Instans: ..." (when named), "Holat: HOME (ishlamoqda)", "Hujumlar: 3", "Xatolar: 0".
std::string format_status_text(const std::string& instance, const std::string& state, bool running, int attacks,
                               int errors);
// The seven lines of /help.
std::string help_text();

struct ControlSettings {
  bool enabled = false;
  std::string bot_token;
  std::string chat_id;
  std::vector<std::string> allowed_chat_ids;  // with the chat id
  std::string api_base;                        // empty: the public API
  double poll_timeout = 25.0;
  double reply_timeout = 8.0;
  double error_pause = 3.0;
  double retry_after_cap_s = 300.0;
};

// The settings under `telegram`; token and chat id: the explicit value, the setting, then
// TELEGRAM_BOT_TOKEN / TELEGRAM_CHAT_ID.
ControlSettings control_settings_from_config(const Value& config, const std::optional<std::string>& token = {},
                                             const std::optional<std::string>& chat_id = {},
                                             double poll_timeout = 25.0);

class ControlServer : public ControlServerPort {
 public:
  ControlServer(std::shared_ptr<BotManagerProtocol> manager, const Value& config,
                const std::optional<std::string>& token = {}, const std::optional<std::string>& chat_id = {},
                double poll_timeout = 25.0);
  ControlServer(std::shared_ptr<BotManagerProtocol> manager, ControlSettings settings);
  ~ControlServer() override;
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;

  bool is_configured() const { return configured_; }
  bool start() override;
  // Ends the thread: a poll in progress is cut off, a reply being sent gets its time-out.
  void stop() override;

  // One update as the polling thread handles it: the reply sent, or absent when ignored.
  std::optional<std::string> handle_update(const telegram::Update& update);
  // The next update id asked for (every one below it is confirmed).
  int64_t offset() const { return offset_.load(); }

 private:
  void poll_loop();
  // Handles the answer's updates in order: duplicates once, offset past each handled one.
  void handle_updates(const std::vector<telegram::Update>& updates);
  std::string dispatch(const std::string& command);
  void send_reply(const std::string& chat_id, const std::string& text, bool may_cancel);
  bool pause(double seconds);  // false when stopped meanwhile
  bool stopping() const;
  void poll_fault(const std::string& kind, const std::string& text);

  std::shared_ptr<BotManagerProtocol> manager_;
  ControlSettings settings_;
  bool configured_ = false;
  std::string base_;

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool stop_requested_ = false;
  std::thread thread_;
  std::atomic<bool> thread_alive_{false};
  std::atomic<int64_t> offset_{0};
  std::set<int64_t> handled_;
  std::deque<int64_t> handled_order_;
  FaultLog poll_faults_;     // cleared after a good poll
  FaultLog content_faults_;  // one line per kind for the whole run
  std::unique_ptr<HttpClient> http_;
};

}  // namespace sarvik
