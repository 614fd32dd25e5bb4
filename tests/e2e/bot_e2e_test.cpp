// The bot against the virtual device through a private adb server: scripted screens built
// from template images, faults from the device's control channel.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/file_util.h"
#include "app/yaml_io.h"
#include "app/compose/bot_assembly.h"
#include "core/bot_fakes.h"
#include "image_codec/image_codec.h"
#include "support/adb_fixture.h"
#include "support/sarvik_run.h"

namespace sarvik {
namespace {
using namespace sarvik::testing;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Package name given both to the scripted device and to the bot's adb.package. The two must agree,
// because the foreground check compares what the device reports with the configured package.
const char* GAME = "com.example.game";

std::string png(const cv::Mat& m) { return sarvik::image_codec::encode_png(m); }

// Screens of the scripted game, each a PNG of the device size.
VdeviceProcess::Options scripted_device(const std::string& start_frame, const std::string& foreground = GAME) {
  // Builds the scenario from in-memory PNGs and YAML. start_frame must be one of the names under
  // frames, and foreground is the package the device reports at first, so a test can begin with
  // another app in front.
  VdeviceProcess::Options o;
  o.files = {
      {"home.png", png(screen_with({{"home_village", {1100, 600}}}))},
      {"popup.png", png(screen_with({{"event_continue_button", {700, 500}}}))},
      {"reconnect.png", png(screen_with({{"reconnect_button", {600, 400}}}))},
      {"launcher.png", png(screen_with({}, 1280, 720))},
      {"plain.png", png(cv::Mat(720, 1280, CV_8UC3, cv::Scalar(30, 30, 140)))},
  };
  // A tap inside a region moves the device to its goto frame. Each region lies where its button
  // template was drawn, so the centre of the popup button, 700 + 64/2 by 500 + 40/2, is (732,520).
  // The sticky frame shows the popup picture too but leads back to itself, so no tap ever clears
  // it.
  o.scenario_yaml = std::string() +
                    "source: scripted\n"
                    "size: 1280x720\n"
                    "device: {realtime_input: false}\n"
                    "scripted:\n"
                    "  package: " + GAME + "\n"
                    "  foreground: " + foreground + "\n"
                    "  start_frame: " + start_frame + "\n"
                    "  launcher_frame: launcher\n"
                    "  frames:\n"
                    "    home: {png: home.png}\n"
                    "    popup:\n"
                    "      png: popup.png\n"
                    "      regions: [{name: cont, x: 700, y: 500, w: 64, h: 40, goto: home}]\n"
                    "    reconnect:\n"
                    "      png: reconnect.png\n"
                    "      regions: [{name: rc, x: 600, y: 400, w: 64, h: 40, goto: home}]\n"
                    "    launcher: {png: launcher.png}\n"
                    "    plain: {png: plain.png}\n"
                    "    sticky:\n"
                    "      png: popup.png\n"
                    "      regions: [{name: cont, x: 700, y: 500, w: 64, h: 40, goto: sticky}]\n";
  return o;
}

// The same names that scripted_device draws into its frames. A template used on a screen but left
// out here would not be asked for in the working folder.
const std::vector<std::string> TEMPLATES = {"home_village", "event_continue_button", "reconnect_button"};

// Parses the test's own YAML first and sets the fixture's values on top, so extra cannot override
// the adb keys set here or the tap delays. The collect_on_startup and humanize defaults give way
// to extra when it names them.
Value bot_config(AdbFixture& fx, const std::string& extra = "") {
  Value c = extra.empty() ? Value(ValueMap{}) : yaml::parse(extra);
  c.set_path("adb.serial", fx.device_address());
  c.set_path("adb.binary_path", fx.server().adb_path());
  c.set_path("adb.package", GAME);
  c.set_path("adb.connect_timeout", 3);
  c.set_path("bot.tap_delay_min", 0.0);
  c.set_path("bot.tap_delay_max", 0.0);
  // Keeps start-up collection out of the run unless a test asks for it, as the scripted frames
  // have no collectors to tap.
  if (!c.find_path("village.collect_on_startup")) c.set_path("village.collect_on_startup", false);
  // No human-like pauses (humanize.enabled would come back on by the migration of an unversioned file).
  if (!c.find_path("humanize")) c.set_path("humanize", yaml::parse("{action_jitter_min: 0, action_jitter_max: 0, micro_break_chance: 0}"));
  return c;
}

std::unique_ptr<VellBot> make_bot(AdbFixture& fx, const Value& config, double wait_scale = 0.1) {
  BotOptions o;
  o.fixed_wait_scale = wait_scale;
  // Keeps the options the bot prepared for its client and replaces just the environment, ports and
  // random seed with the fixture's. That leads the bot to the private adb server without losing
  // the rest of its own settings.
  o.adb_factory = [&fx](const Value& cfg, device::AdbClientOptions opts) {
    device::AdbClientOptions base = fx.client_options();
    opts.env = base.env;
    opts.auto_connect_ports = base.auto_connect_ports;
    opts.probe_ports = base.probe_ports;
    opts.random_seed = base.random_seed;
    return std::make_unique<device::AdbClient>(cfg, std::move(opts));
  };
  return build_bot(config, VellBot::LogCallback{}, VellBot::StatusCallback{},
                                   VellBot::StatsCallback{}, std::move(o));
}

// CHECK_ARMY stands for the attack cycle: it records what the test needs and ends the run.
void end_at_army(VellBot& bot, int* error_count_seen = nullptr) {
  // The error count is read before the stop, while the run is still in progress. The pointer is
  // kept by the handler, so the integer behind it must live until run() returns; null means the
  // test does not need the count.
  bot.handlers().set(State::CHECK_ARMY, [error_count_seen](BotContext& b) {
    if (error_count_seen) *error_count_seen = b.error_count();
    b.stop();
  });
}

// Plain substring search over the raw record lines, not parsed JSON. Fragments with quotes and
// colons must match the record's exact spelling, without added spaces.
bool record_has(const VdeviceProcess& d, const std::string& fragment) {
  for (const auto& l : d.record_lines())
    if (l.find(fragment) != std::string::npos) return true;
  return false;
}

TEST(BotE2E, EventPopupIsDismissedThenHomeConfirmed) {
  WorkDir dir(TEMPLATES);
  AdbFixture fx(scripted_device("popup"));
  LogCapture logs;
  auto bot = make_bot(fx, bot_config(fx));
  // Starts at -1 so that a run which never reaches CHECK_ARMY fails the zero check below instead
  // of passing by default.
  int errors = -1;
  end_at_army(*bot, &errors);
  bot->run();
  EXPECT_TRUE(logs.has("Ekranni to'sgan oyna topildi — 'event_continue_button' (732,520)"));
  EXPECT_TRUE(logs.has("Asosiy ekran tasdiqlandi"));
  EXPECT_TRUE(record_has(fx.device(), "\"kind\":\"tap\""));
  EXPECT_EQ(errors, 0);
  EXPECT_TRUE(logs.has("Bot tugatildi. Jami hujumlar: 0"));
}

TEST(BotE2E, OtherAppInFrontLeadsToRelaunch) {
  WorkDir dir(TEMPLATES);
  // The frame is home but the reported foreground is a launcher, so the bot has to bring the game
  // forward itself before HOME can be confirmed.
  AdbFixture fx(scripted_device("home", "com.android.launcher3"));
  LogCapture logs;
  auto bot = make_bot(fx, bot_config(fx));
  end_at_army(*bot);
  bot->run();
  // Nothing of the game on screen and the launcher in front: relaunched on the first failure.
  EXPECT_EQ(logs.count("O'yin OLDINDA EMAS (foreground='com.android.launcher3', kutilgan='com.example.game') — 1 marta"), 1);
  EXPECT_TRUE(record_has(fx.device(), "force_stop"));
  EXPECT_TRUE(record_has(fx.device(), "\"launch\""));
  EXPECT_TRUE(logs.has("Asosiy ekran tasdiqlandi"));
}

TEST(BotE2E, ConnectionLostDialogGoesThroughReconnect) {
  WorkDir dir(TEMPLATES);
  AdbFixture fx(scripted_device("reconnect"));
  LogCapture logs;
  auto bot = make_bot(fx, bot_config(fx));
  end_at_army(*bot);
  bot->run();
  auto lines = logs.lines();
  // Index of the first log line holding the fragment, or -1 when there is none.
  auto pos = [&](const std::string& f) {
    for (size_t i = 0; i < lines.size(); ++i)
      if (lines[i].find(f) != std::string::npos) return static_cast<int>(i);
    return -1;
  };
  int found = pos("Reconnect ekrani topildi");
  int trying = pos("Reconnect urinilmoqda...");
  int home = pos("Asosiy ekran tasdiqlandi");
  // With found known to be at least 0, the two strict comparisons also prove that the other
  // messages were logged: a missing one would be -1 and break the order.
  ASSERT_GE(found, 0);
  EXPECT_LT(found, trying);
  EXPECT_LT(trying, home);
  EXPECT_FALSE(logs.has("Reconnect tugmasi topilmadi"));
}

TEST(BotE2E, AdbServerKilledBetweenTicks) {
  WorkDir dir(TEMPLATES);
  AdbFixture fx(scripted_device("home"));
  LogCapture logs;
  auto bot = make_bot(fx, bot_config(fx));
  int visits = 0;
  int errors_at_second_home = -1;
  bot->handlers().set(State::CHECK_ARMY, [&](BotContext& b) {
    if (++visits == 1) {
      // Kills the server inside a handler, so the loss falls between two state steps. Going back
      // to HOME forces the bot to use adb again, and the second visit shows that it recovered.
      fx.server().kill_hard();
      b.set_state(State::HOME);
      return;
    }
    errors_at_second_home = b.error_count();
    b.stop();
  });
  bot->run();
  EXPECT_EQ(visits, 2);
  // The lost server must be repaired by the watchdog without being charged as an error of the run.
  EXPECT_EQ(errors_at_second_home, 0);
  EXPECT_TRUE(logs.has("WATCHDOG: ADB qayta ulandi"));
  EXPECT_GE(bot->stats_snapshot().adb_reconnects, 1);
}

TEST(BotE2E, DeviceGoneForSecondsAndBack) {
  WorkDir dir(TEMPLATES);
  AdbFixture fx(scripted_device("home"));
  LogCapture logs;
  auto bot = make_bot(fx, bot_config(fx), 0.25);
  int visits = 0;
  int errors_at_second_home = -1;
  std::thread back;
  bot->handlers().set(State::CHECK_ARMY, [&](BotContext& b) {
    if (++visits == 1) {
      // New connections are refused before the open one is dropped. In the other order adb could
      // reconnect at once and the outage would never be seen.
      fx.device().control("fault refuse on");
      // The device closes its listening socket a moment after answering; drop the open
      // connections only then, or adb is back in before the door shuts.
      auto shut = Clock::now() + std::chrono::seconds(5);
      while (port_accepts(fx.device().port()) && Clock::now() < shut)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      fx.device().control("fault drop");
      // Gone for at least 3 s and until a reconnect attempt has failed.
      back = std::thread([&] {
        std::this_thread::sleep_for(std::chrono::seconds(3));
        auto limit = Clock::now() + std::chrono::seconds(30);
        // The port stays shut until the counter reaches 2, so the bot has to go on trying while
        // the device is still away. The 30 s limit reopens it anyway, so a bot that gave up makes
        // the test fail rather than hang.
        while (bot->stats_snapshot().adb_reconnects < 2 && Clock::now() < limit)
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        fx.device().control("fault refuse off");
      });
      b.set_state(State::HOME);
      return;
    }
    errors_at_second_home = b.error_count();
    b.stop();
  });
  bot->run();
  // The thread exists only if the first visit happened, and joining one that was never started
  // would throw. It uses bot and fx, and destroying it unjoined would terminate the program, so it
  // is joined before the checks.
  if (back.joinable()) back.join();
  EXPECT_EQ(visits, 2);
  EXPECT_EQ(errors_at_second_home, 0);
  EXPECT_TRUE(logs.has("WATCHDOG: ADB/qurilma javob bermayapti — qayta ulanilmoqda..."));
  EXPECT_TRUE(logs.has("WATCHDOG: ADB qayta ulandi"));
  EXPECT_GE(bot->stats_snapshot().adb_reconnects, 2);
  // On failure the captured log is printed, leaving out just those DEBUG lines that mention an adb
  // command.
  if (HasFailure())
    for (const auto& l : logs.lines())
      if (l.rfind("DEBUG", 0) != 0 || l.find("ADB buyruq") == std::string::npos) std::cout << l << "\n";
}

TEST(BotE2E, ScreenThatNeverChangesTripsWatchdog) {
  WorkDir dir(TEMPLATES);
  AdbFixture fx(scripted_device("plain"));
  // The plain frame matches no template. A huge retry limit and disabled relaunching keep the
  // other ways out of HOME from acting first, so the two-second stuck timeout is what ends the
  // wait.
  LogCapture logs;
  auto bot = make_bot(fx, bot_config(fx, "bot: {watchdog: {stuck_timeout: 2}, home_recover_retries: 1000, "
                                         "foreground_relaunch: {enabled: false}}\n"));
  bool recovery = false;
  // Replaces the real recovery, so the test sees the moment of entry: the watchdog has forced the
  // state, but no error has been counted yet.
  bot->handlers().set(State::ERROR_RECOVERY, [&](BotContext& b) {
    recovery = true;
    EXPECT_EQ(b.error_count(), 0);
    b.stop();
  });
  bot->run();
  EXPECT_TRUE(recovery);
  EXPECT_TRUE(logs.has("(holat: HOME) — majburiy tiklash."));
  EXPECT_EQ(bot->stats_snapshot().recoveries, 1);
}

TEST(BotE2E, MaxRetriesEndsRunWithCleanupAndForcedSave) {
  WorkDir dir(TEMPLATES);
  AdbFixture fx(scripted_device("home"));
  fx.device().control("fault screencap not_png");
  LogCapture logs;
  auto bot = make_bot(fx, bot_config(fx, "bot: {max_retries: 3}\n"));
  end_at_army(*bot);
  bot->run();
  EXPECT_TRUE(logs.has("ERROR Maksimal xato soni (3) oshdi. Bot to'xtatildi."));
  EXPECT_TRUE(logs.has("ADB uzildi: " + fx.device_address()));
  EXPECT_TRUE(logs.has("Bot tugatildi. Jami hujumlar: 0"));
  auto text = read_file("logs/stats.json");
  ASSERT_TRUE(text);
  auto j = nlohmann::json::parse(*text);
  // With max_retries at 3 the saved file is expected to show 2 errors, the value at the final
  // save.
  EXPECT_EQ(j["errors"], 2);
}

TEST(BotE2E, StopFromAnotherThreadEndsLongWaitAndAdbCommand) {
  WorkDir dir(TEMPLATES);
  AdbFixture fx(scripted_device("home"));
  auto bot = make_bot(fx, bot_config(fx), 1.0);
  std::atomic<int> phase{0};
  bot->handlers().set(State::CHECK_ARMY, [&](BotContext& b) {
    phase = 1;
    // A wait far longer than the test allows: only an interrupted sleep lets the join below finish
    // within half a second.
    b._interruptible_sleep(60);
  });
  std::thread runner([&] { bot->run(); });
  while (phase == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The phase is set just before the sleep begins, so a short pause lets the runner enter the wait
  // before it is stopped.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto start = Clock::now();
  bot->stop();
  runner.join();
  EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 0.5);

  // A stop while a screenshot hangs on the device kills the adb command at once, and that
  // is not counted as an error.
  LogCapture logs;
  auto bot2 = make_bot(fx, bot_config(fx), 1.0);
  std::atomic<int> shots{0};
  bot2->handlers().set(State::CHECK_ARMY, [&](BotContext& b) {
    while (!b.stop_requested()) {
      b.screenshot();
      // Counts completed screenshots only; a call that hangs or throws does not reach this line.
      ++shots;
    }
  });
  std::thread runner2([&] { bot2->run(); });
  while (shots == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  fx.device().control("fault stall 30");
  // Gives the stall time to catch a screenshot. If the counter then stands still for 300 ms, the
  // stop below is known to arrive during a hanging adb command.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  int before = shots;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(shots, before);  // the screenshot in flight is stalled
  start = Clock::now();
  bot2->stop();
  runner2.join();
  EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 0.5);
  EXPECT_FALSE(logs.has("Kutilmagan xato"));
  fx.device().control("fault off");
}

TEST(BotE2E, SigkillMidRunLeavesStatsFileWhole) {
  WorkDir dir(TEMPLATES);
  // The popup never goes away: each HOME tick taps it, so the bot keeps running and saving.
  AdbFixture fx(scripted_device("sticky"));
  Value c = bot_config(fx, "bot: {popup: {max_attempts: 100000}}\nlogging: {file: run.log, console: false}\n");
  c.set_path("village.collect_on_startup", false);
  write_file_atomic("config.yaml", yaml::dump(c));
  pid_t pid = spawn_sarvik_run(fx);
  // Must hold before the kill below: kill() with a pid of -1 would signal every process the user
  // may signal, and 0 the test's own process group.
  ASSERT_GT(pid, 0);
  // Wait for the first save, then kill at once while the bot keeps working.
  auto deadline = Clock::now() + std::chrono::seconds(20);
  while (!fs::exists("logs/stats.json") && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The bot goes on working and saving during this time, so the kill may land in the middle of a
  // later rewrite of the file.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  ::kill(pid, SIGKILL);
  // Waiting reaps the child and makes sure it is gone before the file is read.
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(fs::exists("logs/stats.json"));
  auto text = read_file("logs/stats.json");
  ASSERT_TRUE(text);
  auto j = nlohmann::json::parse(*text);  // throws on a torn file
  EXPECT_TRUE(j.contains("uptime_human"));
  EXPECT_EQ(j["attacks"], 0);
}

TEST(BotE2E, CtrlCEndsRunThroughCleanup) {
  WorkDir dir(TEMPLATES);
  AdbFixture fx(scripted_device("sticky"));
  Value c = bot_config(fx, "bot: {popup: {max_attempts: 100000}}\nlogging: {file: run.log, console: false}\n");
  write_file_atomic("config.yaml", yaml::dump(c));
  pid_t pid = spawn_sarvik_run(fx);
  ASSERT_GT(pid, 0);
  auto deadline = Clock::now() + std::chrono::seconds(20);
  // A log that does not exist yet counts as not containing the text, so this can be polled from
  // the moment the process starts.
  auto log_has = [](const std::string& f) {
    auto t = read_file("run.log");
    return t && t->find(f) != std::string::npos;
  };
  // The signal is sent only once the bot is handling the popup. Sent during start-up, it could end
  // the process before its clean-up path is in place.
  while (!log_has("Ekranni to'sgan oyna topildi") && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ::kill(pid, SIGINT);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Tells a normal exit from death by the signal itself, which is what SIGINT does to a process
  // that does not handle it. The exit status has a meaning only in the first case.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(log_has("Bot foydalanuvchi tomonidan to'xtatildi (Ctrl+C)."));
  EXPECT_TRUE(log_has("Bot tugatildi. Jami hujumlar: 0"));
  EXPECT_TRUE(fs::exists("logs/stats.json"));
}

// One bot per working folder: a second `sarvik run` refuses with code 6 and names the owner;
// the lock of a killed bot is taken over; a user's stop ends with 0, no device with 3.
TEST(BotE2E, OneBotPerFolderAndExitCodes) {
  WorkDir dir(TEMPLATES);
  AdbFixture fx(scripted_device("sticky"));
  Value c = bot_config(fx, "bot: {popup: {max_attempts: 100000}}\nlogging: {file: run.log, console: false}\n");
  write_file_atomic("config.yaml", yaml::dump(c));
  // Counts occurrences rather than testing presence, because the runs of this test share one
  // run.log and a message from an earlier bot would otherwise satisfy a later wait.
  auto log_count = [](const std::string& f) {
    const std::string t = read_file("run.log").value_or("");
    int n = 0;
    for (size_t at = t.find(f); at != std::string::npos; at = t.find(f, at + 1)) ++n;
    return n;
  };
  auto log_has = [&](const std::string& f) { return log_count(f) > 0; };
  // Polls for up to 20 s until the text has appeared at least the given number of times, and
  // returns whether it did.
  auto wait_log = [&](const std::string& f, int times = 1) {
    auto deadline = Clock::now() + std::chrono::seconds(20);
    while (log_count(f) < times && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return log_count(f) >= times;
  };
  // Reaps the child and returns its exit code, or -1 if a signal ended it, so a crash cannot pass
  // for one of the expected codes.
  auto exit_code = [](pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  pid_t first = spawn_sarvik_run(fx);
  ASSERT_TRUE(wait_log("Ekranni to'sgan oyna topildi"));
  ASSERT_TRUE(fs::exists("sarvik.lock"));
  // The lock holds the owner's PID and a newline, for example "4321\n" for process 4321.
  EXPECT_EQ(read_file("sarvik.lock").value_or(""), std::to_string(first) + "\n");

  // Started while the first bot still runs in the same folder, so the lock's owner is alive.
  pid_t second = spawn_sarvik_run(fx);
  EXPECT_EQ(exit_code(second), 6);
  EXPECT_TRUE(log_has("Bu papkada boshqa bot ishlayapti (PID " + std::to_string(first) + ", sarvik.lock)"));

  ::kill(first, SIGKILL);  // no clean-up: the file stays behind
  // The result is not needed, but the wait is: a killed child that has not been reaped remains a
  // zombie with its PID in use, and the owner of the lock could still look alive to the next bot.
  exit_code(first);
  ASSERT_TRUE(fs::exists("sarvik.lock"));
  pid_t third = spawn_sarvik_run(fx);
  EXPECT_TRUE(wait_log("Eski qulf (PID " + std::to_string(first) + ", jarayon tugagan) olib qo'yildi"));
  // The count is taken before the wait starts, so one more message is needed: if 7 are in the log,
  // the wait ends at 8. That shows the third bot is working before it is interrupted.
  ASSERT_TRUE(wait_log("Ekranni to'sgan oyna topildi", log_count("Ekranni to'sgan oyna topildi") + 1));
  ::kill(third, SIGINT);
  EXPECT_EQ(exit_code(third), 0);
  // Unlike the killed bot, one stopped by the user removes its lock on the way out.
  EXPECT_FALSE(fs::exists("sarvik.lock"));
  // No litter of atomic writes either.
  for (const auto& e : fs::recursive_directory_iterator("."))
    EXPECT_EQ(e.path().string().find(".tmp"), std::string::npos) << e.path();

  // No device: the connect retries fail and the run says so with 3.
  c.set_path("adb.serial", "127.0.0.1:" + std::to_string(free_loopback_port()));
  // A short timeout and a single retry keep the failing start brief.
  c.set_path("adb.connect_timeout", 2);
  c.set_path("bot.connect_retries", 1);
  write_file_atomic("config.yaml", yaml::dump(c));
  EXPECT_EQ(exit_code(spawn_sarvik_run(fx)), 3);
  EXPECT_TRUE(log_has("Bot ishga tushmadi — ADB ulaning!"));
}

}  // namespace
}  // namespace sarvik
