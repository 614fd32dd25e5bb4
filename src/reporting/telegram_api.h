// The Telegram Bot API as plain values: addresses, request bodies, the getUpdates answer and
// the verdict on a sendMessage answer. No network here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/value.h"

namespace sarvik::telegram {

inline constexpr const char* DEFAULT_API_BASE = "https://api.telegram.org";
// Telegram refuses longer messages.
inline constexpr size_t MAX_MESSAGE_CHARS = 4096;

// `telegram.api_base` checked: the base without a trailing slash, or why it cannot be used.
// Plain http is accepted only for this machine (the token would travel in the clear).
struct ApiBase {
  std::string base;
  std::string error;
};
ApiBase check_api_base(const std::string& text);

// The token as it stands in an address: characters other than letters, digits, ':', '-', '_'
// and '.' percent-encoded, so no token can change the path it is part of.
std::string token_in_path(const std::string& token);
// "{base}/bot{token}/{method}".
std::string method_url(const std::string& base, const std::string& token, const std::string& method);

// application/x-www-form-urlencoded escaping.
std::string form_escape(const std::string& text);

// The text cut to MAX_MESSAGE_CHARS characters (never inside a UTF-8 sequence).
std::string clip_message(const std::string& text);

// sendMessage bodies: JSON (notifications) and form-encoded (control replies).
std::string send_message_json(const std::string& chat_id, const std::string& text);
std::string send_message_form(const std::string& chat_id, const std::string& text);
// getUpdates query: timeout, offset and allowed_updates=["message"].
std::string get_updates_query(int timeout_s, int64_t offset);

// The bot token: `telegram.bot_token` (trimmed), else TELEGRAM_BOT_TOKEN; empty when neither.
std::string configured_token(const Value& config);
// The chat id: `telegram.chat_id` (a number or a text), else TELEGRAM_CHAT_ID.
std::string configured_chat_id(const Value& config);
// `telegram.api_base` as written (trimmed); empty when not set (the public API).
std::string configured_api_base(const Value& config);

// A chat id as text: a whole JSON number or a non-empty text (trimmed); absent otherwise.
std::optional<std::string> chat_id_from_json_text(const std::string& json_value);
// The same for configuration values (numbers or texts).
std::optional<std::string> chat_id_text(const Value& value);

struct Update {
  int64_t update_id = 0;
  bool has_message = false;
  std::optional<std::string> chat_id;
  std::optional<std::string> text;
};

// The getUpdates answer. `fault` names what was wrong with it as a whole (the answer is then
// unusable); `skipped`/`skip_fault` count entries that were dropped for lacking an update id.
struct UpdatesAnswer {
  bool ok = false;
  std::vector<Update> updates;
  std::string fault;
  std::string fault_kind;  // the fault without details that change from answer to answer
  std::optional<double> retry_after;
  int skipped = 0;
  std::string skip_fault;
};
UpdatesAnswer parse_updates(long http_status, const std::string& body, const std::string& content_type);

// What to do with a message after one sendMessage attempt.
enum class SendVerdict { delivered, retry, drop };
struct SendOutcome {
  SendVerdict verdict = SendVerdict::retry;
  std::optional<double> retry_after;  // asked for by the API (429)
  std::string error;                  // for the log when not delivered
  std::string error_kind;             // the same without changing details
};
// `completed` false means no HTTP answer (network error, time-out); `transport_error` says why
// and `transport_kind` names its kind.
SendOutcome judge_send(bool completed, long http_status, const std::string& body,
                       std::optional<double> header_retry_after, const std::string& transport_error,
                       const std::string& transport_kind);

// An outside text made fit for one log line: control bytes shown as '?', at most `limit`
// characters (then "...").
std::string printable(const std::string& text, size_t limit = 64);

}  // namespace sarvik::telegram
