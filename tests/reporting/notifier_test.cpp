// TelegramNotifier against a fake Bot API on loopback: filtering and the minimum interval, the
// wire format, and a sender that never holds the caller up while the API is slow, down or
// rate-limiting, yet gives the final forced message its time-out.
#include "reporting/notifier.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "app/yaml_io.h"
#include "support/log_capture.h"
#include "support/fake_telegram_api.h"
#include "support/wait_until.h"

namespace sarvik {
namespace {
using testing::FakeTelegramApi;
using testing::wait_until;
using testing::LogCapture;
using Clock = std::chrono::steady_clock;

// The fake API is built with this same string, so the request path has to carry it unchanged. The
// word Secret inside it lets TokenNeverReachesTheLog notice a partly printed token as well.
const std::string TOKEN = "123456:AAH-notifier_Secret.token";

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// A clock that tests move by hand with *clock.t += seconds. The returned function copies the
// shared pointer rather than this object, so the notifier's copy sees each change and stays valid
// on its own. It drives only the interval check here; waits and elapsed-time checks still use real
// time.
struct FakeClock {
  std::shared_ptr<double> t = std::make_shared<double>(100.0);
  std::function<double()> fn() const {
    auto p = t;
    return [p] { return *p; };
  }
};

// The retry pauses are cut to 0.2 s and 0.5 s so that tests with failed attempts end within their
// waits. min_interval keeps its default, so a test that sends several unforced messages in a row
// has to set it to 0 or move a fake clock. The timeout also bounds flush(), as the flush tests
// measure.
NotifierSettings settings_for(const FakeTelegramApi& api, double timeout = 8.0) {
  NotifierSettings s;
  s.enabled = true;
  s.bot_token = TOKEN;
  s.chat_id = "555";
  s.api_base = api.base();
  s.timeout = timeout;
  s.retry_first_s = 0.2;
  s.retry_max_s = 0.5;
  return s;
}

// Keeps the order of api.sent(), so one comparison checks the order, the number and the content of
// what was delivered.
std::vector<std::string> texts(const FakeTelegramApi& api) {
  std::vector<std::string> out;
  for (const auto& s : api.sent()) out.push_back(s.text);
  return out;
}

TEST(TelegramNotifier, MissingTokenOrChatLeavesItOffWithOneWarning) {
  FakeTelegramApi api(TOKEN);
  // A chat id made only of blanks counts as missing. The log capture is created anew for each
  // pair, so the single warning is counted per notifier, even though two sends follow it.
  for (auto [token, chat] : {std::pair<std::string, std::string>{TOKEN, "  "}, {"", "555"}}) {
    LogCapture logs;
    NotifierSettings s = settings_for(api);
    s.bot_token = token;
    s.chat_id = chat;
    TelegramNotifier n(s);
    EXPECT_FALSE(n.enabled());
    EXPECT_FALSE(n.send_message("🤖 Bot ishga tushdi (strategiya: mixed).", "start"));
    EXPECT_FALSE(n.send_message("🔴 Bot to'xtadi.", "stop", true));
    // With the notifier off nothing can be waiting, so flush() reports success.
    EXPECT_TRUE(n.flush());
    EXPECT_EQ(logs.count_prefix("Telegram bildirishnoma yoqilgan, lekin bot_token/chat_id to'ldirilmagan — "
                                "bildirishnoma o'chirilgan holda qoladi."),
              1);
  }
  // Sending happens in the background, so a stray request could arrive after the calls return. The
  // pause gives it time to show up before the count is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(api.requests(), 0);
}

// Default settings are not enabled, which is a choice and not a mistake: no log record at all,
// unlike the missing token case. Forcing a message does not switch the notifier on.
TEST(TelegramNotifier, NotAskedForStaysOffSilently) {
  LogCapture logs;
  TelegramNotifier n(NotifierSettings{});
  EXPECT_FALSE(n.enabled());
  EXPECT_FALSE(n.send_message("x", "start", true));
  EXPECT_EQ(logs.records().size(), 0u);
}

TEST(TelegramNotifier, UnsafeApiBaseLeavesItOff) {
  LogCapture logs;
  NotifierSettings s;
  s.enabled = true;
  s.bot_token = TOKEN;
  s.chat_id = "555";
  // Plain http to a remote host would put the token on the network unencrypted, as it is part of
  // the request path. Other tests here do send over http, but to a loopback address.
  s.api_base = "http://api.telegram.org";
  TelegramNotifier n(s);
  EXPECT_FALSE(n.enabled());
  EXPECT_TRUE(logs.has_prefix(logging::Level::WARNING, "Telegram bildirishnoma o'chirildi: "));
}

TEST(TelegramNotifier, WireFormat) {
  FakeTelegramApi api(TOKEN);
  TelegramNotifier n(settings_for(api));
  ASSERT_TRUE(n.send_message("🤖 Bot ishga tushdi (strategiya: mixed).", "start"));
  // A true result from send_message means only that the message was queued. The recorded request
  // can be read once the API has seen it.
  ASSERT_TRUE(api.wait_text("555", "Bot ishga tushdi", 5));
  auto sent = api.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].text, "🤖 Bot ishga tushdi (strategiya: mixed).");
  EXPECT_EQ(sent[0].content_type, "application/json");
  EXPECT_TRUE(sent[0].no_preview);
  EXPECT_EQ(api.paths(), std::vector<std::string>{"/bot" + TOKEN + "/sendMessage"});
}

TEST(TelegramNotifier, MinimumIntervalDropsUnforcedMessagesOnly) {
  FakeTelegramApi api(TOKEN);
  LogCapture logs;
  FakeClock clock;
  NotifierSettings s = settings_for(api);
  s.clock = clock.fn();
  TelegramNotifier n(s);
  EXPECT_TRUE(n.send_message("⚠️ birinchi", "error"));
  // Delivery is awaited before the clock moves, so this message belongs to fake time 100 whether
  // it is stamped when queued or when delivered.
  ASSERT_TRUE(api.wait_text("555", "birinchi", 5));
  *clock.t += 1.0;
  EXPECT_FALSE(n.send_message("⚠️ ikkinchi", "error"));
  *clock.t += 1.0;
  EXPECT_TRUE(n.send_message("🔴 Bot to'xtadi.", "stop", true));
  ASSERT_TRUE(api.wait_text("555", "to'xtadi", 5));
  *clock.t += 1.0;
  EXPECT_FALSE(n.send_message("⚠️ uchinchi", "error"));  // the forced send counts too
  *clock.t += 1.5;
  EXPECT_TRUE(n.send_message("⚠️ to'rtinchi", "error"));
  ASSERT_TRUE(api.wait_text("555", "to'rtinchi", 5));
  EXPECT_EQ(texts(api), (std::vector<std::string>{"⚠️ birinchi", "🔴 Bot to'xtadi.", "⚠️ to'rtinchi"}));
  EXPECT_TRUE(logs.has(logging::Level::DEBUG, "Telegram: min_interval sababli o'tkazib yuborildi (error)"));
}

TEST(TelegramNotifier, AMessageOnItsWayCountsForTheInterval) {
  FakeTelegramApi api(TOKEN);
  FakeClock clock;
  NotifierSettings s = settings_for(api);
  s.clock = clock.fn();
  // The answer is held back for half a second, so the second send runs while the first has no
  // result yet. Counting only finished deliveries would let a burst through.
  api.queue_send_answer({200, R"({"ok":true})", "application/json", 0.5});
  TelegramNotifier n(s);
  EXPECT_TRUE(n.send_message("bir", "error"));
  EXPECT_FALSE(n.send_message("ikki", "error"));  // the first is still being delivered
}

TEST(TelegramNotifier, EventSet) {
  FakeTelegramApi api(TOKEN);
  NotifierSettings s = settings_for(api);
  // Without an interval, the refusal of the start message can come only from the event filter.
  s.min_interval = 0;
  // A given list replaces the default events, so start is no longer let through. The stop message
  // is not listed either and passes because it is forced.
  s.events = std::vector<std::string>{"upgrade"};
  TelegramNotifier n(s);
  EXPECT_FALSE(n.send_message("🤖 start", "start"));
  EXPECT_TRUE(n.send_message("🏗 upgrade", "upgrade"));
  EXPECT_TRUE(n.send_message("🔴 stop", "stop", true));
  ASSERT_TRUE(api.wait_text("555", "stop", 5));
  EXPECT_EQ(texts(api), (std::vector<std::string>{"🏗 upgrade", "🔴 stop"}));
}

TEST(TelegramNotifier, SettingsFromConfiguration) {
  Value c = yaml::parse(
      "telegram: {enabled: true, bot_token: '  tok  ', chat_id: 12345, notify_events: [], min_interval: -3,"
      " api_base: 'http://127.0.0.1:9'}\n");
  NotifierSettings s = notifier_settings_from_config(c);
  EXPECT_TRUE(s.enabled);
  EXPECT_EQ(s.bot_token, "tok");
  EXPECT_EQ(s.chat_id, "12345");
  // An empty list reads as no choice made, so the default events apply below; it does not silence
  // every event.
  EXPECT_FALSE(s.events);
  EXPECT_EQ(s.api_base, "http://127.0.0.1:9");
  TelegramNotifier n(s);
  // The parsed -3 is raised to 0 by the notifier, which means no throttling.
  EXPECT_DOUBLE_EQ(n.min_interval(), 0.0);  // never negative
  for (const auto& e : default_notify_events()) EXPECT_TRUE(n.event_enabled(e)) << e;
  EXPECT_FALSE(n.event_enabled("upgrade"));
  EXPECT_FALSE(n.event_enabled("general"));
  EXPECT_FALSE(n.event_enabled("relaunch"));

  LogCapture logs;
  // A value that is not a number falls back to 2 s with a warning instead of failing the whole
  // configuration.
  EXPECT_DOUBLE_EQ(notifier_settings_from_config(yaml::parse("telegram: {min_interval: soon}\n")).min_interval, 2.0);
  EXPECT_TRUE(logs.has_prefix(logging::Level::WARNING, "Sozlama telegram.min_interval = 'soon' noto'g'ri"));

  Value listed = yaml::parse("telegram: {enabled: true, notify_events: [relaunch, ' upgrade ', 7]}\n");
  // Names are trimmed, and the entry 7 is skipped because it is not a string.
  EXPECT_EQ(notifier_settings_from_config(listed).events, (std::vector<std::string>{"relaunch", "upgrade"}));
}

TEST(TelegramNotifier, TokenAndChatFromTheEnvironment) {
  ::setenv("TELEGRAM_BOT_TOKEN", " env-token-123 ", 1);
  ::setenv("TELEGRAM_CHAT_ID", "777", 1);
  // Both configurations are read while the variables are set. The environment supplies what the
  // file leaves out, trimmed like file values, and never replaces a value the file gives.
  NotifierSettings s = notifier_settings_from_config(yaml::parse("telegram: {enabled: true, bot_token: ''}\n"));
  NotifierSettings given = notifier_settings_from_config(yaml::parse("telegram: {bot_token: file, chat_id: '9'}\n"));
  ::unsetenv("TELEGRAM_BOT_TOKEN");
  ::unsetenv("TELEGRAM_CHAT_ID");
  EXPECT_EQ(s.bot_token, "env-token-123");
  EXPECT_EQ(s.chat_id, "777");
  EXPECT_EQ(given.bot_token, "file");
  EXPECT_EQ(given.chat_id, "9");
}

TEST(TelegramNotifier, NetworkFailureDoesNotCountAsASend) {
  FakeTelegramApi api(TOKEN);
  LogCapture logs;
  FakeClock clock;
  NotifierSettings s = settings_for(api);
  s.clock = clock.fn();
  api.set_mode(FakeTelegramApi::Mode::drop);
  TelegramNotifier n(s);
  EXPECT_TRUE(n.send_message("bir", "error"));
  // The failure has to be recorded before the next send, otherwise the first message would still
  // count as on its way. One fake second later is inside the interval, so accepting the second
  // message shows that the failed one no longer counts.
  ASSERT_TRUE(wait_until([&] { return logs.count_prefix("Telegram yuborish xatosi (error): ") > 0; }, 5));
  *clock.t += 1.0;
  EXPECT_TRUE(n.send_message("ikki", "error"));  // not throttled by the failed one
  // Failed attempts go on, each after its pause (0.2 s growing to 0.5 s): four of them, however
  // long a loaded machine takes to make them.
  ASSERT_TRUE(wait_until([&] { return api.requests() >= 4; }, 30));
  // The failed messages stayed queued, so they go out without another send_message call, oldest
  // first.
  api.set_mode(FakeTelegramApi::Mode::normal);
  ASSERT_TRUE(api.wait_text("555", "ikki", 5));
  EXPECT_EQ(texts(api), (std::vector<std::string>{"bir", "ikki"}));  // both delivered once it is back
  // One line per kind of failure (a reset connection, a refused one), not one per attempt.
  EXPECT_LE(logs.count_prefix("Telegram yuborish xatosi"), 2);
}

TEST(TelegramNotifier, RateLimitHonoursRetryAfter) {
  FakeTelegramApi api(TOKEN);
  api.queue_send_answer(
      {429, R"({"ok":false,"error_code":429,"description":"Too Many Requests: retry after 1","parameters":{"retry_after":1}})"});
  TelegramNotifier n(settings_for(api));
  const auto t0 = Clock::now();
  ASSERT_TRUE(n.send_message("⚔️ 10-hujum boshlandi.", "milestone"));
  ASSERT_TRUE(api.wait_text("555", "10-hujum", 5));
  // The notifier's own pause is capped at 0.5 s in these settings, so a wait of about 1 s can come
  // only from retry_after. The bound is slightly below 1 to allow for timer rounding.
  EXPECT_GE(seconds_since(t0), 0.95);
  EXPECT_EQ(texts(api).size(), 1u);
}

TEST(TelegramNotifier, RefusedMessageIsDroppedNotRetried) {
  FakeTelegramApi api(TOKEN);
  LogCapture logs;
  api.queue_send_answer({400, R"({"ok":false,"error_code":400,"description":"Bad Request: chat not found"})"});
  NotifierSettings s = settings_for(api);
  s.min_interval = 0;
  TelegramNotifier n(s);
  ASSERT_TRUE(n.send_message("bir", "error"));
  // Only the first request gets the 400. If the message were retried, it would be delivered next
  // and appear before the second one in the texts below.
  ASSERT_TRUE(wait_until([&] { return n.pending() == 0; }, 5));
  ASSERT_TRUE(n.send_message("ikki", "error"));
  ASSERT_TRUE(api.wait_text("555", "ikki", 5));
  EXPECT_EQ(texts(api), std::vector<std::string>{"ikki"});
  EXPECT_TRUE(logs.has(logging::Level::DEBUG, "Telegram yuborish xatosi (error): HTTP 400: Bad Request: chat not found"));
}

// The queue holds four. As it overflows, the oldest unforced messages go first, u1 and then u2, so
// F1, u3, F2 and u4 remain. F1 is older than u3 but stays because it is forced.
TEST(TelegramNotifier, StalledApiNeverHoldsTheCallerAndTheQueueKeepsTheNewest) {
  FakeTelegramApi api(TOKEN);
  api.set_mode(FakeTelegramApi::Mode::stall);
  NotifierSettings s = settings_for(api, 1.0);
  s.min_interval = 0;
  s.queue_capacity = 4;
  TelegramNotifier n(s);
  const auto t0 = Clock::now();
  ASSERT_TRUE(n.send_message("u1", "error"));
  ASSERT_TRUE(wait_until([&] { return api.requests() >= 1; }, 5));  // u1 is on its way and stalls
  // Names that begin with F are sent as forced.
  for (const char* name : {"u2", "F1", "u3", "F2", "u4"})
    n.send_message(name, "error", name[0] == 'F');
  // Each send only queues: a blocking one would have taken the 1 s time-out at least once.
  EXPECT_LT(seconds_since(t0), 0.9);
  EXPECT_LE(n.pending(), 4u);
  // The final flush gives the forced ones the time-out, then gives up.
  const auto f0 = Clock::now();
  // Giving up returns false but does not empty the queue. Once the API answers again, the
  // remaining messages arrive in the order they were sent, not forced ones first.
  EXPECT_FALSE(n.flush());
  EXPECT_GE(seconds_since(f0), 0.9);
  EXPECT_LT(seconds_since(f0), 3.0);
  api.set_mode(FakeTelegramApi::Mode::normal);
  ASSERT_TRUE(api.wait_text("555", "u4", 10));
  EXPECT_EQ(texts(api), (std::vector<std::string>{"F1", "u3", "F2", "u4"}));
}

TEST(TelegramNotifier, FlushDeliversTheForcedMessage) {
  struct Case {
    std::string name;
    std::vector<FakeTelegramApi::Canned> answers;
  };
  const Case cases[] = {
      {"healthy", {}},
      {"rate limited once", {{429, R"({"ok":false,"parameters":{"retry_after":0.3}})"}}},
      {"server error once", {{502, "<html>Bad Gateway</html>", "text/html"}}},
  };
  for (const auto& c : cases) {
    FakeTelegramApi api(TOKEN);
    // Queued answers are used up before the fake API goes back to its normal reply, so a case with
    // one bad answer succeeds on its second attempt. flush() has to keep retrying through it
    // within the 3 s time-out.
    for (const auto& a : c.answers) api.queue_send_answer(a);
    TelegramNotifier n(settings_for(api, 3.0));
    ASSERT_TRUE(n.send_message("🔴 Bot to'xtadi.", "stop", true));
    const auto t0 = Clock::now();
    EXPECT_TRUE(n.flush()) << c.name;
    EXPECT_LT(seconds_since(t0), 3.0) << c.name;
    // The refused attempt is not recorded as sent, so one entry means one delivery, not one
    // request.
    EXPECT_EQ(api.sent_to("555").size(), 1u) << c.name;
  }
}

TEST(TelegramNotifier, FlushSetsAsideAStalledUnforcedMessage) {
  FakeTelegramApi api(TOKEN);
  api.queue_send_answer({200, R"({"ok":true})", "application/json", 30.0});  // the first send hangs
  NotifierSettings s = settings_for(api, 8.0);
  s.min_interval = 0;
  TelegramNotifier n(s);
  ASSERT_TRUE(n.send_message("⚔️ milestone", "milestone"));
  // The unforced message must already be on the wire when the forced one is queued; otherwise
  // flush() could simply send the forced one first and the stall would go untested.
  ASSERT_TRUE(wait_until([&] { return api.requests() >= 1; }, 5));
  ASSERT_TRUE(n.send_message("🔴 Bot to'xtadi.", "stop", true));
  const auto t0 = Clock::now();
  EXPECT_TRUE(n.flush());
  // Far below both the 8 s time-out and the 30 s hang, so flush() cannot have waited for the
  // stalled request to end by itself.
  EXPECT_LT(seconds_since(t0), 3.0);
  EXPECT_TRUE(api.wait_text("555", "to'xtadi", 1));
}

TEST(TelegramNotifier, FlushGivesUpWhenEveryConnectionDrops) {
  FakeTelegramApi api(TOKEN);
  api.set_mode(FakeTelegramApi::Mode::drop);
  TelegramNotifier n(settings_for(api, 1.0));
  ASSERT_TRUE(n.send_message("🔴 Bot to'xtadi.", "stop", true));
  const auto t0 = Clock::now();
  EXPECT_FALSE(n.flush());
  // The lower bound shows that flush() uses the time it is given instead of stopping at the first
  // dropped connection; the upper bound shows that retries do not stretch it.
  EXPECT_GE(seconds_since(t0), 0.9);
  EXPECT_LT(seconds_since(t0), 3.0);
  EXPECT_GE(api.requests(), 2);  // it kept trying within the time-out
  const auto d0 = Clock::now();
  { TelegramNotifier gone(settings_for(api, 1.0)); gone.send_message("x", "stop", true); }
  EXPECT_LT(seconds_since(d0), 1.0);  // ending the notifier never waits on the network
}

TEST(TelegramNotifier, OddAnswersToASend) {
  struct Case {
    std::string name;
    FakeTelegramApi::Canned answer;
    size_t delivered;  // messages recorded by the API in the end
  };
  const Case cases[] = {
      // Accepted by its status whatever the body: sent once, not again.
      {"huge body", {200, std::string(10u << 20, 'x'), "application/json"}, 1},
      {"HTML page", {200, "<html>ok</html>", "text/html"}, 1},
      {"wrong type", {200, "\x89PNG", "image/png"}, 1},
      // A gateway's error page: tried again and delivered.
      {"HTML error page", {502, "<html><h1>502 Bad Gateway</h1></html>", "text/html"}, 1},
  };
  for (const auto& c : cases) {
    FakeTelegramApi api(TOKEN);
    api.queue_send_answer(c.answer);
    TelegramNotifier n(settings_for(api));
    ASSERT_TRUE(n.send_message("bir", "start")) << c.name;
    // An empty queue means the message was accepted or dropped. In the 502 case that point comes
    // only after the retry, so the delivery count is not read too early.
    ASSERT_TRUE(wait_until([&] { return n.pending() == 0; }, 5)) << c.name;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // no second attempt follows
    EXPECT_EQ(api.sent().size(), c.delivered) << c.name;
  }
}

TEST(TelegramNotifier, LongMessagesAreClipped) {
  FakeTelegramApi api(TOKEN);
  TelegramNotifier n(settings_for(api));
  ASSERT_TRUE(n.send_message(std::string(10000, 'x'), "start"));
  ASSERT_TRUE(api.wait_sent([](const FakeTelegramApi::Sent& s) { return !s.text.empty(); }, 5));
  // Telegram limits a message text to 4096 characters. The input is plain ASCII, so bytes and
  // characters are the same number here.
  EXPECT_EQ(api.sent()[0].text.size(), 4096u);
}

TEST(TelegramNotifier, TokenNeverReachesTheLog) {
  FakeTelegramApi api("another:token");  // rejects ours with 401
  LogCapture logs;
  {
    // Each notifier lives in its own block, so both are gone before the log records are examined.
    NotifierSettings s = settings_for(api, 1.0);
    TelegramNotifier n(s);
    n.send_message("bir", "start");
    ASSERT_TRUE(wait_until([&] { return logs.count_prefix("Telegram yuborish xatosi") > 0; }, 5));
  }
  {
    NotifierSettings s = settings_for(api, 1.0);
    s.api_base = "http://127.0.0.1:1";  // nothing listens there
    TelegramNotifier n(s);
    n.send_message("bir", "start");
    // One failure line is already there from the first notifier, so a second one is needed to
    // prove that this connection failed too.
    ASSERT_TRUE(wait_until([&] { return logs.count_prefix("Telegram yuborish xatosi") > 1; }, 5));
  }
  EXPECT_TRUE(logs.has(logging::Level::DEBUG, "Telegram yuborish xatosi (start): HTTP 401: Unauthorized"));
  // Masking also covers a logger that has nothing to do with the notifier, and the token is hidden
  // even when it arrives as a format argument after both notifiers have ended.
  logging::Logger("test").info("manzil: http://127.0.0.1/bot%s/sendMessage", TOKEN);
  // Without any records the loop below would pass without checking anything.
  ASSERT_FALSE(logs.records().empty());
  for (const auto& r : logs.records()) {
    EXPECT_EQ(r.message.find(TOKEN), std::string::npos) << r.message;
    EXPECT_EQ(r.message.find("Secret"), std::string::npos) << r.message;
  }
  EXPECT_TRUE(logs.has(logging::Level::INFO, "manzil: http://127.0.0.1/bot********/sendMessage"));
}

// One secret is the beginning of another. Replacing abc first would turn abc%3Adef into
// ********%3Adef and leave the rest of the longer secret readable.
TEST(HttpClientMask, SecretsAreMaskedLongestFirst) {
  HttpClient::Options o;
  o.secrets = {"abc", "abc%3Adef", ""};
  HttpClient c(o);
  EXPECT_EQ(c.mask("GET /botabc%3Adef/x and abc"), "GET /bot********/x and ********");
}

}  // namespace
}  // namespace sarvik
