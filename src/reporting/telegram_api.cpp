/*
 * Builds the addresses, queries and bodies sent to the Telegram Bot API, and turns configuration
 * values and HTTP answers into plain results. Settings pass through the configured_* functions,
 * and check_api_base then accepts or refuses the base that method_url extends. Answers go through
 * parse_updates or judge_send, which report problems in their result fields and parse JSON with
 * exceptions switched off. The functions keep no state between calls. Chat ids from JSON and from
 * configuration are reduced to the same text form, so callers can compare them as strings.
 */
#include "reporting/telegram_api.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#include <nlohmann/json.hpp>

#include "app/text_util.h"

namespace sarvik::telegram {

namespace {

using nlohmann::json;

// An unset variable and a blank one both give an empty string, so callers need a single test.
std::string env_text(const char* name) {
  const char* v = std::getenv(name);
  return v ? trim(v) : std::string();
}

// UTF-8 continuation bytes have the form 10xxxxxx. Counting the other bytes counts characters: "é"
// is C3 A9, where C3 counts and A9 does not.
bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Works byte by byte, so a multi-byte character becomes several escapes. The unsigned loop
// variable keeps c >> 4 within 0..15; '/' is 0x2F and becomes "%2F".
std::string percent_encode(const std::string& text, bool (*keep)(unsigned char)) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (keep(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

bool alnum(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// '%' is not in this set, so an escape already present in a token is encoded again: "a%2F" becomes
// "a%252F".
bool token_char(unsigned char c) { return alnum(c) || c == ':' || c == '-' || c == '_' || c == '.'; }
bool unreserved(unsigned char c) { return alnum(c) || c == '-' || c == '_' || c == '.' || c == '~'; }

// Expects the host without its port, and an IPv6 host with its brackets, as check_api_base cuts
// it. A name such as "127.example" fails on its first letter.
bool is_loopback_host(const std::string& host) {
  const std::string h = to_lower(host);
  if (h == "localhost" || h == "[::1]") return true;
  // 127.0.0.0/8 written as four numbers.
  if (h.rfind("127.", 0) != 0) return false;
  int dots = 0;
  for (char c : h) {
    if (c == '.') ++dots;
    else if (c < '0' || c > '9') return false;
  }
  // The short form "127.1" has one dot and is refused.
  return dots == 3;
}

// Gives one decimal spelling per id: 42, 42.0 and " 42 " all become "42". Other JSON types,
// fractions and blank texts give no id.
std::optional<std::string> chat_id_of(const json& v) {
  // (nlohmann counts unsigned numbers as integers too: look at them first.)
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    // A larger value does not fit the signed 64-bit range that the rest of the code uses for ids.
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return std::to_string(u);
  }
  if (v.is_number_integer()) return std::to_string(v.get<int64_t>());
  if (v.is_number_float()) {
    double d = v.get<double>();
    // Above 2^53 a double cannot hold every whole number, so the digits could belong to another
    // id. The limit also keeps the cast to int64_t in range.
    if (!std::isfinite(d) || d != std::floor(d) || std::fabs(d) > 9007199254740992.0) return std::nullopt;
    return std::to_string(static_cast<int64_t>(d));
  }
  if (v.is_string()) {
    std::string t = trim(v.get<std::string>());
    if (t.empty()) return std::nullopt;
    return t;
  }
  return std::nullopt;
}

// Accepts any JSON value, including the null that callers pass for an unparseable body, and then
// returns an empty text.
std::string description_of(const json& j) {
  if (j.is_object()) {
    auto it = j.find("description");
    if (it != j.end() && it->is_string()) return printable(it->get<std::string>(), 120);
  }
  return "";
}

// Reads parameters.retry_after in seconds. A missing, non-numeric or negative value gives nothing,
// which lets judge_send fall back to the header value.
std::optional<double> retry_after_of(const json& j) {
  if (!j.is_object()) return std::nullopt;
  auto p = j.find("parameters");
  if (p == j.end() || !p->is_object()) return std::nullopt;
  auto r = p->find("retry_after");
  if (r == p->end() || !r->is_number()) return std::nullopt;
  double s = r->get<double>();
  if (!std::isfinite(s) || s < 0) return std::nullopt;
  return s;
}

// "HTTP 502 (text/html)" or "HTTP 401: Unauthorized".
std::string http_fault(long status, const json& parsed, const std::string& content_type) {
  std::string out = "HTTP " + std::to_string(status);
  std::string description = description_of(parsed);
  if (!description.empty()) return out + ": " + description;
  if (!content_type.empty()) out += " (" + printable(content_type, 40) + ")";
  return out;
}

}  // namespace

// Exactly one of the two result fields is filled: the base when it is usable, otherwise the error.
// A blank input takes the default base before the checks run.
ApiBase check_api_base(const std::string& text) {
  std::string base = trim(text);
  if (base.empty()) base = DEFAULT_API_BASE;
  for (unsigned char c : base) {
    // method_url appends a path to the base, so a '?' or '#' here would turn that path into a
    // query or fragment.
    if (c <= ' ' || c == 0x7f || c == '?' || c == '#')
      return {"", "telegram.api_base manzilida ruxsat etilmagan belgi bor"};
  }
  while (!base.empty() && base.back() == '/') base.pop_back();
  // The lower-case copy serves only the scheme test; the base is returned in the case it was
  // written, since paths may be case-sensitive.
  const std::string lower = to_lower(base);
  std::string rest;
  bool https = false;
  if (lower.rfind("https://", 0) == 0) {
    https = true;
    rest = base.substr(8);
  } else if (lower.rfind("http://", 0) == 0) {
    rest = base.substr(7);
  } else {
    return {"", "telegram.api_base http:// yoki https:// bilan boshlanishi kerak"};
  }
  std::string authority = rest.substr(0, rest.find('/'));
  if (authority.empty() || authority.find('@') != std::string::npos)
    return {"", "telegram.api_base manzilida xost yo'q yoki noto'g'ri"};
  std::string host;
  // An IPv6 address contains colons itself, so the port is cut after the bracket: "[::1]:8081"
  // gives "[::1]".
  if (authority[0] == '[') {
    size_t close = authority.find(']');
    if (close == std::string::npos) return {"", "telegram.api_base manzilida xost noto'g'ri"};
    host = authority.substr(0, close + 1);
  } else {
    host = authority.substr(0, authority.find(':'));
  }
  // The host is judged only for plain http; any https host passes this step.
  if (!https && !is_loopback_host(host))
    return {"", "telegram.api_base: token ochiq http orqali faqat shu kompyuterga (127.0.0.1/localhost) yuboriladi — https:// ishlating"};
  return {base, ""};
}

std::string token_in_path(const std::string& token) { return percent_encode(token, token_char); }

// Adds its own slashes, so base must not end with one. Base B, token "12:ab" and method
// "getUpdates" give "B/bot12:ab/getUpdates".
std::string method_url(const std::string& base, const std::string& token, const std::string& method) {
  return base + "/bot" + token_in_path(token) + "/" + method;
}

// Escapes '&', '=' and '+', so message text cannot end its field or start another. A space becomes
// "%20".
std::string form_escape(const std::string& text) { return percent_encode(text, unreserved); }

std::string clip_message(const std::string& text) {
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (is_continuation(static_cast<unsigned char>(text[i]))) continue;
    // Position i is the first byte of the character that exceeds the limit, so the cut leaves the
    // preceding sequence whole.
    if (++chars > MAX_MESSAGE_CHARS) return text.substr(0, i);
  }
  return text;
}

// The text is clipped before it is serialised, so the limit applies to message characters and not
// to JSON escapes.
std::string send_message_json(const std::string& chat_id, const std::string& text) {
  json body = {{"chat_id", chat_id},
               {"text", clip_message(text)},
               {"disable_web_page_preview", true}};
  // Broken UTF-8 in a message must not make the whole send fail.
  return body.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string send_message_form(const std::string& chat_id, const std::string& text) {
  return "chat_id=" + form_escape(chat_id) + "&text=" + form_escape(clip_message(text)) +
         "&disable_web_page_preview=true";
}

// Returns the query without the leading '?'. Timeout 25 and offset 8 give
// "timeout=25&offset=8&allowed_updates=%5B%22message%22%5D".
std::string get_updates_query(int timeout_s, int64_t offset) {
  return "timeout=" + std::to_string(timeout_s) + "&offset=" + std::to_string(offset) +
         "&allowed_updates=" + form_escape("[\"message\"]");
}

// The environment is consulted only when the configured value is absent, null or blank after
// trimming.
std::string configured_token(const Value& config) {
  std::string token;
  if (const Value* v = config.find_path("telegram.bot_token"); v && !v->is_null())
    token = trim(v->is_string() ? v->as_string() : v->to_display());
  if (token.empty()) token = env_text("TELEGRAM_BOT_TOKEN");
  return token;
}

std::string configured_chat_id(const Value& config) {
  std::string chat;
  // A value that chat_id_text refuses, such as 1.5, counts as not set and leads to the environment
  // variable.
  if (const Value* v = config.find_path("telegram.chat_id")) chat = chat_id_text(*v).value_or("");
  if (chat.empty()) chat = env_text("TELEGRAM_CHAT_ID");
  return chat;
}

// The result is unchecked; check_api_base must judge it and replaces an empty one with the
// default.
std::string configured_api_base(const Value& config) {
  const Value* v = config.find_path("telegram.api_base");
  return v && v->is_string() ? trim(v->as_string()) : std::string();
}

std::optional<std::string> chat_id_from_json_text(const std::string& json_value) {
  json v = json::parse(json_value, nullptr, false);
  if (v.is_discarded()) return std::nullopt;
  return chat_id_of(v);
}

// Must follow the same rules as chat_id_of: is_authorized compares configured ids with ids from
// updates as text, and a difference in spelling would refuse an allowed chat.
std::optional<std::string> chat_id_text(const Value& value) {
  if (value.is_int()) return std::to_string(value.as_int());
  if (value.is_float()) {
    double d = value.as_double();
    if (!std::isfinite(d) || d != std::floor(d) || std::fabs(d) > 9007199254740992.0) return std::nullopt;
    return std::to_string(static_cast<int64_t>(d));
  }
  if (value.is_string()) {
    std::string t = trim(value.as_string());
    if (t.empty()) return std::nullopt;
    return t;
  }
  return std::nullopt;
}

// Checks run from the outside in: status, JSON syntax, the ok flag, then the result array. A
// failure in these ends the parse with a fault, whereas one bad entry is merely skipped.
UpdatesAnswer parse_updates(long http_status, const std::string& body, const std::string& content_type) {
  UpdatesAnswer out;
  json j = json::parse(body, nullptr, false);
  if (http_status != 200) {
    // An error answer may be an HTML page, so unparseable JSON is no separate fault here; the
    // status and content type describe it.
    out.fault = http_fault(http_status, j.is_discarded() ? json() : j, content_type);
    // The kind leaves out the API's description, so faults with the same status can be grouped
    // even if their wording differs.
    out.fault_kind = "HTTP " + std::to_string(http_status);
    if (!j.is_discarded()) out.retry_after = retry_after_of(j);
    return out;
  }
  if (j.is_discarded()) {
    out.fault = "javob JSON emas" + (content_type.empty() ? std::string() : " (" + printable(content_type, 40) + ")");
    out.fault_kind = "javob JSON emas";
    return out;
  }
  if (!j.is_object()) {
    out.fault = out.fault_kind = "javob JSON obyekt emas";
    return out;
  }
  auto ok = j.find("ok");
  if (ok == j.end() || !ok->is_boolean() || !ok->get<bool>()) {
    std::string description = description_of(j);
    out.fault = "ok=false" + (description.empty() ? std::string() : ": " + description);
    out.fault_kind = "ok=false";
    out.retry_after = retry_after_of(j);
    return out;
  }
  auto result = j.find("result");
  if (result == j.end() || !result->is_array()) {
    out.fault = out.fault_kind = "result ro'yxat emas";
    return out;
  }
  out.ok = true;
  for (const json& entry : *result) {
    auto id = entry.is_object() ? entry.find("update_id") : entry.end();
    // The object test comes first, so the id iterator is examined only for objects. Ids above the
    // int64_t maximum are dropped before the conversion below.
    if (!entry.is_object() || id == entry.end() || !(id->is_number_integer() || id->is_number_unsigned()) ||
        (id->is_number_unsigned() && id->get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))) {
      ++out.skipped;
      out.skip_fault = "update_id yo'q yoki butun son emas";
      continue;
    }
    // An entry without a usable message is still returned, because the caller needs its id to move
    // the offset past it.
    Update u;
    u.update_id = id->get<int64_t>();
    auto message = entry.find("message");
    if (message != entry.end() && message->is_object()) {
      u.has_message = true;
      auto chat = message->find("chat");
      if (chat != message->end() && chat->is_object()) {
        auto chat_id = chat->find("id");
        if (chat_id != chat->end()) u.chat_id = chat_id_of(*chat_id);
      }
      auto text = message->find("text");
      if (text != message->end() && text->is_string()) u.text = text->get<std::string>();
    }
    out.updates.push_back(std::move(u));
  }
  return out;
}

// A missing answer is judged first, since status and body mean nothing then. Success is decided by
// the 2xx status alone, without reading the body.
SendOutcome judge_send(bool completed, long http_status, const std::string& body,
                       std::optional<double> header_retry_after, const std::string& transport_error,
                       const std::string& transport_kind) {
  SendOutcome out;
  if (!completed) {
    out.verdict = SendVerdict::retry;
    out.error = transport_error;
    // Without a separate kind the full error text takes its place, so error_kind is empty only if
    // both are.
    out.error_kind = transport_kind.empty() ? transport_error : transport_kind;
    return out;
  }
  if (http_status >= 200 && http_status < 300) {
    out.verdict = SendVerdict::delivered;
    return out;
  }
  json j = json::parse(body, nullptr, false);
  // Replaces the discarded value with null, so the helpers below see an ordinary non-object.
  if (j.is_discarded()) j = json();
  out.error = http_fault(http_status, j, "");
  out.error_kind = "HTTP " + std::to_string(http_status);
  if (http_status == 429) {
    out.verdict = SendVerdict::retry;
    out.retry_after = retry_after_of(j);
    // The wait given in the body takes precedence; the header counts only when the body has none.
    if (!out.retry_after) out.retry_after = header_retry_after;
  } else if (http_status >= 500 || http_status == 408) {
    // Server errors and a request time-out may pass on a later attempt, so the message is kept for
    // retry.
    out.verdict = SendVerdict::retry;
    out.retry_after = header_retry_after;
  } else {
    // A rejected token, an unknown chat or a refused message stays refused.
    out.verdict = SendVerdict::drop;
  }
  return out;
}

// The limit counts UTF-8 characters, and the dots come on top of it: "abcd" with limit 3 gives
// "abc...", while "abc" stays unchanged.
std::string printable(const std::string& text, size_t limit) {
  std::string out;
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (!is_continuation(c)) {
      if (chars == limit) return out + "...";
      ++chars;
    }
    out += (c < 0x20 || c == 0x7f) ? '?' : static_cast<char>(c);
  }
  return out;
}

}  // namespace sarvik::telegram
