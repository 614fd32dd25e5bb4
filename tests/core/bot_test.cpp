/*
 * Drives a real VellBot over a scripted device and checks its runs from connecting to clean-up. A
 * test fills a temporary working folder, builds the bot from a YAML text, scripts the screen or
 * replaces state handlers, then calls run() or a single bot method. The outcome is read from log
 * lines, recorded taps, statuses, notifier events and statistics. The folder must exist before the
 * bot is built, because construction reads and creates files relative to it. run() blocks until a
 * handler, a limit or another thread ends it, so a replaced handler needs a way out.
 */
#include "core/bot.h"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/file_util.h"
#include "app/yaml_io.h"
#include "army/army_cycle.h"
#include "core/bot_fakes.h"

namespace sarvik {
namespace {
using namespace sarvik::testing;
using Clock = std::chrono::steady_clock;

// Top-left corner of the pasted home element. The patch is 64x40, so it covers x 1100 to 1164 and
// y 600 to 640, inside the 1280x720 screen.
const cv::Point HOME_AT{1100, 600};

cv::Mat home_screen() { return screen_with({{"home_village", HOME_AT}}); }

// An empty text gives an empty map without going through the parser, so the bot is built from a
// map in either case.
Value cfg(const std::string& yaml_text = "") {
  Value v = yaml_text.empty() ? Value(ValueMap{}) : yaml::parse(yaml_text);
  return v;
}

// Measured on the steady clock, so a change of the system time during a test can't bend the
// result.
double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// A retry count of zero must not skip connecting altogether. The run ends before its session
// starts, so there is neither a start nor a stop message and no statistics file.
TEST(VellBotConnect, ZeroRetriesStillTriesOnceAndFailsQuietly) {
  WorkDir dir({"home_village"});
  LogCapture logs;
  std::vector<std::string> statuses;
  auto fb = make_fake_bot(cfg("bot: {connect_retries: 0}\n"), {}, [&](const std::string& s) { statuses.push_back(s); });
  auto notifier = std::make_shared<RecordingNotifier>();
  fb.bot->set_notifier(notifier);
  fb.adb->on_connect = [] { return false; };
  fb.bot->run();
  EXPECT_EQ(fb.adb->connects, 1);
  EXPECT_EQ(statuses.back(), "Ulanmagan");
  EXPECT_TRUE(logs.has("Bot ishga tushmadi — ADB ulaning! (emulyator yoqilganmi?)"));
  EXPECT_TRUE(notifier->sent.empty());
  EXPECT_FALSE(std::filesystem::exists("logs/stats.json"));
  EXPECT_FALSE(fb.bot->running());
}

TEST(VellBotConnect, ThreeFailuresSleepTwoFourSix) {
  WorkDir dir({"home_village"});
  LogCapture logs;
  // The time is noted on entry to connect, so the gap between two entries is the sleep between the
  // attempts plus a little work.
  std::vector<Clock::time_point> calls;
  // 0.05 scale: 2, 4 and 6 s become 0.1, 0.2 and 0.3 s.
  auto fb = make_fake_bot(cfg(), {}, {}, {}, 0.05);
  fb.adb->on_connect = [&] {
    calls.push_back(Clock::now());
    return false;
  };
  auto start = Clock::now();
  fb.bot->run();
  double total = seconds_since(start);
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_NEAR(std::chrono::duration<double>(calls[1] - calls[0]).count(), 0.1, 0.08);
  EXPECT_NEAR(std::chrono::duration<double>(calls[2] - calls[1]).count(), 0.2, 0.08);
  // The last failure announces no retry and sleeps no more.
  EXPECT_GE(total, 0.3 - 0.02);
  // A third sleep of 0.3 s would bring the total to at least 0.6 s, so this upper bound shows that
  // the run ends right after the last failure.
  EXPECT_LT(total, 0.5);
  // Attempts 1 and 2 announce a retry; the text of attempt 3 ends without that suffix.
  EXPECT_EQ(logs.count("muvaffaqiyatsiz — qayta urinish..."), 2);
  EXPECT_TRUE(logs.has("WARNING ADB ulanish urinishi 3/3 muvaffaqiyatsiz"));
  EXPECT_FALSE(logs.has("ADB ulanish urinishi 3/3 muvaffaqiyatsiz — qayta urinish..."));
  EXPECT_EQ(fb.bot->run_end(), RunEnd::ConnectFailed);
}

TEST(VellBotConnect, StopWhileConnectingPreventsMoreAttempts) {
  WorkDir dir({"home_village"});
  auto fb = make_fake_bot(cfg("bot: {connect_retries: 5}\n"));
  VellBot* bot = fb.bot.get();
  // The stop arrives from inside the first attempt with four more allowed, so a count of 1 shows
  // that the retry loop looks at the stop request before it tries again.
  fb.adb->on_connect = [bot] {
    bot->stop();
    return false;
  };
  fb.bot->run();
  EXPECT_EQ(fb.adb->connects, 1);
}

TEST(VellBotStrategy, NormalisedOrMixed) {
  WorkDir dir({});
  {
    // Blanks are trimmed and capitals lowered before the name is compared, so '  Attack_Only ' is
    // accepted as attack_only.
    auto fb = make_fake_bot(cfg("strategy: '  Attack_Only '\n"));
    EXPECT_EQ(fb.bot->strategy(), "attack_only");
  }
  LogCapture logs;
  // An unknown name doesn't fail the construction: the bot goes on as mixed and the warning quotes
  // the rejected value.
  auto fb = make_fake_bot(cfg("strategy: raid\n"));
  EXPECT_EQ(fb.bot->strategy(), "mixed");
  EXPECT_TRUE(logs.has("WARNING Noma'lum strategy: 'raid' — 'mixed' ishlatiladi"));
}

TEST(VellBotConstruction, DefaultsMigrationsAndPreset) {
  WorkDir dir({});
  LogCapture logs;
  // Three sources meet in one configuration: a missing key gets its default (600), the migration
  // replaces 999999 with 1200, and the preset supplies giant because no primary troop is named.
  auto fb = make_fake_bot(cfg("attack_strategy: gibarch\ntrophy: {target_high: 999999}\n"));
  const Value& c = fb.bot->config();
  EXPECT_EQ(c.get_int("bot.watchdog.stuck_timeout", 0), 600);
  EXPECT_EQ(c.get_int("trophy.target_high", 0), 1200);
  EXPECT_EQ(c.get_string("troops.primary", ""), "giant");
  EXPECT_TRUE(logs.has("Config migratsiyasi (v1.7.0): trophy.target_high"));
  EXPECT_TRUE(logs.has("Hujum-strategiya preseti: gibarch (Giant + Barbarian + Archer — chidamli perimetr farm)"));
  EXPECT_TRUE(logs.has("roi_config.yaml topilmadi"));
  // The constructor creates this folder relative to the current directory, which is why even a
  // test without templates needs a WorkDir.
  EXPECT_TRUE(std::filesystem::is_directory("screenshots"));
  EXPECT_EQ(fb.bot->state(), State::HOME);
}

// The composition is applied before anything reads the deploy settings: scaled to the camp of
// the configured level, its card counts forced into the configuration.
TEST(VellBotConstruction, ArmyCompositionMergedAndScaled) {
  WorkDir dir({});
  LogCapture logs;
  // spell_count 4 conflicts with the composition and must become 1, its number of spell cards. The
  // primary troop named by the user stays goblin.
  auto fb = make_fake_bot(cfg("army_comp: {enabled: true, name: Root-Rider, th_level: 15}\n"
                              "deploy: {spell_count: 4}\ntroops: {primary: goblin}\n"));
  const Value& c = fb.bot->config();
  EXPECT_EQ(c.get_int("deploy.spell_count", -1), 1);
  EXPECT_EQ(c.get_int("deploy.hero_count", -1), 1);
  EXPECT_EQ(c.get_string("troops.primary", ""), "goblin");
  // The composition belongs to the army unit, so it is looked up there by the unit's name; both
  // the unit and the composition may be absent and are asserted before use.
  auto army_unit = fb.bot->unit<army::ArmyCycle>("army");
  ASSERT_TRUE(army_unit);
  const auto& comp = army_unit->army_comp();
  ASSERT_TRUE(comp);
  EXPECT_EQ(comp->key, "root_rider");
  ASSERT_EQ(comp->troops.size(), 1u);
  EXPECT_EQ(comp->troops[0].count, 15);  // 8 x 20 of 160 scaled to the 300 of level 15
  EXPECT_TRUE(logs.has("INFO Armiya sostavi TH: 15 (manba: config)"));
  EXPECT_TRUE(logs.has("INFO Armiya sostavi: Root Rider mass (8 + 4 Heal) — 1 voin / 0 qamal / 1 geroy / 1 spell kartasi"));
}

// A run where HOME confirms home and CHECK_ARMY (its unit taken out) ends it through the clean-up.
TEST(VellBotDispatch, StateWithoutHandlerEndsRunWithOneError) {
  WorkDir dir({"home_village", "attack_button"});
  LogCapture logs;
  std::vector<std::string> statuses;
  std::vector<Value> stats_maps;
  // Collecting on start-up is switched off so that the first confirmed home leads to CHECK_ARMY
  // and not to COLLECT.
  auto fb = make_fake_bot(cfg("village: {collect_on_startup: false}\n"), {},
                          [&](const std::string& s) { statuses.push_back(s); },
                          [&](const Value& m) { stats_maps.push_back(m); });
  auto notifier = std::make_shared<RecordingNotifier>();
  fb.bot->set_notifier(notifier);
  // An empty handler takes the place of the unit's own one, which leaves the state with nothing to
  // run.
  fb.bot->handlers().set(State::CHECK_ARMY, {});
  fb.adb->on_screencap = [] { return home_screen(); };
  fb.bot->run();
  EXPECT_TRUE(logs.has("INFO Asosiy ekran tasdiqlandi"));
  // A count of one shows that the run ends at the first tick without a handler and doesn't try the
  // state again until the error limit.
  EXPECT_EQ(logs.count("'CHECK_ARMY' holati uchun ishlovchi bu versiyada yo'q"), 1);
  EXPECT_EQ(fb.bot->state(), State::CHECK_ARMY);
  EXPECT_TRUE(logs.has("Bot tugatildi. Jami hujumlar: 0"));
  EXPECT_EQ(statuses.back(), "To'xtadi");
  EXPECT_EQ(fb.adb->disconnects, 1);
  ASSERT_FALSE(stats_maps.empty());
  EXPECT_TRUE(std::filesystem::exists("logs/stats.json"));
  auto events = notifier->events();
  // Exactly two events means that no error message went out: the ending is reported like an
  // ordinary stop.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], "start");
  EXPECT_EQ(events[1], "stop");
  EXPECT_EQ(notifier->sent[0].text, "🤖 Bot ishga tushdi (strategiya: mixed).");
  // The message goes on with the uptime, which differs from run to run, so just its beginning is
  // compared.
  EXPECT_EQ(notifier->sent[1].text.rfind("🔴 Bot to'xtadi.\n\nIshlash vaqti: ", 0), 0u);
  EXPECT_TRUE(notifier->sent[1].force);
}

TEST(VellBotHome, FirstHomeCollectsOnStartupFarmingOnlyAlwaysCollects) {
  WorkDir dir({"home_village"});
  {
    LogCapture logs;
    auto fb = make_fake_bot(cfg());
    fb.adb->on_screencap = [] { return home_screen(); };
    // The real collecting is replaced by a stop, so the final state tells where the first HOME
    // tick led.
    fb.bot->handlers().set(State::COLLECT, [](BotContext& b) { b.stop(); });
    fb.bot->run();
    EXPECT_TRUE(logs.has("Ishga tushishда birinchi yig'ish (gold/elixir/dark)..."));
    EXPECT_EQ(fb.bot->state(), State::COLLECT);
  }
  // farming_only takes precedence over collect_on_startup: the same first home goes to COLLECT
  // although the start-up collection is off.
  auto fb = make_fake_bot(cfg("strategy: farming_only\nvillage: {collect_on_startup: false}\n"));
  fb.adb->on_screencap = [] { return home_screen(); };
  fb.bot->handlers().set(State::COLLECT, [](BotContext& b) { b.stop(); });
  fb.bot->run();
  EXPECT_EQ(fb.bot->state(), State::COLLECT);
}

TEST(VellBotHome, ReconnectButtonLeadsToReconnect) {
  WorkDir dir({"home_village", "reconnect_button"});
  auto fb = make_fake_bot(cfg());
  // The screen shows the reconnect button and no home element, so the real HOME handler has to
  // choose RECONNECT instead of counting a missing home.
  fb.adb->on_screencap = [] { return screen_with({{"reconnect_button", {600, 400}}}); };
  bool reconnect_seen = false;
  fb.bot->handlers().set(State::RECONNECT, [&](BotContext& b) {
    reconnect_seen = true;
    b.stop();
  });
  fb.bot->run();
  EXPECT_TRUE(reconnect_seen);
}

// Runs ticks until `done` says so; the handlers of the test decide the states.
void stop_after(VellBot& bot, State state, int* ticks, int limit) {
  // The handler leaves the state alone, so the same one runs in each tick until the limit. It
  // keeps the raw pointer to the counter, which must outlive the run.
  bot.handlers().set(state, [ticks, limit](BotContext& b) {
    if (++*ticks >= limit) b.stop();
  });
}

TEST(VellBotLoop, FailingCallbacksNeverBreakTheLoop) {
  WorkDir dir({"home_village"});
  // The log, status and statistics callbacks throw on every call. The run still gets its four
  // ticks, and error_count stays 0 because a failing observer is no fault of the bot.
  auto fb = make_fake_bot(
      cfg(), [](const logging::Record&, const std::string&) { throw std::runtime_error("log cb"); },
      [](const std::string&) { throw std::runtime_error("status cb"); },
      [](const Value&) { throw std::runtime_error("stats cb"); });
  int ticks = 0;
  stop_after(*fb.bot, State::HOME, &ticks, 4);
  fb.bot->run();
  EXPECT_EQ(ticks, 4);
  EXPECT_EQ(fb.bot->error_count(), 0);
  EXPECT_TRUE(std::filesystem::exists("logs/stats.json"));
}

// Notes the method before throwing, so the list holds attempted calls, including those that
// failed.
class ThrowingTelemetry : public TelemetryPort {
 public:
  bool enabled() const override { return true; }
  std::string db_path() const override { return "logs/telemetry.db"; }
  Value call(const std::string& method, const ValueList&) override {
    calls.push_back(method);
    throw std::runtime_error("disk full");
  }
  std::vector<std::string> calls;
};

TEST(VellBotLoop, TelemetryThatFailsOnceIsSwitchedOff) {
  WorkDir dir({"home_village"});
  LogCapture logs;
  auto fb = make_fake_bot(cfg());
  auto telemetry = std::make_shared<ThrowingTelemetry>();
  auto notifier = std::make_shared<RecordingNotifier>();
  fb.bot->set_telemetry(telemetry);
  fb.bot->set_notifier(notifier);
  int ticks = 0;
  fb.bot->handlers().set(State::HOME, [&](BotContext& b) {
    // start_session has already failed by the time of the first tick, so these three events must
    // not reach the port; the recorded calls stay at one.
    b._telemetry_event("record_cycle");
    if (++ticks >= 3) b.stop();
  });
  fb.bot->run();
  EXPECT_EQ(telemetry->calls, (std::vector<std::string>{"start_session"}));
  EXPECT_EQ(logs.count("Telemetriya 'start_session' yiqildi — O'CHIRILDI, farm sikli davom etadi: disk full"), 1);
  EXPECT_EQ(ticks, 3);
  EXPECT_EQ(notifier->events().back(), "stop");
  // The next run tries it again.
  ticks = 0;
  // The switch-off lasts for one run. The second run calls start_session again, which adds a
  // second entry to the same list.
  fb.bot->run();
  EXPECT_EQ(telemetry->calls, (std::vector<std::string>{"start_session", "start_session"}));
}

// Records each method with its number of arguments, as in record_error/1. Just end_session returns
// a map; the other methods return an empty Value, as a port with nothing to report would.
class SummaryTelemetry : public TelemetryPort {
 public:
  bool enabled() const override { return true; }
  std::string db_path() const override { return "logs/telemetry.db"; }
  Value call(const std::string& method, const ValueList& args) override {
    calls.push_back(method + "/" + std::to_string(args.size()));
    if (method != "end_session") return Value();
    return yaml::parse("{session_id: 1, attacks: 7, cycles: 31, duration_sec: 3725.0, duration_human: 1s 2d 5son}");
  }
  std::vector<std::string> calls;
};

TEST(VellBotLoop, TelemetrySessionAndRecoveryEvents) {
  WorkDir dir({"home_village"});
  LogCapture logs;
  auto fb = make_fake_bot(cfg());
  fb.adb->on_screencap = [] { return home_screen(); };
  auto telemetry = std::make_shared<SummaryTelemetry>();
  fb.bot->set_telemetry(telemetry);
  EXPECT_TRUE(logs.has("Doimiy telemetriya YOQILGAN: logs/telemetry.db"));
  int ticks = 0;
  fb.bot->handlers().set(State::HOME, [&](BotContext& b) {
    // The first tick fails and is recorded as an error. Recovery then sees the home screen, and
    // the second HOME tick stops the run, which closes the session.
    if (++ticks == 1) throw std::runtime_error("bad frame");
    b.stop();
  });
  fb.bot->run();
  EXPECT_EQ(telemetry->calls, (std::vector<std::string>{"start_session/0", "record_error/1", "end_session/0"}));
  // The figures come from the map returned by the port, not from the bot's counters, which saw no
  // attack. The text matches 3725 s: 3600 + 120 + 5, or 1 hour, 2 minutes and 5 seconds.
  EXPECT_TRUE(logs.has("Telemetriya sessiyasi yopildi: 7 hujum, 31 sikl, 1s 2d 5son"));
}

class ThrowingNotifier : public NotifierPort {
 public:
  void send(const std::string&, const std::string&, bool) override { throw std::runtime_error("no network"); }
};

TEST(VellBotLoop, StopBeforeRunHasNoEffect) {
  WorkDir dir({"home_village"});
  auto fb = make_fake_bot(cfg());
  fb.bot->set_notifier(std::make_shared<ThrowingNotifier>());
  // run() clears a stop that came before it. Otherwise the loop would end before the second tick;
  // the notifier that throws must not cut the run short either.
  fb.bot->stop();
  int ticks = 0;
  stop_after(*fb.bot, State::HOME, &ticks, 2);
  fb.bot->run();
  EXPECT_EQ(ticks, 2);
}

TEST(VellBotLoop, MaxRetriesOneEndsAtFirstException) {
  WorkDir dir({"home_village"});
  LogCapture logs;
  // With a limit of 1 the first exception already reaches it, so the run goes from the error
  // straight to the clean-up without a recovery pass.
  auto fb = make_fake_bot(cfg("bot: {max_retries: 1}\n"));
  auto notifier = std::make_shared<RecordingNotifier>();
  fb.bot->set_notifier(notifier);
  fb.adb->on_screencap = []() -> cv::Mat { throw device::AdbError("screencap bajarilmadi"); };
  fb.bot->run();
  EXPECT_TRUE(logs.has("ERROR Kutilmagan xato: screencap bajarilmadi"));
  EXPECT_TRUE(logs.has("ERROR Maksimal xato soni (1) oshdi. Bot to'xtatildi."));
  EXPECT_TRUE(logs.has("Bot tugatildi. Jami hujumlar: 0"));
  EXPECT_EQ(notifier->events(), (std::vector<std::string>{"start", "error", "stop"}));
  EXPECT_EQ(notifier->sent[1].text, "🛑 Maksimal xato soni (1) oshdi — bot to'xtadi.");
  EXPECT_TRUE(std::filesystem::exists("logs/stats.json"));
}

// One fault, one error: the recovery pass after an exception does not count it again, so with
// no confirmed home in between the fifth exception ends the run.
TEST(VellBotLoop, DefaultRetriesEndAtFifthExceptionWithWarningAtFour) {
  WorkDir dir({"home_village"});
  LogCapture logs;
  auto fb = make_fake_bot(cfg());
  auto notifier = std::make_shared<RecordingNotifier>();
  fb.bot->set_notifier(notifier);
  fb.adb->on_screencap = [] { return home_screen(); };  // recovery finds home at once
  int raised = 0;
  // Replacing the HOME handler also removes the code that confirms home and clears the error
  // count. The count therefore climbs 1, 2, 3, 4, 5 although recovery finds the home screen each
  // time.
  fb.bot->handlers().set(State::HOME, [&](BotContext&) {
    ++raised;
    throw device::AdbError("boom");
  });
  fb.bot->run();
  EXPECT_EQ(raised, 5);
  EXPECT_EQ(fb.bot->error_count(), 5);
  EXPECT_EQ(fb.bot->run_end(), RunEnd::ErrorLimit);
  // Exceptions 1 to 4 are each followed by a recovery pass; the fifth reaches the limit and ends
  // the run before another pass.
  EXPECT_EQ(logs.count("Xato tiklash: xavfsiz HOME ga qaytish urinilmoqda..."), 4);
  EXPECT_TRUE(logs.has("Xato tiklash: xavfsiz HOME ga qaytish urinilmoqda... (1/5)"));
  EXPECT_TRUE(logs.has("Xato tiklash: xavfsiz HOME ga qaytish urinilmoqda... (4/5)"));
  EXPECT_TRUE(logs.has("Eskalatsiya: qo'shimcha BACK urinishlari (error_count=3)"));
  EXPECT_TRUE(logs.has("Eskalatsiya: o'yin majburan qayta ishga tushirilmoqda (error_count=4)"));
  EXPECT_TRUE(logs.has("Xato tiklash: AYNI muammo ('HOME:AdbError') 2 marta ketma-ket takrorlandi."));
  auto events = notifier->events();
  // The first two error messages both belong to count 4: the warning about the coming limit, then
  // the forced restart of the game. The third follows at count 5.
  EXPECT_EQ(events, (std::vector<std::string>{"start", "error", "error", "error", "stop"}));
  EXPECT_EQ(notifier->sent[1].text, "⚠️ Ketma-ket xatolar ko'p (4/5) — bot yaqinda to'xtashi mumkin.");
  EXPECT_EQ(notifier->sent[2].text, "♻️ Bot: ketma-ket muammolar (4/5) — o'yin qayta ishga tushirilmoqda.");
  // The statistics count recovery passes, so they say 4 while error_count() says 5.
  EXPECT_EQ(fb.bot->stats_snapshot().errors, 4);
}

TEST(VellBotLoop, ScheduleEndsOnlyInSafeState) {
  WorkDir dir({"home_village"});
  LogCapture logs;
  // 0.00002 h = 72 ms.
  auto fb = make_fake_bot(cfg("schedule: {enabled: true, run_hours: 0.00002}\n"));
  auto notifier = std::make_shared<RecordingNotifier>();
  fb.bot->set_notifier(notifier);
  std::vector<State> seen;
  auto& h = fb.bot->handlers();
  h.set(State::HOME, [&](BotContext& b) { seen.push_back(State::HOME); b.set_state(State::DEPLOY); });
  h.set(State::DEPLOY, [&](BotContext& b) {
    seen.push_back(State::DEPLOY);
    // Sleeping 150 ms carries the run past its 72 ms end while in DEPLOY. FINISH must still run,
    // and the end takes effect back in HOME before another HOME tick, hence three entries in seen.
    b._interruptible_sleep(0.15);
    b.set_state(State::FINISH);
  });
  h.set(State::FINISH, [&](BotContext& b) { seen.push_back(State::FINISH); b.set_state(State::HOME); });
  fb.bot->run();
  EXPECT_EQ(seen, (std::vector<State>{State::HOME, State::DEPLOY, State::FINISH}));
  EXPECT_EQ(fb.bot->state(), State::HOME);
  EXPECT_TRUE(logs.has("Rejalashtirilgan vaqt tugadi — bot xavfsiz to'xtayapti."));
  EXPECT_EQ(notifier->events(), (std::vector<std::string>{"start", "schedule", "stop"}));
  EXPECT_TRUE(notifier->sent[1].force);
}

TEST(VellBotWatchdog, StuckStateForcesRecoveryWithoutCountingAnError) {
  WorkDir dir({"home_village"});
  LogCapture logs;
  auto fb = make_fake_bot(cfg("bot: {watchdog: {stuck_timeout: 0.2}}\n"));
  fb.adb->on_screencap = [] { return home_screen(); };
  int home_ticks = 0;
  bool recovery_seen = false;
  Clock::time_point first_home_tick{};
  Clock::time_point recovery_at{};
  auto& h = fb.bot->handlers();
  // The handler neither changes the state nor reports progress, so the time since the last
  // progress grows with each 20 ms tick until it passes 0.2 s.
  h.set(State::HOME, [&](BotContext& b) {
    if (home_ticks++ == 0) first_home_tick = Clock::now();
    b._interruptible_sleep(0.02);
  });
  h.set(State::ERROR_RECOVERY, [&](BotContext& b) {
    recovery_seen = true;
    recovery_at = Clock::now();
    // Checked inside the handler, before a recovery pass could change the count: being stuck is
    // counted as a recovery, not as an error.
    EXPECT_EQ(b.error_count(), 0);
    b.stop();
  });
  const auto run_started = Clock::now();
  fb.bot->run();
  EXPECT_TRUE(recovery_seen);
  // The same state ticked over and over without progress; the watchdog waited its full timeout
  // (counted from the run's start, which is the last progress) before forcing the recovery.
  EXPECT_GE(home_ticks, 2);
  EXPECT_GE(recovery_at - run_started, std::chrono::milliseconds(200));
  EXPECT_GT(recovery_at, first_home_tick);
  EXPECT_TRUE(logs.has("(holat: HOME) — majburiy tiklash."));
  EXPECT_EQ(fb.bot->stats_snapshot().recoveries, 1);
}

// A waiting bot lets its screenshot's analysis go (many bots in one process would otherwise all
// hold theirs); the short pauses between taps keep it for the next look at the same frame. Told
// by the half-size copy a whole-screen search for an absent element needs: built once per frame.
TEST(VellBotMemory, AWaitReleasesTheScreenshotsAnalysisAShortPauseKeepsIt) {
  // attack_button is available as a template but never drawn, so each look has to search the whole
  // screen in vain and needs the reduced copy.
  WorkDir dir({"home_village", "attack_button"});
  auto fb = make_fake_bot(cfg());
  fb.adb->on_screencap = [] { return home_screen(); };
  int64_t first = -1, after_short_pause = -1, after_wait = -1;
  bool absent_throughout = true;
  fb.bot->handlers().set(State::HOME, [&](BotContext& b) {
    const cv::Mat screen = b.screenshot();
    // A reference, not a copy: look() reads the counter after its own search and so sees a copy
    // built by that search.
    const auto& st = b.vision().stats();
    auto look = [&] {
      if (b.vision().template_match(screen, "attack_button")) absent_throughout = false;
      return st.reduced_frames_built;
    };
    first = look();
    b._interruptible_sleep(0.05);
    after_short_pause = look();
    // Long enough to count as a wait, unlike the 0.05 s above. The screen variable still holds the
    // pixels, so the analysis can be rebuilt without a new screenshot.
    b._interruptible_sleep(0.6);
    after_wait = look();
    b.stop();
  });
  fb.bot->run();
  EXPECT_TRUE(absent_throughout);
  // If no reduced copy had been built at all, the comparison after the short pause would hold
  // without proving anything.
  ASSERT_GT(first, 0);
  EXPECT_EQ(after_short_pause, first);  // the same frame's analysis was reused
  EXPECT_EQ(after_wait, first + 1);     // analysed again from the screenshot
}

TEST(VellBotWatchdog, ZeroTimeoutNeverFires) {
  WorkDir dir({"home_village"});
  // Zero means off. Taken as a length of time it would already have passed at the first check, and
  // ten quiet ticks would be impossible.
  auto fb = make_fake_bot(cfg("bot: {watchdog: {stuck_timeout: 0}}\n"));
  int ticks = 0;
  fb.bot->handlers().set(State::HOME, [&](BotContext& b) {
    b._interruptible_sleep(0.02);
    if (++ticks >= 10) b.stop();
  });
  fb.bot->run();
  EXPECT_EQ(fb.bot->stats_snapshot().recoveries, 0);
  EXPECT_EQ(ticks, 10);
}

TEST(VellBotRecovery, DeviceBackOnThirdReconnect) {
  WorkDir dir({"home_village"});
  LogCapture logs;
  auto fb = make_fake_bot(cfg(), {}, {}, {}, 0.05);
  fb.adb->on_screencap = [] { return home_screen(); };
  std::atomic<bool> dead{false};
  fb.adb->on_alive = [&] { return !dead.load(); };
  // FakeAdb raises connects before it calls this function. The run's own connect is number 1 and
  // the reconnects are 2, 3 and 4, so the third reconnect is the one that succeeds.
  fb.adb->on_connect = [&] {
    // The device answers again from the third reconnect on (the first connect is the run's).
    if (fb.adb->connects >= 4) dead = false;
    return !dead.load();
  };
  int home_ticks = 0;
  fb.bot->handlers().set(State::HOME, [&](BotContext& b) {
    if (++home_ticks == 1) {
      // The device has to be dead before the exception leaves the handler, since the liveness
      // check made afterwards is what tells a lost device from an ordinary error.
      dead = true;
      throw device::AdbError("device offline");
    }
    b.stop();
  });
  auto start = Clock::now();
  fb.bot->run();
  EXPECT_EQ(home_ticks, 2);
  EXPECT_EQ(fb.bot->stats_snapshot().adb_reconnects, 3);
  EXPECT_EQ(fb.bot->error_count(), 0);
  EXPECT_TRUE(logs.has("WATCHDOG: ADB qayta ulandi (urinish 3/10)."));
  // The pauses of 2 and 4 s between the three reconnects shrink by the 0.05 scale to 0.3 s in all;
  // 0.02 s is allowed for timer inaccuracy.
  EXPECT_GE(seconds_since(start), (2 + 4) * 0.05 - 0.02);
}

TEST(VellBotRecovery, GoHomeSafePressesNothingOnHomeAndSkipsRewards) {
  WorkDir dir({"home_village", "skip_button"});
  auto fb = make_fake_bot(cfg());
  fb.adb->on_screencap = [] { return home_screen(); };
  fb.bot->_go_home_safe();
  EXPECT_TRUE(fb.adb->taken().empty());
  int calls = 0;
  fb.adb->on_screencap = [&] {
    // The first screenshot shows the skip button and the later ones show home. The tap lands on
    // the centre of the 64x40 patch: 500 + 32 = 532 and 300 + 20 = 320.
    return ++calls == 1 ? screen_with({{"skip_button", {500, 300}}}) : home_screen();
  };
  fb.bot->_go_home_safe();
  EXPECT_EQ(fb.adb->taken(), (std::vector<std::string>{"tap 532 320"}));
  fb.adb->actions.clear();
  fb.adb->on_screencap = [] { return screen_with({}); };
  fb.bot->_go_home_safe();
  // Key 4 is Android's BACK. On a screen where nothing is recognised the way home is limited to
  // five presses, so the call returns even if home never appears.
  EXPECT_EQ(fb.adb->taken(), std::vector<std::string>(5, "key 4"));
}

TEST(VellBotPopup, PriorityTapAndAttemptLimit) {
  WorkDir dir({"home_village", "ok_button", "event_continue_button"});
  LogCapture logs;
  auto fb = make_fake_bot(cfg());
  // Both windows are visible at once. The expected tap at 700 + 32, 500 + 20 belongs to
  // event_continue_button, so that one goes before ok_button.
  cv::Mat covered = screen_with({{"ok_button", {100, 100}}, {"event_continue_button", {700, 500}}});
  fb.adb->on_screencap = [&] { return covered; };
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(fb.bot->_dismiss_blocking_popup(covered));
  // The fourth call returns false with the same screen still covered, and it taps nothing: the
  // list holds three taps.
  EXPECT_FALSE(fb.bot->_dismiss_blocking_popup(covered));
  EXPECT_EQ(fb.adb->taken(), std::vector<std::string>(3, "tap 732 520"));
  // A confirmed home gives the windows their attempts back.
  fb.adb->on_screencap = [] { return home_screen(); };
  fb.bot->_handle_home();
  EXPECT_TRUE(fb.bot->_dismiss_blocking_popup(covered));
  EXPECT_TRUE(logs.has("Ekranni to'sgan oyna topildi — 'event_continue_button' (732,520) score=1.000 bosiladi (urinish 1/3)"));
}

TEST(VellBotPopup, CardPackIsCutThreeTimes) {
  WorkDir dir({"home_village", "event_card_pack"});
  auto fb = make_fake_bot(cfg());
  // The expected strokes are diagonals of 120 ms, the middle one mirrored left to right. On this
  // 1600x900 frame 624 and 992 are 0.39 and 0.62 of the width, 333 and 567 are 0.37 and 0.63 of
  // the height.
  cv::Mat covered = screen_with({{"event_card_pack", {600, 300}}}, 1600, 900);
  EXPECT_TRUE(fb.bot->_dismiss_blocking_popup(covered));
  EXPECT_EQ(fb.adb->taken(), (std::vector<std::string>{"swipe 624 333 992 567 120", "swipe 992 333 624 567 120",
                                                       "swipe 624 333 992 567 120"}));
}

TEST(VellBotHome, OtherAppInFrontRelaunchesWithCooldown) {
  WorkDir dir({"home_village"});
  LogCapture logs;
  auto fb = make_fake_bot(cfg());
  // Another package in front is what permits the relaunch; a missing home element alone would just
  // be tried again.
  fb.adb->foreground = "com.android.launcher3";
  fb.adb->on_screencap = [] { return screen_with({}); };
  // Fail 1: nothing; fail 2: relaunch (count back to 0); fails 3-4: within the cool-down.
  for (int i = 0; i < 4; ++i) fb.bot->_handle_home();
  EXPECT_EQ(fb.adb->restarts, 1);
  EXPECT_EQ(logs.count("O'yin OLDINDA EMAS (foreground='com.android.launcher3'"), 1);
  EXPECT_TRUE(logs.has("Ekran topilmadi [HOME urinish 1/3]"));
  EXPECT_TRUE(logs.has("Asosiy ekran topilmadi — xavfsiz qayta urinish (2/3)"));
  auto shots = std::distance(std::filesystem::directory_iterator("screenshots"), std::filesystem::directory_iterator());
  // A home that isn't found leaves a picture for diagnosis. The number isn't fixed here, so at
  // least one file is enough.
  EXPECT_GE(shots, 1);
}

TEST(VellBotHome, ForceAfterRecoverRetries) {
  WorkDir dir({"home_village"});
  LogCapture logs;
  // With relaunching off, the failures add up undisturbed to the default limit of three.
  auto fb = make_fake_bot(cfg("bot: {foreground_relaunch: {enabled: false}}\n"));
  fb.adb->on_screencap = [] { return screen_with({}); };
  for (int i = 0; i < 3; ++i) fb.bot->_handle_home();
  EXPECT_TRUE(logs.has("HOME 3 marta topilmadi — MAJBURAN davom (hujумга urinamiz)"));
  // The third failure moves on to the attack path instead of recovery, and it costs no error.
  EXPECT_EQ(fb.bot->state(), State::CHECK_ARMY);
  EXPECT_EQ(fb.bot->error_count(), 0);
}

TEST(VellBotHome, WeakHomeAcceptedOnlyWithMargin) {
  WorkDir dir({"home_village"});
  // Unrelated noise over the template at its full strength (a washed-out copy would be refused
  // as dimmed), so that its score lands between 0.72 and 0.8.
  cv::Mat screen = home_screen();
  // A view into screen, not a copy. Writing the mixed pixels back through it changes the screen
  // itself, because size and type stay the same and OpenCV then keeps the memory.
  cv::Mat patch = screen(cv::Rect(HOME_AT.x, HOME_AT.y, 64, 40));
  cv::Mat noise = template_image("noise");
  cv::Mat wide;
  patch.convertTo(wide, CV_32FC3);
  cv::Mat extra;
  // Floating point is needed because the noise gets negative values once its mean is taken away;
  // 8-bit pixels would cut them off at 0.
  noise.convertTo(extra, CV_32FC3);
  extra -= cv::mean(extra);
  // For unrelated patches of equal contrast the correlation falls to about 1 / sqrt(1 + 0.8 x 0.8)
  // = 0.78, which is inside the wanted range. The conversion back to 8 bits clips to 0..255 and
  // can shift it slightly.
  wide += extra * 0.8;
  wide.convertTo(patch, CV_8UC3);
  auto fb = make_fake_bot(cfg());
  double score = fb.bot->vision().best_match_score(screen, "home_village");
  // These two checks guard the premise: outside the range, the answers below would say nothing
  // about the margin.
  ASSERT_GT(score, 0.72);
  ASSERT_LT(score, 0.8);
  EXPECT_TRUE(fb.bot->_is_on_home(screen));
  // The same screen is refused once the margin is zero, so it was the margin that let the weaker
  // match through.
  auto strict = make_fake_bot(cfg("bot: {match_warn_margin: 0}\n"));
  EXPECT_FALSE(strict.bot->_is_on_home(screen));
}

TEST(VellBotStop, FromAnotherThreadDuringLongWait) {
  WorkDir dir({"home_village"});
  auto fb = make_fake_bot(cfg());
  std::atomic<bool> waiting{false};
  fb.bot->handlers().set(State::HOME, [&](BotContext& b) {
    waiting = true;
    b._interruptible_sleep(60);
  });
  std::thread t([&] { fb.bot->run(); });
  while (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The flag is raised just before the sleep begins, so this short delay lets the handler get into
  // it. The stop then has to wake a wait already under way.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto start = Clock::now();
  fb.bot->stop();
  t.join();
  // Far below the 60 s sleep; the margin is for the shutdown's own work on a busy machine.
  EXPECT_LT(seconds_since(start), 5.0);
  EXPECT_FALSE(fb.bot->running());
}

TEST(VellBotStats, SnapshotIsConsistentWhileUpdating) {
  WorkDir dir({"home_village"});
  auto fb = make_fake_bot(cfg());
  std::atomic<bool> done{false};
  // Takes snapshots without pause while the main thread writes. Seeing one counter ahead of the
  // other would mean that a snapshot was taken halfway through an update.
  std::thread reader([&] {
    while (!done) {
      BotStats s = fb.bot->stats_snapshot();
      // Every update adds to both counters at once.
      ASSERT_EQ(s.attacks, s.skips);
    }
  });
  // Both records are made inside one update_stats call, which makes them a single step for
  // readers; two separate calls would let the counters differ for a moment.
  for (int i = 0; i < 20000; ++i) fb.bot->update_stats([](BotStats& s) { s.record_attack_loot(1, 2, 3); s.record_skip(); });
  done = true;
  reader.join();
  // Equal counters could still hide lost updates, so the total is compared with the number of
  // calls.
  EXPECT_EQ(fb.bot->stats_snapshot().attacks, 20000);
}

// A wait of NaN or of an absurd length never reaches an undefined duration cast: NaN does
// not wait, a huge wait still ends at once on stop.
TEST(StopFlagWait, NanAndHugeWaits) {
  StopFlag flag;
  auto t0 = std::chrono::steady_clock::now();
  // The return value says whether the flag was set. It isn't set yet, so NaN and a negative length
  // both give false at once.
  EXPECT_FALSE(flag.wait_for(std::nan("")));
  EXPECT_FALSE(flag.wait_for(-5));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(200));
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    flag.set();
  });
  // Returns true when the other thread sets the flag after about 50 ms, although 1e300 s is far
  // beyond what a clock duration can hold.
  EXPECT_TRUE(flag.wait_for(1e300));
  setter.join();
}

// Impossible numbers in the bot's own settings give their defaults, each with one warning.
TEST(VellBotConstruction, ImpossibleNumbersFallBackWithWarnings) {
  WorkDir dir({});
  LogCapture logs;
  // Three kinds of bad value: not a number, a word where an integer is expected, and infinity.
  // Each warning names the full path of its setting.
  auto fb = make_fake_bot(cfg("bot: {watchdog: {stuck_timeout: .nan}, max_retries: many, next_delay: .inf}\n"));
  EXPECT_TRUE(logs.has("Sozlama bot.watchdog.stuck_timeout = .nan noto'g'ri"));
  EXPECT_TRUE(logs.has("Sozlama bot.max_retries = 'many' noto'g'ri (kutilgan: butun son) — standart 5 ishlatiladi"));
  EXPECT_TRUE(logs.has("Sozlama bot.next_delay = .inf noto'g'ri"));
  // The setting may be read in more than one place, but the log must complain about it just once.
  EXPECT_EQ(logs.count("Sozlama bot.watchdog.stuck_timeout"), 1);
}

// The start-up summary names only what runs: pacing is on and plugged in, telemetry runs only
// when switched on; building and upgrades are carried and on.
TEST(VellBotStartup, SummaryNamesOnlyRunningServices) {
  // Each round builds its own folder, log capture and bot, so the lines counted in the second
  // round don't include those of the first.
  for (bool telemetry : {false, true}) {
    WorkDir dir({});
    LogCapture logs;
    auto fb = make_fake_bot(cfg(std::string("telemetry: {enabled: ") + (telemetry ? "true" : "false") +
                                "}\nhumanize: {enabled: true}\n"));
    fb.bot->_log_startup_summary();
    const std::string want = telemetry ? "INFO   • Ishlayotgan xizmatlar: zoom-out, telemetriya"
                                       : "INFO   • Ishlayotgan xizmatlar: zoom-out";
    // The lambda after << runs just when the comparison fails and prints the captured log, which
    // shows what the summary said instead.
    EXPECT_EQ(logs.count(want), 1) << [&] {
      std::string all;
      for (const auto& l : logs.lines()) all += l + "\n";
      return all;
    }();
    EXPECT_TRUE(logs.has("Avto-bino-qurish: yoqilgan (wall_first=ha)"));
    EXPECT_TRUE(logs.has("Avto bino ko'tarish: yoqilgan"));
    EXPECT_TRUE(logs.has(", inson-simon pauzalar"));  // humanize.enabled: the pacing is plugged in
  }
}

TEST(VellBotReadiness, ReportFromFilesAndRegions) {
  WorkDir dir({"attack_button", "find_match_button"});
  // The region file is written before the bot is built, because the constructor already loads it.
  write_file_atomic("roi_config.yaml",
                    "screen_resolution: {width: 1920, height: 1080}\nloot_gold_roi: {x: 1350, y: 28, w: 180, h: 40}\n");
  auto fb = make_fake_bot(cfg());
  auto r = fb.bot->feature_readiness_report();
  // Entries are read by their position, so the order of the report is part of what this test
  // relies on: a feature inserted further up would shift the indices below.
  EXPECT_EQ(r[0].status, "ready");
  EXPECT_EQ(r[1].status, "ready");
  // Defaults merged: the dead-base gate is open, its region missing.
  EXPECT_EQ(r[11].status, "not_calibrated");
  // The laboratory's gate is open by default and its unit is carried: its templates are missing.
  EXPECT_EQ(r[13].status, "not_calibrated");
  EXPECT_EQ(r[15].status, "ready");  // zoom-out: plugged in by the composition root
}

TEST(VellBotScreen, RegionsScaledOnConnect) {
  WorkDir dir({"home_village"});
  write_file_atomic("roi_config.yaml",
                    "screen_resolution: {width: 1920, height: 1080}\nloot_gold_roi: {x: 1350, y: 28, w: 180, h: 40}\n"
                    "note: keep\n");
  LogCapture logs;
  auto fb = make_fake_bot(cfg("resolution: 1600x900\n"));
  ASSERT_TRUE(fb.bot->connect());
  auto r = fb.bot->_roi_from("loot_gold_roi");
  ASSERT_TRUE(r);
  // Each value is multiplied by 1600 / 1920 = 900 / 1080 = 0.8333 and rounded: 1350 becomes 1125,
  // 28 becomes 23, 180 becomes 150 and 40 becomes 33.
  EXPECT_EQ(*r, (vision::Region{1125, 23, 150, 33}));
  // The reference size is updated along with the regions, so the two keep describing the same
  // screen; a stale 1920 beside scaled values would invite a second scaling.
  EXPECT_EQ(fb.bot->roi_config().get_int("screen_resolution.width", 0), 1600);
  EXPECT_EQ(fb.bot->roi_config().get_string("note", ""), "keep");
  EXPECT_TRUE(logs.has("OCR ROI avto-masshtablandi: reference 1920x1080 → joriy 1600x900 (nisbat 0.8333 x 0.8333, 1 ROI)"));
  // The fake device reports 1280x720 from wm_size(), yet the configured resolution is the one the
  // bot works with here.
  EXPECT_EQ(fb.bot->screen_w(), 1600);
  Value fallback = Value::list({1, 2, 3, 4});
  // army_count_roi isn't in the file, so the given list is used as x, y, width and height. Without
  // a fallback the result is empty and callers have to check it.
  EXPECT_EQ(*fb.bot->_roi_from("army_count_roi", &fallback), (vision::Region{1, 2, 3, 4}));
  EXPECT_FALSE(fb.bot->_roi_from("army_count_roi"));
}

TEST(VellBotScreen, MismatchWarnsWhenScalingImpossible) {
  WorkDir dir({"home_village"});
  write_file_atomic("roi_config.yaml", "screen_resolution: {width: 1600, height: 900}\n");
  LogCapture logs;
  // A landscape reference meets a portrait device, and the file has no region to scale. The
  // mismatch gives a warning and connect() still succeeds.
  auto fb = make_fake_bot(cfg("resolution: 1080x2400\n"));
  ASSERT_TRUE(fb.bot->connect());
  EXPECT_TRUE(logs.has("OGOHLANTIRISH: Template'lar 1600x900 o'lchamда kalibrlangan, hozirgi qurilma 1080x2400."));
}

TEST(VellBotScreen, CorruptRegionFileDisablesRegionsOnly) {
  WorkDir dir({"home_village"});
  // The list is never closed, so the file can't be parsed. The regions become an empty map and the
  // constructor goes on after one message.
  write_file_atomic("roi_config.yaml", "loot_gold_roi: {x: 1, y: [\n");
  LogCapture logs;
  auto fb = make_fake_bot(cfg());
  EXPECT_TRUE(fb.bot->roi_config().as_map().empty());
  EXPECT_EQ(logs.count("roi_config.yaml o'qib bo'lmadi"), 1);
  fb.adb->on_screencap = [] { return home_screen(); };
  // Recognising home works from the template images, so it must not suffer from the lost regions.
  EXPECT_TRUE(fb.bot->_is_on_home(home_screen()));
}

}  // namespace
}  // namespace sarvik
