// Remote control: command parsing, authorisation, the replies, and the polling thread against a
// fake Bot API — including broken answers, unknown chats and repeated updates.
#include "reporting/telegram_control.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "app/yaml_io.h"
#include "support/log_capture.h"
#include "support/fake_telegram_api.h"
#include "support/wait_until.h"

namespace sarvik {
namespace {
using nlohmann::json;
using testing::FakeTelegramApi;
using testing::wait_until;
using testing::LogCapture;
using Clock = std::chrono::steady_clock;

// The fake API and the settings share this token, and a later test searches every log record for
// it, so it has to be a string that would not turn up there by chance.
const std::string CONTROL_TOKEN = "987654:AAE-control_Secret";

// The command is the first word, lower-cased and cut at its first '@': "/STATUS@sarvik_bot now"
// gives "/status". What follows the '@' is not compared with anything, as "/start@@x" shows. Tab
// and newline end the word like a space, but other control bytes stay part of it and make it
// unknown. A huge argument after the word does no harm, while a huge word matches no command.
TEST(ParseCommand, Cases) {
  const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
      {"/STATUS@sarvik_bot now", "/status"},
      {"status", std::nullopt},
      {"/unknown", std::nullopt},
      {"", std::nullopt},
      {std::nullopt, std::nullopt},
      {"  /help  ", "/help"},
      {"/stop\nplease", "/stop"},
      {"/stats@", "/stats"},
      {"/Switch\tnow", "/switch"},
      {"/start@@x", "/start"},
      {std::string("/stop\0", 6), std::nullopt},
      {"\x01/stop", std::nullopt},
      {"/st\x7fop", std::nullopt},
      {"/stop" + std::string(10000, 'x'), std::nullopt},
      {"/stop " + std::string(10000, 'x'), "/stop"},
      {std::string(10000, '/'), std::nullopt},
      {"//stop", std::nullopt},
  };
  // Some rows hold 10000 characters, so a failure prints just the first 40.
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_command(text), want) << (text ? text->substr(0, 40) : "<none>");
}

// An empty list refuses everyone. Both sides are trimmed and then compared whole, so neither
// "1234" nor "12" matches "123". An empty id is refused even when the list itself contains an
// empty entry.
TEST(IsAuthorized, Cases) {
  EXPECT_FALSE(is_authorized(std::string("123"), {}));
  EXPECT_TRUE(is_authorized(std::string("123"), {"123"}));
  EXPECT_TRUE(is_authorized(std::string(" 123 "), {" 123"}));
  EXPECT_FALSE(is_authorized(std::string("1234"), {"123"}));
  EXPECT_FALSE(is_authorized(std::string("12"), {"123"}));
  EXPECT_FALSE(is_authorized(std::nullopt, {"123"}));
  EXPECT_FALSE(is_authorized(std::string(""), {"123", ""}));
  EXPECT_TRUE(is_authorized(std::string("-100777"), {"555", "-100777"}));
}

// Numbers and strings in the list become text (4.0 gives "4"), while null, true and the blank
// string are dropped. The configured chat 555 is then added at the end, so the owner's chat need
// not be listed.
TEST(ControlSettingsTest, AllowedChatsAsText) {
  Value c = yaml::parse(
      "telegram: {control_enabled: true, bot_token: ' t0ken-abc ', chat_id: 555,"
      " allowed_chat_ids: [123, '-100', 4.0, null, true, '  ']}\n");
  ControlSettings s = control_settings_from_config(c);
  EXPECT_TRUE(s.enabled);
  EXPECT_EQ(s.bot_token, "t0ken-abc");
  EXPECT_EQ(s.chat_id, "555");
  EXPECT_EQ(s.allowed_chat_ids, (std::vector<std::string>{"123", "-100", "4", "555"}));
  // Explicit arguments win over the YAML values, and the explicit chat is the one appended to the
  // allowed list.
  ControlSettings explicit_ = control_settings_from_config(c, std::string("given-token"), std::string("42"));
  EXPECT_EQ(explicit_.bot_token, "given-token");
  EXPECT_EQ(explicit_.chat_id, "42");
  EXPECT_EQ(explicit_.allowed_chat_ids.back(), "42");
}

TEST(ControlSettingsTest, TokenAndChatFromTheEnvironment) {
  ::setenv("TELEGRAM_BOT_TOKEN", "env-token-456", 1);
  ::setenv("TELEGRAM_CHAT_ID", " 888 ", 1);
  // The environment belongs to the whole process, so the variables are set just around this call;
  // the settings keep their own copies. The chat id is trimmed and becomes the single allowed
  // chat.
  ControlSettings s = control_settings_from_config(yaml::parse("telegram: {control_enabled: true}\n"));
  ::unsetenv("TELEGRAM_BOT_TOKEN");
  ::unsetenv("TELEGRAM_CHAT_ID");
  EXPECT_EQ(s.bot_token, "env-token-456");
  EXPECT_EQ(s.chat_id, "888");
  EXPECT_EQ(s.allowed_chat_ids, std::vector<std::string>{"888"});
}

// ---------------------------------------------------------------------------------------------
// Replies

TEST(BotControlAdapterTest, Replies) {
  // The hooks capture these two by reference, so changing running further down changes the answers
  // of the same adapter: it asks its hook again on each call.
  bool running = true;
  int stops = 0;
  BotControlHooks h;
  h.running = [&] { return running; };
  h.stop = [&] { ++stops; };
  h.state_name = [] { return std::string("CHECK_LOOT"); };
  h.attack_count = [] { return 3; };
  h.error_count = [] { return 1; };
  h.instance_name = [] { return std::string("bs1"); };
  h.stats = [] { return std::optional<BotStats>(BotStats(1000.0)); };
  // The second argument turns the stats into text; "summary 0" comes from the zero attacks of a
  // fresh BotStats.
  BotControlAdapter a(h, [](const BotStats& s) { return "summary " + std::to_string(s.attacks); });
  EXPECT_EQ(a.start_bot(), "Bot allaqachon ishlamoqda. /status — holat, /stop — to'xtatish.");
  EXPECT_EQ(a.status_text(), "Instans: bs1\nHolat: CHECK_LOOT (ishlamoqda)\nHujumlar: 3\nXatolar: 1");
  EXPECT_EQ(a.stats_text(), "summary 0");
  // No request_account_switch hook was set, and the adapter answers that switching is not
  // supported instead of calling an empty function.
  EXPECT_EQ(a.switch_account(), "Bu bot akkaunt almashtirishni qo'llab-quvvatlamaydi.");
  EXPECT_EQ(a.stop_bot(), "To'xtatish signali yuborildi — joriy amal tugagach bot xavfsiz to'xtaydi.");
  EXPECT_EQ(stops, 1);
  // start_bot only reports: a running bot is "already running", and a stopped one has to be
  // started from the computer, because the control server lives together with the bot.
  running = false;
  EXPECT_EQ(a.start_bot(),
            "Bot bu yerdan ishga tushirilmaydi (boshqaruv serveri bot bilan birga ishlaydi). Kompyuterdagi GUI/CLI dan "
            "boshlang.");
}

// An exception from a hook must not leave the adapter. Each method catches it and puts the
// exception text after a prefix of its own, so the chat shows which request failed and why.
TEST(BotControlAdapterTest, FailuresBecomeReplies) {
  BotControlHooks h;
  // stop_bot still calls the stop hook when the bot is not running; otherwise "band" could not
  // appear in its reply.
  h.running = [] { return false; };
  h.stop = [] { throw std::runtime_error("band"); };
  h.state_name = []() -> std::string { throw std::runtime_error("o'qilmadi"); };
  h.stats = []() -> std::optional<BotStats> { throw std::runtime_error("yo'q"); };
  h.request_account_switch = []() -> std::pair<bool, std::string> { throw std::runtime_error("panel"); };
  BotControlAdapter a(h);
  EXPECT_EQ(a.stop_bot(), "To'xtatib bo'lmadi: band");
  EXPECT_EQ(a.status_text(), "Holatni o'qib bo'lmadi: o'qilmadi");
  EXPECT_EQ(a.stats_text(), "Statistikani o'qib bo'lmadi: yo'q");
  EXPECT_EQ(a.switch_account(), "Akkaunt almashtirib bo'lmadi: panel");

  // With almost no hooks set, each reply falls back to a default: "?" for the state, zero for the
  // counts, and no instance line at all.
  BotControlHooks plain;
  // The text of the pair is passed on as it is, also when the flag says the switch was refused.
  plain.request_account_switch = [] { return std::pair<bool, std::string>{false, "rotatsiya o'chiq"}; };
  BotControlAdapter b(plain);
  EXPECT_EQ(b.stats_text(), "Statistika hali yo'q.");
  EXPECT_EQ(b.switch_account(), "rotatsiya o'chiq");
  EXPECT_EQ(b.status_text(), "Holat: ? (to'xtagan)\nHujumlar: 0\nXatolar: 0");
}

// One title line and six commands. The same six are the accepted results in the ParseCommand test,
// so the two lists have to change together.
TEST(HelpText, SevenLines) {
  EXPECT_EQ(help_text(),
            "Sarvik — buyruqlar:\n/start — ishga tushirish\n/stop — to'xtatish\n/status — holat\n"
            "/switch — akkaunt almashtirish\n/stats — statistika\n/help — yordam");
}

// ---------------------------------------------------------------------------------------------
// The server

class CountingManager : public BotManagerProtocol {
 public:
  // Atomic because the polling thread calls the manager while the test thread reads the counts.
  std::atomic<int> calls{0}, stops{0};
  // A plain bool, so it has to be set before another thread uses the manager.
  bool fail = false;
  std::string start_bot() override { return note("start"); }
  std::string stop_bot() override {
    // Counted before note(), so a stop is recorded even when note() throws.
    ++stops;
    return note("stop");
  }
  std::string status_text() override { return note("status"); }
  std::string switch_account() override { return note("switch"); }
  std::string stats_text() override { return note("stats"); }

 private:
  // Each call is counted before a possible throw, and the "reply:" prefix lets a test recognise an
  // answer that really came from the manager.
  std::string note(const std::string& what) {
    ++calls;
    if (fail) throw std::runtime_error("boom");
    return "reply:" + what;
  }
};

// Settings that talk to the fake API, with short waits to keep the tests quick. They are filled in
// by hand, without control_settings_from_config, so chat 555 must be listed in allowed_chat_ids
// here as well.
ControlSettings control_settings_for(const FakeTelegramApi& api) {
  ControlSettings s;
  s.enabled = true;
  s.bot_token = CONTROL_TOKEN;
  s.chat_id = "555";
  s.allowed_chat_ids = {"123", "555"};
  s.api_base = api.base();
  s.poll_timeout = 1;
  s.error_pause = 0.05;
  return s;
}

// Builds what parse_updates returns for an update with a message: a missing chat or text is
// nullopt. The case without a message has to be built separately, since has_message is set to true
// here.
telegram::Update text_update(int64_t id, std::optional<std::string> chat, std::optional<std::string> text) {
  telegram::Update u;
  u.update_id = id;
  u.has_message = true;
  u.chat_id = std::move(chat);
  u.text = std::move(text);
  return u;
}

// Each row breaks one requirement: the switch, the token (a blank one counts as missing) or the
// allowed chats. start() must then return false and send nothing.
TEST(ControlServerTest, NotConfiguredDoesNothing) {
  FakeTelegramApi api(CONTROL_TOKEN);
  auto manager = std::make_shared<CountingManager>();
  struct Case {
    std::string name;
    std::function<void(ControlSettings&)> change;
  };
  const Case cases[] = {
      {"disabled", [](ControlSettings& s) { s.enabled = false; }},
      {"no token", [](ControlSettings& s) { s.bot_token = " "; }},
      {"no allowed chat", [](ControlSettings& s) { s.allowed_chat_ids.clear(); }},
  };
  for (const auto& c : cases) {
    // A fresh capture for each row; a shared one would let the first row's log line satisfy the
    // check for the others.
    LogCapture logs;
    ControlSettings s = control_settings_for(api);
    c.change(s);
    ControlServer server(manager, s);
    EXPECT_FALSE(server.is_configured()) << c.name;
    EXPECT_FALSE(server.start()) << c.name;
    EXPECT_TRUE(logs.has(logging::Level::DEBUG, "Telegram control sozlanmagan — o'chiq")) << c.name;
    // stop() after a refused start() has to return without trouble.
    server.stop();
  }
  // Gives a wrongly started thread time to reach the fake API before the requests are counted.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(api.requests(), 0);
}

// The server is not started, so updates are handled directly on the test thread. The command is
// parsed before the chat is checked: a stranger's "salom" gets silence, and a stranger's "/stop"
// gets the refusal. The return value is the reply, or nullopt for silence, and the reply is also
// sent to the chat.
TEST(ControlServerTest, HandlesOnlyAllowedChats) {
  FakeTelegramApi api(CONTROL_TOKEN);
  auto manager = std::make_shared<CountingManager>();
  ControlServer server(manager, control_settings_for(api));
  LogCapture logs;
  // Allowed: a listed chat and the configured one.
  EXPECT_EQ(server.handle_update(text_update(1, "123", "/status")), "reply:status");
  EXPECT_EQ(server.handle_update(text_update(2, "555", "/stats@sarvik_bot")), "reply:stats");
  EXPECT_EQ(server.handle_update(text_update(3, "555", "/help")), help_text());
  // Three commands but two manager calls: /help is answered by the server itself.
  EXPECT_EQ(manager->calls, 2);
  // Another chat: the refusal and nothing else.
  EXPECT_EQ(server.handle_update(text_update(4, "999", "/stop")), "Ruxsat yo'q.");
  EXPECT_EQ(server.handle_update(text_update(5, "1230", "/status")), "Ruxsat yo'q.");
  EXPECT_EQ(manager->calls, 2);
  EXPECT_TRUE(logs.has(logging::Level::WARNING, "Telegram: ruxsatsiz chat 999 buyruq yubordi: /stop"));
  // Ignored silently: ordinary text, unknown commands, no text, no message, no chat.
  EXPECT_EQ(server.handle_update(text_update(6, "999", "salom")), std::nullopt);
  EXPECT_EQ(server.handle_update(text_update(7, "123", "/reboot")), std::nullopt);
  EXPECT_EQ(server.handle_update(text_update(8, "123", std::nullopt)), std::nullopt);
  telegram::Update empty;
  empty.update_id = 9;
  EXPECT_EQ(server.handle_update(empty), std::nullopt);
  // A command without a chat cannot be answered, so it is logged instead. It comes twice here, yet
  // the count further down expects one line, because a repeated kind of fault is logged once.
  EXPECT_EQ(server.handle_update(text_update(10, std::nullopt, "/stop")), std::nullopt);
  EXPECT_EQ(server.handle_update(text_update(11, std::nullopt, "/stop")), std::nullopt);
  EXPECT_EQ(manager->calls, 2);
  EXPECT_EQ(manager->stops, 0);
  EXPECT_EQ(logs.count_prefix("Telegram control poll xatosi: buyruq chat id'siz keldi"), 1);
  EXPECT_TRUE(logs.has(logging::Level::INFO, "Telegram buyruq: /status (chat 123)"));

  // This is the last reply of the test. Once it has arrived, the earlier ones can be counted,
  // which relies on replies going out in order.
  ASSERT_TRUE(api.wait_text("1230", "Ruxsat yo'q.", 5));
  EXPECT_EQ(api.sent_to("999").size(), 1u);
  EXPECT_EQ(api.sent_to("123").size(), 1u);
  EXPECT_EQ(api.sent_to("555").size(), 2u);
  for (const auto& s : api.sent()) {
    EXPECT_EQ(s.content_type, "application/x-www-form-urlencoded");
    EXPECT_TRUE(s.no_preview);
  }
}

// An exception from the manager becomes the chat reply "Xato: boom" and a debug log line, and does
// not leave handle_update.
TEST(ControlServerTest, ManagerFailureBecomesTheReply) {
  FakeTelegramApi api(CONTROL_TOKEN);
  auto manager = std::make_shared<CountingManager>();
  manager->fail = true;
  ControlServer server(manager, control_settings_for(api));
  LogCapture logs;
  EXPECT_EQ(server.handle_update(text_update(1, "123", "/switch")), "Xato: boom");
  EXPECT_TRUE(logs.has(logging::Level::DEBUG, "Telegram dispatch xatosi: boom"));
}

TEST(ControlServerTest, PollsAnswersAndStops) {
  FakeTelegramApi api(CONTROL_TOKEN);
  auto manager = std::make_shared<CountingManager>();
  LogCapture logs;
  ControlSettings s = control_settings_for(api);
  s.poll_timeout = 20;  // a long poll that stop() must cut short
  ControlServer server(manager, s);
  ASSERT_TRUE(server.start());
  EXPECT_TRUE(server.start());  // already running
  EXPECT_TRUE(logs.has(logging::Level::INFO, "Telegram boshqaruv serveri ishga tushdi (feature 16)"));
  // The greeting goes to the configured chat, not to the whole allowed list.
  ASSERT_TRUE(api.wait_text("555", "Vell bot boshqaruvi yoqildi. /help — buyruqlar.", 5));

  // Three updates in one answer: the offset moves past the last.
  api.push_update({{"update_id", 7}, {"message", {{"chat", {{"id", 123}}}, {"text", "/status"}}}});
  api.push_update({{"update_id", 8}, {"message", {{"chat", {{"id", "555"}}}, {"text", "hello"}}}});
  api.push_update({{"update_id", 9}, {"message", {{"chat", {{"id", 999}}}, {"text", "/stop"}}}});
  ASSERT_TRUE(api.wait_text("999", "Ruxsat yo'q.", 5));
  // The reply alone does not prove that the offset has moved, so it is awaited separately. It is
  // the last handled id plus one: 9 gives 10.
  ASSERT_TRUE(wait_until([&] { return server.offset() == 10; }, 5));
  // The new offset also has to reach the API in a later poll, because that is how Telegram learns
  // that earlier updates are done.
  ASSERT_TRUE(wait_until([&] {
    auto q = api.poll_queries();
    return !q.empty() && q.back().find("offset=10") != std::string::npos;
  }, 5));
  // The first poll starts from offset 0 and carries the timeout from the settings.
  EXPECT_EQ(api.poll_queries().front(), "timeout=20&offset=0&allowed_updates=%5B%22message%22%5D");
  // One call for three updates: "hello" is not a command, and the /stop from chat 999 was refused.
  EXPECT_EQ(manager->calls, 1);
  EXPECT_EQ(manager->stops, 0);

  // The same update twice acts once.
  api.push_update({{"update_id", 12}, {"message", {{"chat", {{"id", 123}}}, {"text", "/stop"}}}});
  api.push_update({{"update_id", 12}, {"message", {{"chat", {{"id", 123}}}, {"text", "/stop"}}}});
  ASSERT_TRUE(wait_until([&] { return server.offset() == 13; }, 5));
  // A stale answer repeating it later does not act either. (Counted before it is queued: the
  // poll that gets it and the one after it both come later.)
  const int polls = api.polls();
  // A canned answer ignores the offset the server asked for, so the server itself must drop update
  // 12, which lies below its offset of 13.
  api.queue_updates_answer({200, R"({"ok":true,"result":[{"update_id":12,"message":{"chat":{"id":123},"text":"/stop"}}]})"});
  ASSERT_TRUE(wait_until([&] { return api.polls() >= polls + 2; }, 5));
  // Update 12 was delivered three times in all and has stopped the bot once.
  EXPECT_EQ(manager->stops, 1);

  // stop() cuts the hanging poll short and confirms what was handled.
  api.push_update({{"update_id", 20}, {"message", {{"chat", {{"id", 555}}}, {"text", "/stats"}}}});
  ASSERT_TRUE(api.wait_text("555", "reply:stats", 5));
  ASSERT_TRUE(wait_until([&] { return server.offset() == 21; }, 5));
  // Lets the server get into its next long poll, so that stop() meets a request that would
  // otherwise hang for up to 20 seconds.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto t0 = Clock::now();
  server.stop();
  EXPECT_LT(std::chrono::duration<double>(Clock::now() - t0).count(), 2.5);
  auto queries = api.poll_queries();
  ASSERT_FALSE(queries.empty());
  // The last request must carry 20 + 1. Without it Telegram would hand out update 20 again after a
  // restart, and the command would be carried out twice.
  EXPECT_NE(queries.back().find("offset=21"), std::string::npos) << queries.back();
}

TEST(ControlServerTest, StartsFromTheEnvironment) {
  FakeTelegramApi api("env-token-789");
  ::setenv("TELEGRAM_BOT_TOKEN", "env-token-789", 1);
  ::setenv("TELEGRAM_CHAT_ID", "4242", 1);
  // The empty arguments leave the token and the chat to the environment, while api_base in the
  // YAML points the server at the fake API.
  ControlSettings s = control_settings_from_config(
      yaml::parse("telegram: {control_enabled: true, api_base: '" + api.base() + "'}\n"), {}, {}, 1);
  ::unsetenv("TELEGRAM_BOT_TOKEN");
  ::unsetenv("TELEGRAM_CHAT_ID");
  auto manager = std::make_shared<CountingManager>();
  ControlServer server(manager, s);
  ASSERT_TRUE(server.is_configured());
  ASSERT_TRUE(server.start());
  // Part of the greeting is enough here, since wait_text also matches inside a longer text.
  ASSERT_TRUE(api.wait_text("4242", "boshqaruvi yoqildi", 5));
  api.push_text(4242, "/status");
  // Chat 4242 is allowed although no list was configured, because the chat from the environment is
  // added to it.
  ASSERT_TRUE(api.wait_text("4242", "reply:status", 5));
  server.stop();
}

// Seven broken answers, each given twice, are followed by one valid answer with thirteen odd
// updates. The last of those is an allowed /status, so its reply proves that the polling loop
// survived everything before it.
TEST(ControlServerTest, BadAnswersAndBadUpdatesChangeNothing) {
  FakeTelegramApi api(CONTROL_TOKEN);
  auto manager = std::make_shared<CountingManager>();
  LogCapture logs;
  ControlServer server(manager, control_settings_for(api));
  using Canned = FakeTelegramApi::Canned;
  // 10 << 20 is 10485760 bytes, enough to go over the server's limit on the size of an answer.
  const std::string huge(10u << 20, 'x');
  // Each broken answer twice in a row: still one line per kind.
  const std::vector<Canned> broken = {
      {200, "{\"ok\":true,\"result\":[", "application/json"},
      {502, "<html><body><h1>502 Bad Gateway</h1></body></html>", "text/html"},
      {200, "<html>captive portal</html>", "text/html"},
      {200, "\x89PNG\r\n\x1a\n", "image/png"},
      {200, "{\"ok\":true,\"result\":[" + huge + "]}", "application/json"},
      {200, "{\"ok\":false,\"description\":\"Conflict: terminated by other getUpdates request\"}", "application/json"},
      {200, "{\"ok\":true,\"result\":{\"update_id\":1}}", "application/json"},
  };
  // The queue is filled before start(), so the very first poll already gets a broken answer.
  for (const auto& b : broken) {
    api.queue_updates_answer(b);
    api.queue_updates_answer(b);
  }
  // Then updates a stranger or a broken client might send.
  const std::string controls = std::string("/stop\0\x01\x02", 8);
  // The order matters: update 42 is the only one that may reach the manager, and it comes last so
  // that waiting for its reply covers all the others. The first two have no usable id and are
  // skipped, so they do not affect the offset.
  const json bad_updates = {
      {{"message", {{"chat", {{"id", 123}}}, {"text", "/stop"}}}},                         // no update id
      {{"update_id", "31"}, {"message", {{"chat", {{"id", 123}}}, {"text", "/stop"}}}},     // id as text
      {{"update_id", 32}, {"message", {{"chat", {{"id", 999}}}, {"text", "/stop"}}}},      // unknown chat
      {{"update_id", 33}, {"message", {{"chat", {{"id", "999"}}}, {"text", "/status"}}}},  // unknown chat as text
      {{"update_id", 34}, {"message", {{"chat", {{"id", 123}}}, {"sticker", {{"file_id", "x"}}}}}},
      {{"update_id", 35}, {"message", {{"text", "/stop"}}}},                                // no chat
      {{"update_id", 36}, {"message", {{"chat", {{"id", 123}}}, {"text", "/stop" + std::string(10000, 'x')}}}},
      {{"update_id", 37}, {"message", {{"chat", {{"id", 123}}}, {"text", controls}}}},
      {{"update_id", 38}, {"message", {{"chat", {{"id", 123}}}, {"text", 12345}}}},
      {{"update_id", 39}, {"message", {{"chat", {{"id", {{"nested", 1}}}}}, {"text", "/stop"}}}},
      {{"update_id", 40}, {"edited_message", {{"chat", {{"id", 123}}}, {"text", "/stop"}}}},
      {{"update_id", 41}, {"message", {{"chat", {{"id", std::string("99\x01\n9", 5)}}}, {"text", "/stop"}}}},
      {{"update_id", 42}, {"message", {{"chat", {{"id", "123"}}}, {"text", "/status"}}}},  // allowed, as text
  };
  api.queue_updates_answer({200, json({{"ok", true}, {"result", bad_updates}}).dump(-1, ' ', false, json::error_handler_t::replace)});
  ASSERT_TRUE(server.start());
  ASSERT_TRUE(api.wait_text("123", "reply:status", 10)) << logs.dump();
  server.stop();
  EXPECT_EQ(manager->calls, 1);  // only the allowed /status
  EXPECT_EQ(manager->stops, 0);
  // Updates 32 and 33 name the same chat, once as a number and once as text, and each gets its
  // refusal.
  EXPECT_EQ(api.sent_to("999").size(), 2u);
  for (const auto& s : api.sent_to("999")) EXPECT_EQ(s.text, "Ruxsat yo'q.");
  // The refusal goes to the id exactly as received, control bytes included; just the log shows a
  // cleaned form.
  EXPECT_EQ(api.sent_to(std::string("99\x01\n9", 5)).size(), 1u);
  // The highest id, 42, plus one. Updates that were refused or ignored move the offset too, or
  // they would be delivered again and again.
  EXPECT_EQ(server.offset(), 43);
  // One line per kind: not JSON (broken, HTML, PNG), HTTP 502, too large, ok=false, result not
  // a list, entries without an id, a command without a chat.
  EXPECT_EQ(logs.count_prefix("Telegram control poll xatosi: "), 7) << logs.dump();
  EXPECT_EQ(logs.count_prefix("Telegram control poll xatosi: javob juda katta"), 1);
  EXPECT_EQ(logs.count_prefix("Telegram control poll xatosi: HTTP 502 (text/html)"), 1);
  // One warning for each of the updates 32, 33 and 41; unlike poll faults, refusals are not
  // reduced to one line.
  EXPECT_EQ(logs.count_prefix("Telegram: ruxsatsiz chat"), 3);
  // Each control byte in the chat id is shown as "?", so the newline in it cannot break the log
  // line in two.
  EXPECT_TRUE(logs.has(logging::Level::WARNING, "Telegram: ruxsatsiz chat 99??9 buyruq yubordi: /stop"));
  // The token is part of each request address, so an error text that quoted the address would
  // carry it into the log.
  for (const auto& r : logs.records()) EXPECT_EQ(r.message.find(CONTROL_TOKEN), std::string::npos) << r.message;
}

TEST(ControlServerTest, RateLimitedPollWaitsRetryAfter) {
  FakeTelegramApi api(CONTROL_TOKEN);
  api.queue_updates_answer({429, R"({"ok":false,"error_code":429,"parameters":{"retry_after":1}})"});
  auto manager = std::make_shared<CountingManager>();
  ControlServer server(manager, control_settings_for(api));
  ASSERT_TRUE(server.start());
  ASSERT_TRUE(wait_until([&] { return api.polls() >= 1; }, 5));
  const auto t0 = Clock::now();
  ASSERT_TRUE(wait_until([&] { return api.polls() >= 2; }, 5));
  // The limit is 0.9 and not 1.0 because the clock starts when the test notices the first poll,
  // slightly after it was made.
  EXPECT_GE(std::chrono::duration<double>(Clock::now() - t0).count(), 0.9);
  server.stop();
}

}  // namespace
}  // namespace sarvik
