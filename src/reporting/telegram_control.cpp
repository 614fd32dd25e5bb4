/*
 * Lets Telegram chats control the bot through text commands. One background thread long-polls for
 * updates, and each new one passes through command parsing, the chat check and dispatch to the
 * manager before a reply is sent. BotControlAdapter answers those commands through optional hooks.
 * start() works only if the constructor accepted the settings; stop() sets a mutex-guarded flag,
 * wakes the waits and joins the thread. The offset and the remembered update ids keep a command
 * from being handled twice.
 */
#include "reporting/telegram_control.h"

#include <algorithm>
#include <chrono>

#include "app/log.h"
#include "app/text_util.h"

namespace sarvik {

namespace {
const logging::Logger telegram_control_log("telegram_control");

constexpr size_t HANDLED_MEMORY = 1024;  // update ids remembered against duplicates
// Kept short because stop() joins the polling thread and therefore waits for this last request
// too.
constexpr double CONFIRM_TIMEOUT_S = 2.0;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string error_text(const std::exception& e) { return e.what(); }
}  // namespace

// parse_command accepts only these words. A command added here also needs a branch in dispatch,
// which otherwise returns an empty reply.
const std::vector<std::string>& known_commands() {
  static const std::vector<std::string> commands = {"/start", "/stop", "/status", "/switch", "/stats", "/help"};
  return commands;
}

// Takes the first word, cuts it at '@' and lowers its case: " /Stop@mybot now" gives "/stop".
// Anything after the first word is ignored.
std::optional<std::string> parse_command(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  std::string t = trim(*text);
  if (t.empty() || t[0] != '/') return std::nullopt;
  size_t end = 0;
  while (end < t.size() && !is_blank(t[end])) ++end;
  std::string word = t.substr(0, end);
  word = to_lower(word.substr(0, word.find('@')));
  const auto& known = known_commands();
  if (std::find(known.begin(), known.end(), word) == known.end()) return std::nullopt;
  return word;
}

// An empty list authorises nobody, and so does a missing or blank chat id. Ids are compared as
// text, so both sides must use the same decimal spelling.
bool is_authorized(const std::optional<std::string>& chat_id, const std::vector<std::string>& allowed) {
  if (allowed.empty() || !chat_id) return false;
  const std::string chat = trim(*chat_id);
  if (chat.empty()) return false;
  return std::any_of(allowed.begin(), allowed.end(), [&](const std::string& a) { return trim(a) == chat; });
}

// ---------------------------------------------------------------------------------------------
// Replies

std::string format_status_text(const std::string& instance, const std::string& state, bool running, int attacks,
                               int errors) {
  std::string out;
  // An unnamed instance loses its whole line, whereas an empty state is shown as "?" below.
  if (!instance.empty()) out += "Instans: " + instance + "\n";
  out += "Holat: " + (state.empty() ? std::string("?") : state) + " (" + (running ? "ishlamoqda" : "to'xtagan") + ")\n";
  out += "Hujumlar: " + std::to_string(attacks) + "\n";
  out += "Xatolar: " + std::to_string(errors);
  return out;
}

std::string help_text() {
  return "Sarvik — buyruqlar:\n"
         "/start — ishga tushirish\n"
         "/stop — to'xtatish\n"
         "/status — holat\n"
         "/switch — akkaunt almashtirish\n"
         "/stats — statistika\n"
         "/help — yordam";
}

// Hooks may be left empty, as the methods test each one before calling it. An empty summary
// function throws when called, and stats_text turns that into a reply.
BotControlAdapter::BotControlAdapter(BotControlHooks hooks, std::function<std::string(const BotStats&)> summary)
    : hooks_(std::move(hooks)), summary_(std::move(summary)) {}

// Starts nothing: it only tells the user whether the bot already runs or where to start it. An
// exception from the running hook is left to dispatch.
std::string BotControlAdapter::start_bot() {
  if (hooks_.running && hooks_.running())
    return "Bot allaqachon ishlamoqda. /status — holat, /stop — to'xtatish.";
  return "Bot bu yerdan ishga tushirilmaydi (boshqaruv serveri bot bilan birga ishlaydi). Kompyuterdagi GUI/CLI dan "
         "boshlang.";
}

std::string BotControlAdapter::stop_bot() {
  try {
    // A missing hook is thrown as an error, so it yields the same kind of reply as a hook that
    // fails.
    if (!hooks_.stop) throw std::runtime_error("stop yo'q");
    hooks_.stop();
    return "To'xtatish signali yuborildi — joriy amal tugagach bot xavfsiz to'xtaydi.";
  } catch (const std::exception& e) {
    return "To'xtatib bo'lmadi: " + error_text(e);
  }
}

std::string BotControlAdapter::status_text() {
  try {
    // Each missing hook contributes a neutral value (empty text, false or 0), so a partly filled
    // set of hooks still gives a status.
    return format_status_text(hooks_.instance_name ? hooks_.instance_name() : "",
                              hooks_.state_name ? hooks_.state_name() : "", hooks_.running && hooks_.running(),
                              hooks_.attack_count ? hooks_.attack_count() : 0,
                              hooks_.error_count ? hooks_.error_count() : 0);
  } catch (const std::exception& e) {
    return "Holatni o'qib bo'lmadi: " + error_text(e);
  }
}

std::string BotControlAdapter::switch_account() {
  if (!hooks_.request_account_switch) return "Bu bot akkaunt almashtirishni qo'llab-quvvatlamaydi.";
  try {
    // Only the text half of the returned pair is used; the reply does not depend on the first
    // half.
    return hooks_.request_account_switch().second;
  } catch (const std::exception& e) {
    return "Akkaunt almashtirib bo'lmadi: " + error_text(e);
  }
}

std::string BotControlAdapter::stats_text() {
  try {
    // A missing hook and a hook without statistics both end in the same "none yet" reply.
    std::optional<BotStats> stats = hooks_.stats ? hooks_.stats() : std::nullopt;
    if (!stats) return "Statistika hali yo'q.";
    return summary_(*stats);
  } catch (const std::exception& e) {
    return "Statistikani o'qib bo'lmadi: " + error_text(e);
  }
}

// ---------------------------------------------------------------------------------------------
// Settings

ControlSettings control_settings_from_config(const Value& config, const std::optional<std::string>& token,
                                             const std::optional<std::string>& chat_id, double poll_timeout) {
  ControlSettings s;
  s.enabled = config.get_bool("telegram.control_enabled", false);
  // The order of precedence is the explicit argument, the configuration, then the environment. A
  // blank argument counts as absent, and the chat id below follows the same order.
  s.bot_token = token ? trim(*token) : "";
  if (s.bot_token.empty()) s.bot_token = telegram::configured_token(config);
  s.chat_id = chat_id ? trim(*chat_id) : "";
  if (s.chat_id.empty()) s.chat_id = telegram::configured_chat_id(config);
  if (const Value* list = config.find_path("telegram.allowed_chat_ids"); list && list->is_list()) {
    // Entries that cannot be a chat id, such as fractions or blank texts, are left out without
    // stopping the rest.
    for (const Value& entry : list->as_list())
      if (auto text = telegram::chat_id_text(entry)) s.allowed_chat_ids.push_back(*text);
  }
  // The main chat may always give commands, even if the list does not name it. A duplicate does no
  // harm, since the list is only searched for a match.
  if (!s.chat_id.empty()) s.allowed_chat_ids.push_back(s.chat_id);
  s.api_base = telegram::configured_api_base(config);
  s.poll_timeout = poll_timeout;
  return s;
}

// ---------------------------------------------------------------------------------------------
// Server

ControlServer::ControlServer(std::shared_ptr<BotManagerProtocol> manager, const Value& config,
                             const std::optional<std::string>& token, const std::optional<std::string>& chat_id,
                             double poll_timeout)
    : ControlServer(std::move(manager), control_settings_from_config(config, token, chat_id, poll_timeout)) {}

// Decides once whether the server can run. Each early return leaves configured_ unset and http_
// empty, so start() refuses and send_reply does nothing.
ControlServer::ControlServer(std::shared_ptr<BotManagerProtocol> manager, ControlSettings settings)
    : manager_(std::move(manager)), settings_(std::move(settings)) {
  settings_.bot_token = trim(settings_.bot_token);
  settings_.chat_id = trim(settings_.chat_id);
  // The token is registered with the logger before any early return. Both spellings are needed
  // because an address carries the encoded one: "a/b" appears there as "a%2Fb".
  if (!settings_.bot_token.empty()) {
    logging::add_secret(settings_.bot_token);
    logging::add_secret(telegram::token_in_path(settings_.bot_token));
  }
  if (!settings_.enabled || settings_.bot_token.empty() || settings_.allowed_chat_ids.empty() || !manager_) return;
  telegram::ApiBase base = telegram::check_api_base(settings_.api_base);
  if (!base.error.empty()) {
    telegram_control_log.warning("Telegram boshqaruvi o'chirildi: %s", base.error);
    return;
  }
  base_ = base.base;
  HttpClient::Options http;
  http.secrets = {settings_.bot_token, telegram::token_in_path(settings_.bot_token)};
  http_ = std::make_unique<HttpClient>(std::move(http));
  configured_ = true;
}

// The thread's function captures this, so the thread has to be finished before the members go
// away.
ControlServer::~ControlServer() { stop(); }

bool ControlServer::start() {
  if (!configured_) {
    telegram_control_log.debug("Telegram control sozlanmagan — o'chiq");
    return false;
  }
  // A second start while the loop runs succeeds without creating another thread.
  if (thread_alive_.load()) return true;
  // A loop that has ended by itself leaves a joinable thread, and assigning a new std::thread over
  // it would terminate the program.
  if (thread_.joinable()) thread_.join();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_requested_ = false;
  }
  // No polling thread exists at this point, so the fault memories can be reset without a lock.
  poll_faults_.clear();
  content_faults_.clear();
  // Set before the thread is created; set afterwards, it could overwrite the false written by a
  // loop that ended at once.
  thread_alive_ = true;
  thread_ = std::thread([this] {
    poll_loop();
    thread_alive_ = false;
  });
  telegram_control_log.info("Telegram boshqaruv serveri ishga tushdi (feature 16)");
  return true;
}

// The flag must be set before the wake-ups, so that whatever wakes finds it set. Repeated calls
// and calls without a started thread are harmless.
void ControlServer::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_requested_ = true;
  }
  cv_.notify_all();
  if (http_) http_->wake();
  // A command handler may lead here on the polling thread, which cannot join itself. The thread
  // then stays joinable until a later start() or stop() from another thread joins it.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

bool ControlServer::stopping() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stop_requested_;
}

// Returns true after the full wait and false when a stop is requested. The predicate is tested
// before waiting, so an earlier stop is not missed; a negative duration counts as 0.
bool ControlServer::pause(double seconds) {
  std::unique_lock<std::mutex> lock(mutex_);
  return !cv_.wait_for(lock, std::chrono::duration<double>(std::max(0.0, seconds)), [this] { return stop_requested_; });
}

// The kind, not the text, is the key, so a lasting fault whose details vary does not fill the log.
// A successful poll clears the memory.
void ControlServer::poll_fault(const std::string& kind, const std::string& text) {
  if (poll_faults_.first(kind)) telegram_control_log.debug("Telegram control poll xatosi: %s", text);
}

// Makes one attempt and does not retry. An empty chat id falls back to the configured main chat.
void ControlServer::send_reply(const std::string& chat_id, const std::string& text, bool may_cancel) {
  const std::string target = chat_id.empty() ? settings_.chat_id : chat_id;
  if (settings_.bot_token.empty() || target.empty() || !http_) return;
  HttpClient::CancelCheck cancel;
  // Without this check a stop does not cancel the request through the callback, which lets the
  // answer to /stop go out while the server is stopping.
  if (may_cancel) cancel = [this] { return stopping(); };
  HttpResponse r = http_->post(telegram::method_url(base_, settings_.bot_token, "sendMessage"),
                               "application/x-www-form-urlencoded", telegram::send_message_form(target, text),
                               settings_.reply_timeout, cancel);
  if (r.aborted) return;
  std::string error;
  std::string kind;
  if (!r.completed) {
    error = r.error;
    kind = r.error_kind;
  } else if (r.status < 200 || r.status >= 300) {
    // Used only to word the error; its verdict is ignored because replies are not queued.
    telegram::SendOutcome o = telegram::judge_send(true, r.status, r.body, r.retry_after, "", "");
    error = o.error;
    kind = o.error_kind;
  }
  // The prefix keeps send faults apart from the other keys held in content_faults_.
  if (!error.empty() && content_faults_.first("send:" + kind)) telegram_control_log.debug("Telegram control send xatosi: %s", error);
}

// Manager exceptions become reply text, so the user still gets an answer and the polling thread
// survives.
std::string ControlServer::dispatch(const std::string& command) {
  try {
    if (command == "/help") return help_text();
    if (command == "/start") return manager_->start_bot();
    if (command == "/stop") return manager_->stop_bot();
    if (command == "/status") return manager_->status_text();
    if (command == "/switch") return manager_->switch_account();
    if (command == "/stats") return manager_->stats_text();
    return "";
  } catch (const std::exception& e) {
    telegram_control_log.debug("Telegram dispatch xatosi: %s", e.what());
    return std::string("Xato: ") + e.what();
  } catch (...) {
    telegram_control_log.debug("Telegram dispatch xatosi: %s", "noma'lum xato");
    return "Xato: noma'lum xato";
  }
}

// Returns the reply text, or nothing when the update gets no answer. The command is parsed before
// the chat is checked, so ordinary messages from strangers are neither logged nor answered.
std::optional<std::string> ControlServer::handle_update(const telegram::Update& update) {
  std::optional<std::string> command = parse_command(update.text);
  if (!command) return std::nullopt;  // ordinary messages and unknown commands get no answer
  if (!update.chat_id) {
    if (content_faults_.first("no_chat")) telegram_control_log.debug("Telegram control poll xatosi: %s", "buyruq chat id'siz keldi");
    return std::nullopt;
  }
  const std::string& chat = *update.chat_id;
  // This check has to stay ahead of dispatch, since dispatch itself does not look at the chat.
  if (!is_authorized(chat, settings_.allowed_chat_ids)) {
    telegram_control_log.warning("Telegram: ruxsatsiz chat %s buyruq yubordi: %s", telegram::printable(chat), *command);
    send_reply(chat, "Ruxsat yo'q.", true);
    return std::string("Ruxsat yo'q.");
  }
  telegram_control_log.info("Telegram buyruq: %s (chat %s)", *command, telegram::printable(chat));
  std::string reply = dispatch(*command);
  // Not cancellable: after /stop the stop flag may already be set, and the user should still see
  // the result.
  send_reply(chat, reply, false);
  return reply;
}

void ControlServer::handle_updates(const std::vector<telegram::Update>& updates) {
  // Every id below the offset asked for was handled already.
  const int64_t asked = offset_.load();
  for (const telegram::Update& u : updates) {
    // Whatever is not handled before a stop stays unconfirmed, so it comes again next time.
    if (stopping()) return;
    // The first test drops ids already confirmed by the offset; the insert fails for an id
    // repeated within the remembered range.
    if (u.update_id >= asked && handled_.insert(u.update_id).second) {
      handled_order_.push_back(u.update_id);
      // The deque holds the same ids as the set in order of arrival, so both must change together.
      // Adding the 1025th id removes the oldest one.
      if (handled_order_.size() > HANDLED_MEMORY) {
        handled_.erase(handled_order_.front());
        handled_order_.pop_front();
      }
      // A failing update must not prevent the offset from moving below, or the same update would
      // be fetched again.
      try {
        handle_update(u);
      } catch (const std::exception& e) {
        telegram_control_log.debug("Telegram control poll xatosi: %s", e.what());
      }
    }
    // The offset moves only forward and only after handling: with an offset of 7, ids 7 and 9 move
    // it to 8 and then 10.
    if (u.update_id + 1 > offset_.load()) offset_ = u.update_id + 1;
  }
}

// Runs on the polling thread until a stop. Failed polls wait and try again with the same offset,
// so no update is passed over.
void ControlServer::poll_loop() {
  logging::set_thread_name("TelegramControl");
  if (!settings_.chat_id.empty()) send_reply(settings_.chat_id, "Vell bot boshqaruvi yoqildi. /help — buyruqlar.", true);
  const std::string url = telegram::method_url(base_, settings_.bot_token, "getUpdates");
  // Fractions are cut and negative values become 0, so 25.9 asks for a 25 second poll.
  const int poll_s = std::max(0, static_cast<int>(settings_.poll_timeout));
  int64_t confirmed = offset_.load();
  while (!stopping()) {
    const int64_t asking = offset_.load();
    // The client waits 10 seconds longer than the poll setting, so that an empty long poll can end
    // with the server's answer and not a client time-out.
    HttpResponse r = http_->get(url + "?" + telegram::get_updates_query(poll_s, asking),
                                settings_.poll_timeout + 10.0, [this] { return stopping(); });
    // Leaves before confirmed is raised, as an aborted request may not have reached the server.
    if (r.aborted) break;
    confirmed = asking;  // asking from this id on confirms every update below it
    if (!r.completed) {
      poll_fault(r.error_kind, r.error);
      // The result can be ignored: the loop condition checks for a stop straight after the pause.
      pause(settings_.error_pause);
      continue;
    }
    telegram::UpdatesAnswer answer = telegram::parse_updates(r.status, r.body, r.content_type);
    if (!answer.ok) {
      poll_fault(answer.fault_kind, answer.fault);
      double wait = settings_.error_pause;
      // The API's wait is capped first, then raised to at least the normal pause. With a pause of
      // 5 and a cap of 60, a request for 120 waits 60 and one for 2 waits 5.
      if (answer.retry_after) wait = std::max(wait, std::min(settings_.retry_after_cap_s, *answer.retry_after));
      pause(wait);
      continue;
    }
    poll_faults_.clear();
    if (answer.skipped && content_faults_.first(answer.skip_fault))
      telegram_control_log.debug("Telegram control poll xatosi: %s", answer.skip_fault);
    handle_updates(answer.updates);
  }
  // Confirm what was handled since the last poll, so a finished /stop is not handled again
  // when the next run starts.
  if (offset_.load() > confirmed) {
    // Uses timeout 0 so the server answers at once, and no cancel check because a stop is usually
    // already requested here. If /stop had id 41, this asks from 42; the answer is not read.
    http_->get(url + "?" + telegram::get_updates_query(0, offset_.load()), CONFIRM_TIMEOUT_S);
  }
}

}  // namespace sarvik
