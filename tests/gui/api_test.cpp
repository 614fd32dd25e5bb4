// The bridge with its outside calls replaced: what the page gets back, what changes on disk,
// and that refusals start nothing.
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "app/compose/bot_assembly.h"
#include "app/yaml_io.h"
#include "gui/api.h"
#include "gui/api_calls.h"
#include "gui/child_run.h"
#include "support/offline_adb.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace sarvik::gui {
namespace {
using sarvik::testing::TempDir;

// The second field is the connection state. "device" is adb's word for a usable connection, unlike
// the "offline" entry in the device list test. The serial also fills the last field.
device::AdbDevice ready_device(const std::string& serial) { return {serial, "device", "", "1600x900", serial}; }

// A bot that never reaches a device: its connection attempts wait (interruptibly) until
// stopped, or give up at once with `retries` 0.
std::unique_ptr<VellBot> unreachable_bot(Value config, VellBot::LogCallback log, VellBot::StatusCallback status,
                                         VellBot::StatsCallback stats, int retries, bool hide_not_connected) {
  // Set after the caller's settings, so these two values win over whatever the test's config
  // holds.
  config.set_path("bot.connect_retries", Value(retries));
  config.set_path("adb.binary_path", Value("/nonexistent/adb"));
  BotOptions options;
  // The client class is the real one and only its options are swapped, so the bot goes through its
  // own connection code without an adb server.
  options.adb_factory = [](const Value& c, device::AdbClientOptions o) {
    return std::make_unique<device::AdbClient>(c, sarvik::testing::offline_adb_options(std::move(o)));
  };
  // Swallows the single status "Ulanmagan" when asked and passes every other text on. That lets a
  // test see which status the bridge shows when the bot never reported being unconnected.
  auto wrapped = [status, hide_not_connected](const std::string& text) {
    if (hide_not_connected && text == "Ulanmagan") return;
    status(text);
  };
  return build_bot(config, std::move(log), wrapped, std::move(stats), options);
}

// State shared between a test and the service lambdas, which hold a reference to it, so it must
// outlive the Api. Counters and the release flag are atomic because worker threads touch them. The
// plain fields are set before the call that reads them.
struct Fakes {
  std::vector<device::AdbDevice> devices = {ready_device("emulator-5554")};
  Json emulators = Json::array();
  std::atomic<int> launches{0};
  std::atomic<int> bots_built{0};
  // A thousand attempts keep the bot trying until it is stopped; 0 makes it end by itself.
  int retries = 1000;
  bool hide_not_connected = false;
  // Holds back both the automatic calibration and, despite its name, the base scan. While it is
  // false either one stays "running" until a stop request, so tests can check what is refused
  // meanwhile.
  std::atomic<bool> release_calibration{false};
  // The manual calibration's child: a shell script standing in for `sarvik`, given the same
  // arguments.
  std::string self_program = "/bin/sh";
  // With exec the shell is replaced by sleep, so there is one process to end and no orphan left
  // behind the shell.
  std::string self_script = "exec sleep 30";
};

// The lambdas read the fakes when they are called, not when the Api is made. A test may therefore
// change devices or the child's script after make() and the next call sees it.
ApiServices fake_services(Fakes& f) {
  ApiServices s;
  s.find_adb = [](const Value&) { return std::optional<std::string>("/usr/bin/adb"); };
  s.list_devices = [&f](const Value&, bool) { return f.devices; };
  s.discover_emulators = [&f] { return f.emulators; };
  s.launch_emulator = [&f](const Json& entry) {
    ++f.launches;
    return Json{{"started", true}, {"name", entry.value("name", "")}, {"serial", entry.value("serial", "")}};
  };
  // Never finds the device: it polls stop() every 20 ms and answers only once told to give up. A
  // launch thus stays in progress for as long as a test needs it.
  s.wait_for_device = [](std::function<std::vector<std::string>()>, const std::string& serial, double, double,
                         std::function<bool()> stop) {
    while (!stop()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return Json{{"ok", false}, {"serial", serial}, {"error", "Kutish bekor qilindi"}};
  };
  s.decide_start_gate = default_api_services().decide_start_gate;  // the real decision
  s.emulator_search_scope = [] { return std::string("test"); };
  s.make_bot = [&f](const Value& c, VellBot::LogCallback l, VellBot::StatusCallback st, VellBot::StatsCallback sp) {
    ++f.bots_built;
    return unreachable_bot(c, std::move(l), std::move(st), std::move(sp), f.retries, f.hide_not_connected);
  };
  s.run_self = [&f](const std::vector<std::string>& args, const std::string& cwd,
                    std::function<void(const std::string&)> line, std::shared_ptr<device::Interruptor> stop) {
    // After -c and the script, sh takes the next word as $0 and the rest as $1 onwards. "sarvik"
    // fills $0, so "$*" in a script prints exactly the arguments the bridge passed.
    std::vector<std::string> argv{f.self_program, "-c", f.self_script, "sarvik"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_child_lines(argv, cwd, line, stop.get());
  };
  // Logs one line, asks one question, then waits for the release flag or an interrupt. The result
  // is the same either way, so tests need not care which came first.
  s.run_auto_calibration = [&f](const Value&, std::function<void(const std::string&)> log,
                                std::function<bool(const std::string&, const std::string&)> ask,
                                std::shared_ptr<device::Interruptor> stop) -> Json {
    log("qadam 1");
    ask("Savol", "ekranni oching");
    while (!f.release_calibration && !stop->interrupted()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Two matched, one copied and an empty roi give the counts 2, 1 and 0 in the outcome notice.
    // needs_screen is a list of maps, and it and missing each lead to a hint line of their own.
    return Json{{"matched", {"a", "b"}}, {"copied", {"c"}}, {"roi", Json::array()},
                {"needs_screen", {{{"screen", "army"}, {"names", {"x", "y"}}}}}, {"missing", {"z"}}};
  };
  // Waits like the calibration fake, but through a stop function instead of an interruptor. The
  // makespan_text in the estimate is the text the closing notice quotes.
  s.run_base_scan = [&f](const Value&, const std::string&, std::function<void(const std::string&)> log,
                         std::function<bool()> stop) {
    log("skan");
    while (!f.release_calibration && !stop()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return Json{{"ok", true}, {"reason", "ok"}, {"estimate", {{"makespan_text", "3 kun"}}}};
  };
  s.base_estimate = [](const std::string& account, const Value&) { return Json{{"ok", false}, {"reason", "snapshot_yoq"}, {"account", account}}; };
  s.base_accounts = [] { return std::vector<std::string>{"main"}; };
  s.rotation_account = [](const Value&) { return std::string(); };
  s.open_folder = [](const std::string&) {};
  s.log_path = [] { return std::string("/tmp/x.log"); };
  return s;
}

// The page's settings cut down to the one field a start needs. The serial equals the ready device
// in Fakes, so the gate opens unless a test changes the device list.
const Json SELECTED = Json{{"adb", {{"serial", "emulator-5554"}}}};

// Needs a "logs" list in its argument, because operator[] on a const json does not cope with a
// missing key. Lines gathered over several polls can be passed by wrapping them in a map under
// that key.
std::vector<std::string> messages(const Json& poll) {
  std::vector<std::string> out;
  for (const auto& e : poll["logs"]) out.push_back(e["msg"].get<std::string>());
  return out;
}

// Matches a part of the text, so a test can leave out prefixes, counts or error details that it
// does not care about.
bool has_message(const std::vector<std::string>& all, const std::string& fragment) {
  for (const auto& m : all)
    if (m.find(fragment) != std::string::npos) return true;
  return false;
}

// Each test gets its own directory and fakes. The Api from make() is a local of the test body, so
// it is destroyed before the fakes and the directory it refers to.
class ApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The two comments and the uneven spacing are there for the saving test, which checks that
    // they survive. Gold 100000 is the value the read-only test expects to find again.
    dir_.write("config.yaml", "# izoh\nloot_threshold:\n  gold: 100000   # oltin\nadb:\n  serial: \"emulator-5554\"\n"
                              "config_version: \"1.7.0\"\n");
    ::mkdir(dir_.file("templates").c_str(), 0755);
    // Not a real image, only a file with the right name. It is the one template in the directory,
    // matching the "1 template" in the finished calibration's notice.
    dir_.write("templates/home_village.png", "png");
  }
  std::unique_ptr<Api> make() { return std::make_unique<Api>(dir_.path(), fake_services(fakes_), "1.7.0"); }
  TempDir dir_;
  Fakes fakes_;
};

// No bot is needed for a poll: the status has a value from the start, while the statistics are
// null rather than a map of zeros.
TEST_F(ApiTest, APollWithNothingQueuedReturnsTheStatusAndNoStatistics) {
  auto api = make();
  Json p = api->poll_events();
  EXPECT_TRUE(p["logs"].empty());
  EXPECT_EQ(p["status"], "Ulanmagan");
  EXPECT_TRUE(p["stats"].is_null());
}

TEST_F(ApiTest, ABurstLargerThanTheQueueLosesItsOldestNotices) {
  auto api = make();
  for (int i = 0; i < 2500; ++i) api->notice("INFO", "n" + std::to_string(i));
  // The transports' text form of the poll is the same answer.
  auto m = messages(Json::parse(call_api_text(*api, "poll_events", Json::array())));
  // The queue holds 2000 entries. Of n0 to n2499 the first 500 are pushed out, so n500 is the
  // oldest left and the order is kept.
  ASSERT_EQ(m.size(), 2000u);
  EXPECT_EQ(m.front(), "n500");
  EXPECT_EQ(m.back(), "n2499");
}

TEST_F(ApiTest, StartStopAndTheEndOfTheBotAsThePageSeesThem) {
  // The bot's own connecting line is expected further down, so the level is set here and not taken
  // as an earlier test left it.
  logging::set_level(logging::Level::INFO);
  // With the bot's "Ulanmagan" held back, the status left after the stop has to be the bridge's
  // own "To'xtadi".
  fakes_.hide_not_connected = true;
  auto api = make();
  Json started = api->start_bot(SELECTED);
  ASSERT_TRUE(started["ok"].get<bool>()) << started.dump();
  EXPECT_TRUE(api->bot_running());
  // Pressed twice: refused before the gate or a second bot.
  Json again = api->start_bot(SELECTED);
  EXPECT_FALSE(again["ok"].get<bool>());
  EXPECT_EQ(again["error"], "Bot allaqachon ishlayapti");
  EXPECT_FALSE(again.contains("gate"));
  EXPECT_EQ(fakes_.bots_built.load(), 1);
  // A calibration or a scan is refused while the bot runs.
  EXPECT_EQ(api->calibrate(Json::object(), true)["error"], "Bot ishlayapti — avval to'xtating");
  EXPECT_EQ(api->scan_base(Json::object())["error"], "Bot ishlayapti — avval to'xtating");

  EXPECT_TRUE(api->stop_bot()["ok"].get<bool>());
  // stop_bot only sends the signal; the bot's thread ends a little later. Polling before that
  // could miss the final status.
  ASSERT_TRUE(sarvik::testing::wait_until([&] { return !api->bot_running(); }, 5.0));
  Json p = api->poll_events();
  EXPECT_EQ(p["status"], "To'xtadi");
  auto m = messages(p);
  EXPECT_TRUE(has_message(m, "Bot thread'да ishga tushdi."));
  EXPECT_TRUE(has_message(m, "To'xtatish signali yuborildi…"));
  EXPECT_TRUE(has_message(m, "Emulyatorga ulanmoqda..."));  // forwarded from the bot's own log
  // The bridge's notices reach the page once, not again through the bot's log forwarder.
  int starts = 0;
  for (const auto& s : m) starts += s == "Bot thread'да ishga tushdi." ? 1 : 0;
  EXPECT_EQ(starts, 1);
  // The status is a standing value, not an event, so a second poll must repeat it.
  EXPECT_EQ(api->poll_events()["status"], "To'xtadi");
  // Stop with no bot.
  Json none = api->stop_bot();
  EXPECT_FALSE(none["ok"].get<bool>());
  EXPECT_EQ(none["error"], "Bot ishlamayapti");
}

TEST_F(ApiTest, ABotThatNeverConnectedLeavesNotConnected) {
  // The bot gives up without a stop_bot call, and its "Ulanmagan" is let through this time. That
  // status must remain instead of being replaced by the stopped text.
  fakes_.retries = 0;
  auto api = make();
  ASSERT_TRUE(api->start_bot(SELECTED)["ok"].get<bool>());
  ASSERT_TRUE(sarvik::testing::wait_until([&] { return !api->bot_running(); }, 5.0));
  EXPECT_EQ(api->poll_events()["status"], "Ulanmagan");
  EXPECT_EQ(api->poll_events()["status"], "Ulanmagan");
}

TEST_F(ApiTest, AClosedGateRefusesTheStartWithItsReason) {
  // With no devices and no emulators in the fakes, the real gate decision answers no_emulator. The
  // error joins the gate's title and hint, so it makes sense on its own.
  fakes_.devices.clear();
  auto api = make();
  Json r = api->start_bot(SELECTED);
  EXPECT_FALSE(r["ok"].get<bool>());
  EXPECT_EQ(r["gate"]["code"], "no_emulator");
  EXPECT_EQ(r["error"].get<std::string>(), r["gate"]["title"].get<std::string>() + " — " + r["gate"]["hint"].get<std::string>());
  EXPECT_EQ(fakes_.bots_built.load(), 0);
  EXPECT_FALSE(api->bot_running());
}

TEST_F(ApiTest, TheDeviceListPicksTheSavedSerialWhenTheSelectionIsNotReady) {
  // The selected device is offline and two others are ready, so a choice has to be made. The saved
  // serial, from the config written in SetUp, names emulator-5554.
  fakes_.devices = {{"127.0.0.1:5555", "offline", "", "", ""}, ready_device("emulator-5554"), ready_device("emulator-5556")};
  auto api = make();
  Json r = api->list_devices("127.0.0.1:5555");
  EXPECT_EQ(r["saved_serial"], "emulator-5554");
  EXPECT_EQ(r["devices"].size(), 3u);
  EXPECT_EQ(r["gate"]["code"], "ok");
  EXPECT_NE(r["gate"]["hint"].get<std::string>().find("emulator-5554"), std::string::npos);
}

TEST_F(ApiTest, SavingWritesTheFileInPlaceAndRefusesInvalidValuesLeavingItUnchanged) {
  auto api = make();
  const std::string before = dir_.read("config.yaml");
  // Two bad values in one request: both must be reported, so checking does not end at the first,
  // and the nested one is named by its dotted path.
  Json bad = api->save_config(Json::parse(R"({"loot_match": "both", "loot_threshold": {"gold": "x"}})"));
  EXPECT_FALSE(bad["ok"].get<bool>());
  EXPECT_TRUE(bad["fields"].contains("loot_match"));
  EXPECT_TRUE(bad["fields"].contains("loot_threshold.gold"));
  EXPECT_EQ(dir_.read("config.yaml"), before);

  // Gold 150.7 is stored as the whole number 150. The empty serial does not erase the saved one,
  // which is checked below.
  Json ok = api->save_config(Json::parse(R"({"loot_threshold": {"gold": 150.7}, "adb": {"serial": ""},
      "telegram": {"bot_token": "123456789:AAHdqTcvCH1vGWJxfSeofSAs0K5PALDsaw"}})"));
  ASSERT_TRUE(ok["ok"].get<bool>()) << ok.dump();
  const std::string after = dir_.read("config.yaml");
  // The comment keeps its column: "100000" plus three spaces is nine characters, and so is "150"
  // plus six.
  EXPECT_NE(after.find("  gold: 150      # oltin\n"), std::string::npos) << after;
  EXPECT_NE(after.find("# izoh\n"), std::string::npos);
  EXPECT_NE(after.find("serial: \"emulator-5554\""), std::string::npos);
  // The token is stored but never handed back to the page.
  Json boot = api->get_bootstrap();
  // Searches the whole answer as text, so the token would be noticed under any key.
  EXPECT_EQ(boot.dump().find("AAHdqTcv"), std::string::npos);
  EXPECT_TRUE(boot["telegram_token_set"].get<bool>());
  EXPECT_EQ(boot["config"]["loot_threshold"]["gold"], 150);
  EXPECT_TRUE(has_message(messages(api->poll_events()), "Sozlamalar saqlandi: config.yaml"));
}

TEST_F(ApiTest, AReadOnlyFileIsNotWrittenAndTheSettingsStayAsTheyWere) {
  ::chmod(dir_.file("config.yaml").c_str(), 0444);
  auto api = make();
  const std::string before = dir_.read("config.yaml");
  Json r = api->save_config(Json::parse(R"({"loot_threshold": {"gold": 5}})"));
  EXPECT_FALSE(r["ok"].get<bool>());
  EXPECT_FALSE(r["error"].get<std::string>().empty());
  EXPECT_EQ(dir_.read("config.yaml"), before);
  // The settings in memory must not run ahead of the file: after a failed write the page still
  // gets 100000, not 5.
  EXPECT_EQ(api->get_bootstrap()["config"]["loot_threshold"]["gold"], 100000);
  EXPECT_TRUE(has_message(messages(api->poll_events()), "Config saqlashda xato: "));
  ::chmod(dir_.file("config.yaml").c_str(), 0644);
}

TEST_F(ApiTest, EmulatorLaunchPicksByIdOrTheFirstReadyAndRefusesASecondWait) {
  // The first entry lacks files and only the second is ready, so an empty id has to skip one. An
  // unknown id is refused and does not fall back to the ready emulator.
  fakes_.emulators = Json::parse(R"([{"id": "bluestacks:Pie64", "name": "BlueStacks", "status": "missing_files"},
      {"id": "ldplayer:0", "name": "LDPlayer", "status": "ready", "serial": "127.0.0.1:5555"}])");
  auto api = make();
  Json unknown = api->launch_emulator("nope");
  EXPECT_FALSE(unknown["ok"].get<bool>());
  EXPECT_NE(unknown["error"].get<std::string>().find("Ishga tushirish mumkin bo'lgan emulyator yo'q"), std::string::npos);
  Json first = api->launch_emulator("");
  ASSERT_TRUE(first["ok"].get<bool>()) << first.dump();
  EXPECT_EQ(first["name"], "LDPlayer");
  // launch_emulator has already answered, but the wait for the device goes on in the background
  // and keeps this status until shutdown stops it.
  EXPECT_EQ(api->poll_events()["status"], "Emulyator yuklanmoqda");
  Json second = api->launch_emulator("ldplayer:0");
  EXPECT_EQ(second["error"], "Emulyator allaqachon ishga tushirilmoqda");
  // The refused second call must not reach the launcher at all.
  EXPECT_EQ(fakes_.launches.load(), 1);
  EXPECT_TRUE(api->shutdown(5));
  EXPECT_EQ(api->poll_events()["status"], "Ulanmagan");
}

TEST_F(ApiTest, OneCalibrationAtATimeAndItsOutcomeIsReported) {
  auto api = make();
  EXPECT_TRUE(api->auto_calibrate(Json::object())["started"].get<bool>());
  // Manual and automatic calibration share one slot, so either kind blocks the other.
  EXPECT_EQ(api->calibrate(Json::object(), true)["error"], "Kalibratsiya allaqachon ketmoqda");
  // shutdown returns true once the work has ended, so the outcome is already queued when the next
  // line polls.
  fakes_.release_calibration = true;
  ASSERT_TRUE(api->shutdown(5));
  auto m = messages(api->poll_events());
  EXPECT_TRUE(has_message(m, "[auto-cal] qadam 1"));
  EXPECT_TRUE(has_message(m, "[auto-cal] Savol: ekranni oching"));
  EXPECT_TRUE(has_message(m, "Avto-kalibratsiya tayyor: topildi 2, nusxalandi 1, ROI 0."));
  EXPECT_TRUE(has_message(m, "'army' ekranini ochib «Avto-kalibr»ni qayta bosing: x, y"));
  EXPECT_TRUE(has_message(m, "Master yo'q («Qo'lda»da qo'shing): z"));
}

// What the page sees of each way the calibration child can end: its lines (levels and times
// of its own log lines kept) and the outcome its exit code stands for.
TEST_F(ApiTest, TheManualCalibrationRunsAsAChildProcessAndReportsHowItEnded) {
  struct Case {
    std::string script;
    std::string program;
    std::string outcome;
  };
  // Exit code 0 means finished, 3 cancelled and 4 no connection; codes 1 and 5 and a program that
  // cannot be started share the general failure text. The first script also covers a log-shaped
  // line, the arguments, the working directory and a last line without a newline.
  const std::vector<Case> cases = {
      {"echo \"[08:47:04] WARNING  adb_client: ekran kichik\"; echo \"args: $*\"; echo \"cwd: $(pwd)\"; "
       "printf 'oxirgi'; exit 0",
       "/bin/sh", "Kalibratsiya yakunlandi (1 template) — «Boshlash»ni bosing."},
      {"echo 'XATO: ADB ulanish yoq'; exit 4", "/bin/sh", "Kalibratsiya: qurilmaga ulanib bo'lmadi."},
      {"exit 3", "/bin/sh", "Kalibratsiya BEKOR QILINDI (oyna yopildi / ESC)."},
      {"echo 'XATO: ekran (DISPLAY) topilmadi' >&2; exit 5", "/bin/sh", "Kalibratsiya tugallanmadi (xato?)."},
      {"exit 1", "/bin/sh", "Kalibratsiya tugallanmadi (xato?)."},
      {"", "/nonexistent/sarvik", "Kalibratsiya tugallanmadi (xato?)."},
  };
  auto api = make();
  for (const auto& c : cases) {
    // run_self reads both on the bridge's side once calibrate is called. Changing them here is
    // sound because the previous case's outcome, which comes after its child ended, has been
    // waited for.
    fakes_.self_script = c.script;
    fakes_.self_program = c.program;
    // The slot frees itself once the last case's outcome was told; a refusal changes nothing.
    ASSERT_TRUE(sarvik::testing::wait_until([&] { return api->calibrate(SELECTED, true).contains("started"); }, 5.0))
        << c.script;
    // The child's lines and its outcome may arrive in different polls, so they are collected until
    // the outcome shows up.
    Json all = Json::array();
    ASSERT_TRUE(sarvik::testing::wait_until(
        [&] {
          const Json poll = api->poll_events();
          for (const auto& e : poll["logs"]) all.push_back(e);
          return has_message(messages(Json{{"logs", all}}), c.outcome);
        },
        10.0))
        << c.script << "\n" << all.dump(1);
    const auto m = messages(Json{{"logs", all}});
    if (c.outcome.find("yakunlandi") != std::string::npos) {
      // The child's "[08:47:04] WARNING  adb_client: ekran kichik" is taken apart: time and level
      // become fields of the entry, the logger's name is dropped, and the rest gets the "[kalibr]"
      // prefix.
      bool found = false;
      for (const auto& e : all)
        if (e["msg"] == "[kalibr] ekran kichik") {
          found = true;
          EXPECT_EQ(e["level"], "WARNING");
          EXPECT_EQ(e["time"], "08:47:04");
        }
      EXPECT_TRUE(found) << all.dump(1);
      // This -c is the program's own config option; the shell's -c was used up before "$*" was
      // formed. The serial comes from SELECTED.
      EXPECT_TRUE(has_message(m, "[kalibr] args: -c " + dir_.file("config.yaml") +
                                     " calibrate --status-code --force --serial=emulator-5554"))
          << all.dump(1);
      EXPECT_TRUE(has_message(m, "[kalibr] cwd: " + dir_.path()));
      EXPECT_TRUE(has_message(m, "[kalibr] oxirgi"));  // the unterminated last line too
    }
    if (c.script.find("exit 4") != std::string::npos) {
      EXPECT_TRUE(has_message(m, "[kalibr] XATO: ADB ulanish yoq"));
    }
    if (c.script.find("exit 5") != std::string::npos) {
      // This script writes to stderr, so the check shows that the child's error output reaches the
      // page as well as its normal output.
      EXPECT_TRUE(has_message(m, "[kalibr] XATO: ekran (DISPLAY) topilmadi"));
    }
    if (c.program != "/bin/sh") {
      // A child that could not be started gives a line naming the program, besides the general
      // outcome.
      EXPECT_TRUE(has_message(m, "Kalibratsiya xatosi: /nonexistent/sarvik")) << all.dump(1);
    }
  }
}

// Closing the window while the calibration window is open ends the child, not waits for it.
TEST_F(ApiTest, ShutdownKillsTheCalibrationChild) {
  // $$ is the shell's process id, and exec keeps that id, so the printed number is also the id of
  // the sleep that shutdown has to end.
  fakes_.self_script = "echo \"pid $$\"; exec sleep 30";
  auto api = make();
  ASSERT_TRUE(api->calibrate(Json::object(), false)["started"].get<bool>());
  Json all = Json::array();
  pid_t child = 0;
  ASSERT_TRUE(sarvik::testing::wait_until(
      [&] {
        const Json poll = api->poll_events();
        for (const auto& e : poll["logs"]) {
          const std::string msg = e["msg"].get<std::string>();
          // rfind with position 0 tests for a prefix. "[kalibr] pid " is 13 characters long, so
          // the digits start at index 13.
          if (msg.rfind("[kalibr] pid ", 0) == 0) child = std::stoi(msg.substr(13));
        }
        return child > 0;
      },
      10.0));
  EXPECT_EQ(api->calibrate(Json::object(), false)["error"], "Kalibratsiya allaqachon ketmoqda");
  const auto before = std::chrono::steady_clock::now();
  ASSERT_TRUE(api->shutdown(5));
  // The child would sleep for 30 seconds. Returning within 3, well under the 5 allowed, shows it
  // was ended and not waited for until the limit.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(3));
  // Signal 0 only asks whether the process exists. A dead child that nobody had waited for would
  // still answer 0, so a failure here also proves the reaping.
  EXPECT_NE(::kill(child, 0), 0);  // reaped and gone
  EXPECT_TRUE(has_message(messages(api->poll_events()), "Kalibratsiya BEKOR QILINDI (oyna yopildi / ESC)."));
}

TEST_F(ApiTest, TheBaseScanResultIsPendingUntilTheFirstScanEnds) {
  auto api = make();
  Json before = api->get_base_scan_result();
  EXPECT_FALSE(before["pending"].get<bool>());
  EXPECT_FALSE(before["running"].get<bool>());
  // scan_base returns while the fake scan is still held by the release flag, so the checks that
  // follow see it midway.
  ASSERT_TRUE(api->scan_base(Json::object())["started"].get<bool>());
  Json during = api->get_base_scan_result();
  EXPECT_TRUE(during["pending"].get<bool>());
  EXPECT_TRUE(during["running"].get<bool>());
  EXPECT_EQ(api->scan_base(Json::object())["error"], "Skaner allaqachon ketmoqda");
  fakes_.release_calibration = true;
  // The running flag is the only sign of the end: scan_base gives no handle to wait on.
  ASSERT_TRUE(sarvik::testing::wait_until([&] { return !api->get_base_scan_result()["running"].get<bool>(); }, 5.0));
  Json after = api->get_base_scan_result();
  EXPECT_TRUE(after["ok"].get<bool>());
  EXPECT_TRUE(has_message(messages(api->poll_events()), "Baza skaneri tugadi. Max qilishgacha (taxminan): 3 kun."));
}

TEST_F(ApiTest, EveryMethodAnswersMissingNullWrongTypedAndHugeArgumentsWithoutThrowing) {
  fakes_.retries = 0;
  auto api = make();
  // 1 << 20 is 1,048,576 characters, used both as a bare argument and as a serial inside the
  // settings.
  const std::string huge(1 << 20, 'x');
  const std::vector<Json> argument_sets = {
      Json(),                                   // missing altogether
      Json::array(),                            // no positional arguments
      Json::array({nullptr, nullptr}),          // nulls
      Json::array({42}),                        // a number where text or a map is expected
      Json::array({Json::array({1, 2})}),       // a list
      Json::array({true, "x"}),                 // wrong order
      Json::array({huge}),                      // a huge text
      Json::array({Json{{"adb", {{"serial", huge}}}}}),  // a huge text inside the settings
      Json::array({1, 2, 3, 4}),                // too many
      Json("text"),                             // not a list or a map
      Json{{"ui_cfg", {{"loot_match", nullptr}}}},  // named, with a null field
  };
  // The names come from the Api's own list, so a method added there is tried with all eleven
  // argument sets without a change here.
  for (const auto& method : api_method_names()) {
    if (method == "start_bot" || method == "calibrate" || method == "auto_calibrate" || method == "scan_base" ||
        method == "launch_emulator")
      continue;  // started work is covered above; here only the answers to bad input matter
    for (const auto& args : argument_sets) {
      Json out;
      // The arguments are cut to 80 characters in the failure text, as one of the sets would
      // otherwise print a megabyte.
      ASSERT_NO_THROW(out = call_api(*api, method, args)) << method << " " << args.dump().substr(0, 80);
      ASSERT_TRUE(out.is_object()) << method;
    }
  }
  Json wrong = call_api(*api, "check_connection", Json::array({42}));
  EXPECT_FALSE(wrong["ok"].get<bool>());
  // The refusal has to name the argument that was wrong, not just say that something was.
  EXPECT_NE(wrong["error"].get<std::string>().find("serial"), std::string::npos);
  EXPECT_FALSE(call_api(*api, "list_devices", Json::array({huge}))["ok"].get<bool>());
  EXPECT_FALSE(call_api(*api, "save_config", Json::array({Json{{"adb", {{"serial", huge}}}}}))["ok"].get<bool>());
  // An unknown method is an ordinary refusal with ok false, not an exception.
  EXPECT_FALSE(call_api(*api, "no_such_method", Json())["ok"].get<bool>());
  // A text where a yes-or-no value belongs is refused, not read as true.
  EXPECT_FALSE(call_api(*api, "calibrate", Json::array({Json::object(), "yes"}))["ok"].get<bool>());
  // Work-starting methods refuse bad input before starting anything.
  EXPECT_FALSE(call_api(*api, "start_bot", Json::array({"cfg"}))["ok"].get<bool>());
  EXPECT_FALSE(call_api(*api, "launch_emulator", Json::array({Json::object()}))["ok"].get<bool>());
  // The counters cover the whole test, so they also show that no method tried in the loop built a
  // bot or launched an emulator.
  EXPECT_EQ(fakes_.bots_built.load(), 0);
  EXPECT_EQ(fakes_.launches.load(), 0);
}

}  // namespace
}  // namespace sarvik::gui
