// The Bot API as plain values: addresses, bodies, the getUpdates answer (good and broken) and
// the verdict on a sendMessage answer.
#include "reporting/telegram_api.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace sarvik::telegram {
namespace {

TEST(TelegramApiBase, Cases) {
  struct Case {
    std::string in;
    std::string base;  // empty: refused
  };
  const Case cases[] = {
      {"", "https://api.telegram.org"},
      {"  https://api.telegram.org/  ", "https://api.telegram.org"},
      {"HTTPS://proxy.example:8443/tg//", "HTTPS://proxy.example:8443/tg"},
      {"http://127.0.0.1:8081", "http://127.0.0.1:8081"},
      {"http://localhost:9000/", "http://localhost:9000"},
      {"http://[::1]:9000", "http://[::1]:9000"},
      {"http://api.telegram.org", ""},    // the token would travel in the clear
      {"http://127.evil.com", ""},        // not a loopback address
      {"ftp://127.0.0.1", ""},
      {"api.telegram.org", ""},
      {"https://user@host", ""},
      {"https://host/a b", ""},
      {"https://host/?x=1", ""},
      {"https://", ""},
  };
  for (const auto& c : cases) {
    ApiBase b = check_api_base(c.in);
    EXPECT_EQ(b.base, c.base) << c.in;
    // The two fields must agree: an accepted row has a base and no error, a refused row has an
    // error and no base.
    EXPECT_EQ(b.error.empty(), !c.base.empty()) << c.in;
  }
}

// Colon, dot, dash and underscore pass through a token unchanged, while characters with a meaning
// in a URL are percent-encoded, so the token stays one path segment.
TEST(TelegramApiUrl, TokenCannotChangeThePath) {
  EXPECT_EQ(method_url("https://api.telegram.org", "123456:AAF-x_y.z", "sendMessage"),
            "https://api.telegram.org/bot123456:AAF-x_y.z/sendMessage");
  // Left raw, the slashes would add path segments, '?' would begin a query and '#' a fragment, and
  // the method name would no longer be reached.
  EXPECT_EQ(method_url("http://127.0.0.1:1", "1:a/../b?c#d e", "getUpdates"),
            "http://127.0.0.1:1/bot1:a%2F..%2Fb%3Fc%23d%20e/getUpdates");
}

TEST(TelegramApiBodies, JsonFormAndQuery) {
  // Parsing the body back compares values, so the test does not depend on how the serializer
  // escapes the quotes, the newline or the emoji.
  nlohmann::json j = nlohmann::json::parse(send_message_json("-100123", "Salom \"dunyo\"\n🤖"));
  // The id must stay a JSON string although it looks like a number; a JSON number would not
  // compare equal here.
  EXPECT_EQ(j["chat_id"], "-100123");
  EXPECT_EQ(j["text"], "Salom \"dunyo\"\n🤖");
  EXPECT_EQ(j["disable_web_page_preview"], true);
  // Broken UTF-8 still gives a valid body.
  EXPECT_TRUE(nlohmann::json::accept(send_message_json("1", std::string("a\xff\xfe b"))));
  // A space becomes %20, not '+', and "ö" becomes its two UTF-8 bytes, %C3%B6.
  EXPECT_EQ(send_message_form("55", "a b&c=d/ö"), "chat_id=55&text=a%20b%26c%3Dd%2F%C3%B6&disable_web_page_preview=true");
  // The timeout comes first and the offset second. The last parameter is the JSON array
  // ["message"], percent-encoded.
  EXPECT_EQ(get_updates_query(25, 10), "timeout=25&offset=10&allowed_updates=%5B%22message%22%5D");
}

// Each "ö" takes two bytes, so the input is 5000 characters in 10000 bytes. The limit counts
// characters, hence MAX_MESSAGE_CHARS * 2 bytes in the result; a limit counted in bytes would give
// half of that.
TEST(TelegramApiBodies, LongMessagesAreClippedOnACharacter) {
  std::string long_text;
  for (int i = 0; i < 5000; ++i) long_text += "ö";
  std::string clipped = clip_message(long_text);
  EXPECT_EQ(clipped.size(), MAX_MESSAGE_CHARS * 2);
  EXPECT_EQ(clip_message("short"), "short");
}

// Both entry points, one for raw JSON text and one for a Value, give the id as trimmed text or
// nothing. A whole-valued double loses its fraction (123.0 gives "123"), and 123.5 is refused,
// since rounding it would name another chat.
TEST(TelegramApiChatId, NumbersAndTexts) {
  EXPECT_EQ(chat_id_from_json_text("123"), "123");
  EXPECT_EQ(chat_id_from_json_text("-1001234567890"), "-1001234567890");
  EXPECT_EQ(chat_id_from_json_text("\" 123 \""), "123");
  EXPECT_EQ(chat_id_from_json_text("\"@my_channel\""), "@my_channel");
  EXPECT_EQ(chat_id_from_json_text("123.0"), "123");
  EXPECT_EQ(chat_id_from_json_text("123.5"), std::nullopt);
  EXPECT_EQ(chat_id_from_json_text("\"\""), std::nullopt);
  EXPECT_EQ(chat_id_from_json_text("null"), std::nullopt);
  EXPECT_EQ(chat_id_from_json_text("{}"), std::nullopt);
  EXPECT_EQ(chat_id_from_json_text("true"), std::nullopt);
  // This is 2^64 - 1, beyond the signed 64-bit range; it must be refused, not wrapped to -1.
  EXPECT_EQ(chat_id_from_json_text("18446744073709551615"), std::nullopt);
  EXPECT_EQ(chat_id_text(Value(123)), "123");
  EXPECT_EQ(chat_id_text(Value(" 77 ")), "77");
  EXPECT_EQ(chat_id_text(Value(77.0)), "77");
  EXPECT_EQ(chat_id_text(Value()), std::nullopt);
  EXPECT_EQ(chat_id_text(Value(true)), std::nullopt);
}

// A chat id may arrive as a number or as a string, and both end up as text. The photo entry stays
// in the list without text, so its update_id is still there for moving the offset.
TEST(TelegramApiUpdates, ThreeTextMessages) {
  const std::string body = R"({"ok":true,"result":[
    {"update_id":7,"message":{"message_id":1,"chat":{"id":123,"type":"private"},"text":"/status"}},
    {"update_id":8,"message":{"chat":{"id":"-100555"},"text":"salom"}},
    {"update_id":9,"message":{"chat":{"id":123},"photo":[{"file_id":"x"}]}}]})";
  UpdatesAnswer a = parse_updates(200, body, "application/json");
  ASSERT_TRUE(a.ok) << a.fault;
  ASSERT_EQ(a.updates.size(), 3u);
  EXPECT_EQ(a.updates[0].update_id, 7);
  EXPECT_EQ(a.updates[0].chat_id, "123");
  EXPECT_EQ(a.updates[0].text, "/status");
  EXPECT_EQ(a.updates[1].chat_id, "-100555");
  EXPECT_EQ(a.updates[2].text, std::nullopt);  // a photo has no text
  EXPECT_TRUE(a.updates[2].has_message);
  EXPECT_EQ(a.skipped, 0);
}

// Damage has two grades. Without an integer update_id an entry is left out and counted in skipped;
// with one it is kept and its unusable parts stay unset. The ten entries thus split into four
// skipped and six kept.
TEST(TelegramApiUpdates, EntriesMissingFields) {
  const std::string body = R"({"ok":true,"result":[
    {"message":{"chat":{"id":1},"text":"/stop"}},
    {"update_id":"11","message":{"chat":{"id":1},"text":"/stop"}},
    {"update_id":12},
    {"update_id":13,"edited_message":{"chat":{"id":1},"text":"/stop"}},
    {"update_id":14,"message":{"text":"/stop"}},
    {"update_id":15,"message":{"chat":{},"text":"/stop"}},
    {"update_id":16,"message":{"chat":{"id":1},"text":42}},
    {"update_id":17,"message":"text"},
    3, null]})";
  UpdatesAnswer a = parse_updates(200, body, "application/json");
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.skipped, 4);  // no id, id as text, a bare number, null
  EXPECT_FALSE(a.skip_fault.empty());
  ASSERT_EQ(a.updates.size(), 6u);
  // Indexes count kept entries, so [0] is update 12 and [5] is update 17, whose message is a bare
  // string.
  EXPECT_FALSE(a.updates[0].has_message);  // 12: nothing in it
  EXPECT_FALSE(a.updates[1].has_message);  // 13: an edit is not a message
  EXPECT_EQ(a.updates[2].chat_id, std::nullopt);
  EXPECT_EQ(a.updates[2].text, "/stop");
  EXPECT_EQ(a.updates[3].chat_id, std::nullopt);
  // The number 42 is not converted to the text "42".
  EXPECT_EQ(a.updates[4].text, std::nullopt);
  EXPECT_FALSE(a.updates[5].has_message);
}

TEST(TelegramApiUpdates, BrokenAnswersAreFaultsWithAStableKind) {
  struct Case {
    long status;
    std::string body;
    std::string type;
    std::string kind;
  };
  // The HTTP status is judged before the body: the 401 row holds ok=false yet its kind is "HTTP
  // 401". A missing ok and the string "yes" both count as ok=false, so the field must be the
  // boolean true.
  const Case cases[] = {
      {200, "{\"ok\":true,\"result\":[", "application/json", "javob JSON emas"},
      {200, "<html><body>Bad gateway</body></html>", "text/html", "javob JSON emas"},
      {200, "\x89PNG\r\n\x1a\n", "image/png", "javob JSON emas"},
      {200, "", "", "javob JSON emas"},
      {200, "[1,2,3]", "application/json", "javob JSON obyekt emas"},
      {200, "{\"ok\":false,\"description\":\"Conflict\"}", "application/json", "ok=false"},
      {200, "{\"result\":[]}", "application/json", "ok=false"},
      {200, "{\"ok\":\"yes\",\"result\":[]}", "application/json", "ok=false"},
      {200, "{\"ok\":true,\"result\":{}}", "application/json", "result ro'yxat emas"},
      {200, "{\"ok\":true}", "application/json", "result ro'yxat emas"},
      {502, "<html>Bad Gateway</html>", "text/html", "HTTP 502"},
      {401, "{\"ok\":false,\"error_code\":401,\"description\":\"Unauthorized\"}", "application/json", "HTTP 401"},
  };
  for (const auto& c : cases) {
    UpdatesAnswer a = parse_updates(c.status, c.body, c.type);
    EXPECT_FALSE(a.ok) << c.body;
    EXPECT_TRUE(a.updates.empty()) << c.body;
    EXPECT_EQ(a.fault_kind, c.kind) << c.body;
    EXPECT_FALSE(a.fault.empty()) << c.body;
  }
  // The kind stays plain "HTTP 502", while the fault adds detail: the description if the body has
  // one, otherwise the content type.
  EXPECT_EQ(parse_updates(502, "<html>x</html>", "text/html").fault, "HTTP 502 (text/html)");
  EXPECT_EQ(parse_updates(401, R"({"ok":false,"description":"Unauthorized"})", "application/json").fault,
            "HTTP 401: Unauthorized");
}

// The body decides, not its label. An entry with nothing but an update_id is still returned.
TEST(TelegramApiUpdates, AJsonAnswerUnderAnotherContentTypeIsRead) {
  UpdatesAnswer a = parse_updates(200, R"({"ok":true,"result":[{"update_id":1}]})", "text/plain");
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.updates.size(), 1u);
}

TEST(TelegramApiUpdates, RateLimitCarriesRetryAfter) {
  // Although the status already makes this a failure, the body is still read for
  // parameters.retry_after.
  UpdatesAnswer a = parse_updates(
      429, R"({"ok":false,"error_code":429,"description":"Too Many Requests: retry after 7","parameters":{"retry_after":7}})",
      "application/json");
  EXPECT_EQ(a.fault_kind, "HTTP 429");
  EXPECT_EQ(a.retry_after, 7.0);
}

TEST(TelegramApiUpdates, ControlBytesAndHugeTextsSurviveParsing) {
  std::string text(10000, 'x');
  text = "/stop" + text;
  // The explicit length 7 keeps the NUL inside the second text; dump then writes the control bytes
  // as JSON escapes.
  nlohmann::json body = {{"ok", true},
                         {"result", {{{"update_id", 1}, {"message", {{"chat", {{"id", 5}}}, {"text", text}}}},
                                     {{"update_id", 2}, {"message", {{"chat", {{"id", 5}}}, {"text", std::string("/st\0op\x01", 7)}}}}}}};
  UpdatesAnswer a = parse_updates(200, body.dump(), "application/json");
  ASSERT_TRUE(a.ok);
  ASSERT_EQ(a.updates.size(), 2u);
  // 5 characters of "/stop" plus 10000: parsing neither clips a long text nor cuts one at a NUL.
  EXPECT_EQ(a.updates[0].text->size(), 10005u);
  EXPECT_EQ(a.updates[1].text->size(), 7u);
}

TEST(TelegramApiSend, Verdicts) {
  struct Case {
    bool completed;
    long status;
    std::string body;
    // The wait given by the response header. The one in the body wins (3.0 over 9.0), and the
    // header serves when the body has none.
    std::optional<double> header;
    SendVerdict verdict;
    std::optional<double> retry_after;
    std::string kind;
  };
  const Case cases[] = {
      {true, 200, R"({"ok":true})", {}, SendVerdict::delivered, {}, ""},
      {true, 200, "<html>portal</html>", {}, SendVerdict::delivered, {}, ""},  // the body is not read
      {true, 429, R"({"ok":false,"parameters":{"retry_after":3}})", 9.0, SendVerdict::retry, 3.0, "HTTP 429"},
      {true, 429, "Too many", 9.0, SendVerdict::retry, 9.0, "HTTP 429"},
      {true, 429, "{}", {}, SendVerdict::retry, {}, "HTTP 429"},
      {true, 500, "oops", {}, SendVerdict::retry, {}, "HTTP 500"},
      {true, 502, "<html>Bad Gateway</html>", {}, SendVerdict::retry, {}, "HTTP 502"},
      {true, 408, "", {}, SendVerdict::retry, {}, "HTTP 408"},
      {true, 400, R"({"ok":false,"description":"Bad Request: chat not found"})", {}, SendVerdict::drop, {}, "HTTP 400"},
      {true, 401, R"({"ok":false,"description":"Unauthorized"})", {}, SendVerdict::drop, {}, "HTTP 401"},
      {true, 404, "", {}, SendVerdict::drop, {}, "HTTP 404"},
      {true, 302, "", {}, SendVerdict::drop, {}, "HTTP 302"},
      {false, 0, "", {}, SendVerdict::retry, {}, "Couldn't connect to server"},
  };
  for (const auto& c : cases) {
    // The last two arguments are a detailed transport error and its stable kind. They go into
    // every row, so the rows with a completed request also prove that the HTTP status takes
    // precedence over them.
    SendOutcome o = judge_send(c.completed, c.status, c.body, c.header, "Couldn't connect to server: detail",
                               "Couldn't connect to server");
    EXPECT_EQ(o.verdict, c.verdict) << c.status << " " << c.body;
    EXPECT_EQ(o.retry_after, c.retry_after) << c.status << " " << c.body;
    EXPECT_EQ(o.error_kind, c.kind) << c.status << " " << c.body;
  }
  EXPECT_EQ(judge_send(true, 400, R"({"description":"Bad Request: chat not found"})", {}, "", "").error,
            "HTTP 400: Bad Request: chat not found");
}

TEST(TelegramApiPrintable, ControlBytesAndLength) {
  EXPECT_EQ(printable(std::string("a\0b\x01\x7f\n", 6)), "a?b???");
  EXPECT_EQ(printable(std::string(100, 'x'), 10), "xxxxxxxxxx...");
  // The limit counts characters, not bytes: two "ö" remain, which is four bytes, and the dots come
  // on top of the limit.
  EXPECT_EQ(printable("öööö", 2), "öö...");
  EXPECT_EQ(printable("-100123"), "-100123");
}

}  // namespace
}  // namespace sarvik::telegram
