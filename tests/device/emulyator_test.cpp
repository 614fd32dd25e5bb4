/*
 * Follows an emulator from being found to being started and seen by adb. Parsers turn BlueStacks,
 * LDPlayer and AVD texts into instances, and the builders turn those into entries with an id,
 * program, arguments, serial, status and message. The start gate, the launcher and the
 * listed-device merge then work on such entries. Captured files stand in for installed emulators
 * and a fake clock for real waiting; only the discovery and launch tests write files, in temporary
 * folders. User messages are compared as whole texts in many places, so rewording one means
 * changing it here too.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <chrono>
#include <functional>

#include "device/emulyator.h"
#include "device/emulyator_gate.h"
#include "device/emulyator_parsers.h"
#include "device/adb_parsers.h"
#include "support/temp_dir.h"

namespace sarvik::device {
namespace {

// Binary mode keeps line ends and marks exactly as captured. A file that cannot be opened gives an
// empty string, so a wrong path shows up as a failed count in the calling test.
std::string fixture(const std::string& name) {
  std::ifstream in(std::string(SARVIK_SOURCE_DIR) + "/tests/device/fixtures/emulyator/" + name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The UTF-8 bytes of the long dash used in the messages below.
const char* const DASH = "\xE2\x80\x94";

TEST(BlueStacksConf, CapturedFileGivesInstancesInOrderWithStatusPortWinning) {
  auto list = parse_bluestacks_conf(fixture("bluestacks.conf"));
  // Every instance is kept, even one whose port is unusable; the count does not depend on ports.
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].key, "Nougat64");
  EXPECT_EQ(list[0].name, "BlueStacks");
  EXPECT_EQ(list[0].adb_port, "5556");  // adb_port 5555 came first
  EXPECT_EQ(list[1].key, "Pie64");
  EXPECT_EQ(list[1].adb_port, "5565");
  EXPECT_EQ(list[2].key, "Pie64_1");
  EXPECT_EQ(list[2].name, "Farm 2");
  EXPECT_EQ(list[2].adb_port, "");  // "auto" is not a port
  EXPECT_EQ(list[3].adb_port, "70000");  // digits; the serial rule refuses it below
}

TEST(BlueStacksConf, StatusPortWinsInEitherOrderAndOddLinesAreIgnored) {
  // Each text describes one instance A, and port is what must remain after both port keys have
  // been read. Quotes and spaces around the value are optional, and a value that is not all digits
  // leaves the port empty.
  struct Case {
    std::string text;
    std::string port;
  } cases[] = {
      {"bst.instance.A.adb_port=\"5555\"\nbst.instance.A.status.adb_port=\"5556\"\n", "5556"},
      {"bst.instance.A.status.adb_port=\"5556\"\nbst.instance.A.adb_port=\"5555\"\n", "5556"},
      {"  bst.instance.A.adb_port = 5557  \n", "5557"},
      {"bst.instance.A.status.adb_port=\"55x6\"\n", ""},
      {"bst.instance.A.adb_port=\"\"\n", ""},
  };
  for (const auto& c : cases) {
    auto list = parse_bluestacks_conf(c.text);
    // The instance must exist even where the expected port is empty, because list[0] is read next.
    ASSERT_EQ(list.size(), 1u) << c.text;
    EXPECT_EQ(list[0].adb_port, c.port) << c.text;
  }
  EXPECT_TRUE(parse_bluestacks_conf(std::nullopt).empty());
  EXPECT_TRUE(parse_bluestacks_conf(std::string()).empty());
  // The four lines have, in turn, an empty instance name, no field after the name, an empty field
  // name, and no instance prefix. None of them may create an instance.
  EXPECT_TRUE(parse_bluestacks_conf(std::string("bst.instance..x=1\nbst.instance.A=1\nbst.instance.A.=1\nfoo\n")).empty());
}

TEST(BlueStacksConf, TruncatedAndOtherEncodingsStillRead) {
  std::string file = fixture("bluestacks.conf");
  // Cut in the middle of the Pie64 port line: what came before is kept.
  std::string cut = file.substr(0, file.find("bst.instance.Pie64.status.adb_port") + 30);
  // The searched key has 34 characters and 30 of them are kept, so the text ends in "status.adb_".
  auto list = parse_bluestacks_conf(decode_config_bytes(cut));
  ASSERT_GE(list.size(), 2u);
  EXPECT_EQ(list[0].adb_port, "5556");
  EXPECT_EQ(list[1].adb_port, "5565");  // from adb_port; the cut status line has no '='

  // UTF-16 little endian with its mark, as Notepad saves it.
  std::string utf16 = "\xFF\xFE";
  // All characters here are ASCII, so adding a zero byte after each one makes valid little endian
  // UTF-16.
  for (char c : std::string("bst.instance.N.display_name=\"Ferma\"\r\nbst.instance.N.status.adb_port=\"5575\"\r\n")) {
    utf16 += c;
    utf16 += '\0';
  }
  list = parse_bluestacks_conf(decode_config_bytes(utf16));
  ASSERT_EQ(list.size(), 1u);
  // Had the zero bytes survived decoding, neither the key nor this name would match.
  EXPECT_EQ(list[0].name, "Ferma");
  EXPECT_EQ(list[0].adb_port, "5575");

  // Latin-1 bytes in a name are dropped, the rest is kept.
  list = parse_bluestacks_conf(decode_config_bytes("bst.instance.N.display_name=\"F\xE9rma\"\n"));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].name, "Frma");
  // A UTF-8 mark before the first line does not hide it.
  list = parse_bluestacks_conf(decode_config_bytes("\xEF\xBB\xBF" "bst.instance.N.adb_port=\"5555\"\n"));
  ASSERT_EQ(list.size(), 1u);
}

TEST(LdconsoleList2, CapturedOutputAndBadLines) {
  // Three bad lines are added to the captured output: an index that is not a number, a blank line,
  // and an index without a name. The count stays at three.
  auto list = parse_ldconsole_list2(fixture("ldconsole_list2.txt") + "abc,x\n\n7\n");
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].key, "0");
  EXPECT_EQ(list[0].name, "LDPlayer");
  EXPECT_TRUE(list[0].running);
  EXPECT_EQ(list[0].adb_port, "5555");
  EXPECT_EQ(list[1].name, "LDPlayer-1");
  EXPECT_FALSE(list[1].running);
  // Each instance's port is two above the one before: 5555, 5557, 5559.
  EXPECT_EQ(list[1].adb_port, "5557");
  EXPECT_EQ(list[2].name, "LDPlayer 2");
  EXPECT_EQ(list[2].adb_port, "5559");
  // An index and a name are enough for an entry; with no state field it counts as not running.
  EXPECT_TRUE(parse_ldconsole_list2(std::string("0,Only")).at(0).running == false);
  EXPECT_TRUE(parse_ldconsole_list2(std::nullopt).empty());
}

TEST(SerialForPort, OnlyPortsInRange) {
  // Spaces around the port are trimmed.
  EXPECT_EQ(serial_for_port(" 5555 "), "127.0.0.1:5555");
  EXPECT_EQ(serial_for_port("65535"), "127.0.0.1:65535");
  // The serial is built from the number, not from the text, so the leading zero disappears and one
  // port cannot have two serials.
  EXPECT_EQ(serial_for_port("05555"), "127.0.0.1:5555");
  // 65535 is the highest port accepted. The last value does not fit in 32 bits and must be
  // refused, not wrapped into the range. An empty serial means that no address is known.
  for (const char* bad : {"", "auto", "0", "65536", "70000", "-1", "55 55", "123456789012"})
    EXPECT_EQ(serial_for_port(bad), "") << bad;
}

TEST(EmulatorEntries, BlueStacksFromCapturedConf) {
  // The last argument tells whether the player's files are there; the fallback below passes false
  // and gets the missing files status.
  auto entries = build_bluestacks_entries("C:\\Program Files\\BlueStacks_nxt", fixture("bluestacks.conf"), true);
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].id, "bluestacks:Nougat64");
  EXPECT_EQ(entries[0].exe, "C:\\Program Files\\BlueStacks_nxt\\HD-Player.exe");
  // The instance key, not the display name, selects what the player starts.
  EXPECT_EQ(entries[0].args, (std::vector<std::string>{"--instance", "Nougat64"}));
  EXPECT_EQ(entries[0].serial, "127.0.0.1:5556");
  EXPECT_EQ(entries[0].message, std::string("BlueStacks ") + DASH + " tayyor \xC2\xB7 ADB 127.0.0.1:5556 (manba: bluestacks.conf)");
  // "auto" gave no port, so the entry stays but has no serial, and its message says the port is
  // still unknown.
  EXPECT_EQ(entries[2].serial, "");
  EXPECT_EQ(entries[2].message, std::string("Farm 2 ") + DASH +
                                    " tayyor \xC2\xB7 ADB porti noma'lum (ishga tushgach \xC2\xABYangilash\xC2\xBB bilan aniqlanadi)");
  EXPECT_EQ(entries[3].serial, "");  // port 70000 refused

  // Without a configuration there is one general entry: its id has no instance part and no
  // arguments are passed.
  auto fallback = build_bluestacks_entries("C:\\BS", std::nullopt, false);
  ASSERT_EQ(fallback.size(), 1u);
  EXPECT_EQ(fallback[0].id, "bluestacks");
  EXPECT_TRUE(fallback[0].args.empty());
  EXPECT_EQ(fallback[0].status, STATUS_MISSING_FILES);
  EXPECT_EQ(fallback[0].message, std::string("BlueStacks ") + DASH +
                                     " ro'yxatda bor, lekin FAYLLARI YO'Q (o'chirilgan?): C:\\BS\\HD-Player.exe");
  // Without an install folder no program path can be built, so a readable configuration alone
  // gives no entries.
  EXPECT_TRUE(build_bluestacks_entries("", fixture("bluestacks.conf"), true).empty());
}

TEST(EmulatorEntries, LdPlayerDefaultAndListed) {
  // Without a list from the console tool, index 0 on port 5555 is assumed.
  auto def = build_ldplayer_entries("C:\\LDPlayer\\LDPlayer9", std::nullopt, true);
  ASSERT_EQ(def.size(), 1u);
  EXPECT_EQ(def[0].id, "ldplayer:0");
  EXPECT_EQ(def[0].args, (std::vector<std::string>{"launch", "--index", "0"}));
  EXPECT_EQ(def[0].serial, "127.0.0.1:5555");
  auto listed = build_ldplayer_entries("C:\\LDPlayer\\LDPlayer9", fixture("ldconsole_list2.txt"), true);
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[1].serial, "127.0.0.1:5557");
  // Records where the port came from.
  EXPECT_EQ(listed[1].port_source, LDPLAYER_PORT_SOURCE);
  EXPECT_EQ(listed[2].name, "LDPlayer 2");
}

TEST(AvdFiles, CapturedIniAndConfig) {
  AvdInfo avd = parse_avd("Pixel_6_API_33", fixture("Pixel_6_API_33.ini"), fixture("Pixel_6_API_33_config.ini"));
  EXPECT_EQ(avd.display_name, "Pixel 6 API 33");
  EXPECT_EQ(avd.path, "/home/user/.android/avd/Pixel_6_API_33.avd");
  EXPECT_EQ(avd.target, "android-33");
  // Lines without a usable key are ignored. The display name then comes from the AVD's own name
  // with underscores turned into spaces, and the path stays empty.
  AvdInfo bare = parse_avd("My_Phone", "garbage\n=x\n", std::nullopt);
  EXPECT_EQ(bare.display_name, "My Phone");
  EXPECT_EQ(bare.path, "");
}

TEST(AvdEntries, EachAvdGetsItsOwnFreeConsolePort) {
  std::vector<AvdInfo> avds = {{"A", "Phone A", "/a", ""}, {"B", "Phone B", "/b", ""}, {"C", "Phone C", "/c", ""}};
  // An emulator takes a pair of ports, so console ports advance in steps of two. A port is taken
  // if it is listed, if its network twin is listed, or if an earlier AVD in this call received it:
  // A gets 5554, B gets 5560 and C gets 5562.
  auto entries = build_avd_entries(avds, "/sdk/emulator/emulator", {"emulator-5556", "127.0.0.1:5559"});
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].args, (std::vector<std::string>{"-avd", "A", "-port", "5554"}));
  EXPECT_EQ(entries[0].serial, "emulator-5554");
  EXPECT_EQ(entries[1].serial, "emulator-5560");  // 5556 listed, 5558 behind 127.0.0.1:5559
  EXPECT_EQ(entries[2].serial, "emulator-5562");
  EXPECT_EQ(entries[0].status, STATUS_READY);
  // An empty program path does not hide the AVDs; they are shown with the missing files status.
  auto no_program = build_avd_entries(avds, "", {});
  EXPECT_EQ(no_program[0].status, STATUS_MISSING_FILES);
}

TEST(ListedEntries, CapturedAdbListAddsOnlyUnknownDevices) {
  // Captured from Debian's adb with the virtual device connected; plus a booting emulator.
  std::vector<ListedSerial> listed;
  // The text takes the same route as real adb output, so the two steps are checked together.
  for (const auto& d : parse_devices_output(fixture("adb_devices_l.txt") + "emulator-5554          offline transport_id:2\n"))
    listed.push_back({d.serial, d.state, d.model});
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].model, "Sarvik Virtual Device");
  // The known virtual device is on port 5565, which matches neither listed serial, so both become
  // entries.
  auto extra = build_listed_entries(listed, {build_vdevice_entry("/opt/sarvik-vdevice", "", 5565)});
  ASSERT_EQ(extra.size(), 2u);
  EXPECT_EQ(extra[0].serial, "127.0.0.1:5771");
  // The serial is added to the model so that two devices of the same model can be told apart.
  EXPECT_EQ(extra[0].name, "Sarvik Virtual Device (127.0.0.1:5771)");
  EXPECT_EQ(extra[0].status, STATUS_RUNNING);
  EXPECT_EQ(extra[0].kind, "ADB");
  // An AVD entry stands for its console serial (and that serial's network twin).
  auto known = build_avd_entries({{"A", "Phone A", "/a", ""}}, "/e", {});
  // No serials were passed in as taken, so the AVD gets 5554. That equals the listed
  // emulator-5554, which is therefore left out of the rest.
  ASSERT_EQ(known[0].serial, "emulator-5554");
  auto rest = build_listed_entries(listed, known);
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(rest[0].serial, "127.0.0.1:5771");
}

// An input with adb and templates but no devices or emulators. Tests change only what their case
// needs; unchanged, it gives the verdict "no_emulator".
StartGateInput gate_input() {
  StartGateInput in;
  in.adb_path = "/usr/bin/adb";
  in.templates_count = 12;
  in.emulator_search_scope = "SCOPE";
  return in;
}

EmulatorEntry entry(const std::string& name, const std::string& status, const std::string& serial = "") {
  EmulatorEntry e;
  e.id = "x:" + name;
  e.name = name;
  e.status = status;
  e.serial = serial;
  e.exe = "/x/" + name;
  // The message is built from the other fields, so it has to be set last.
  e.message = emulator_message(e);
  return e;
}

TEST(StartGate, VerdictsInOrder) {
  struct Case {
    std::string what;
    // Applied to a fresh input for each case, so no change leaks into the next one.
    std::function<void(StartGateInput&)> change;
    std::string code;
    std::string title;
    std::optional<std::string> action;
  };
  // The first condition that holds decides, so several rows set two at once: a running bot
  // together with missing adb must give "bot_running". The code "no_emulator" has two titles, one
  // for emulators whose files are gone and one for nothing found.
  const std::vector<Case> cases = {
      {"bot running beats no adb", [](auto& in) { in.bot_running = true; in.adb_path.reset(); }, "bot_running",
       "Bot allaqachon ishlayapti", "stop"},
      {"no adb", [](auto& in) { in.adb_path.reset(); }, "no_adb", "ADB dasturi topilmadi", std::nullopt},
      {"offline beats a ready emulator",
       [](auto& in) {
         // A listed device that is not ready comes before the offer to start an emulator, since
         // one is probably still booting.
         in.devices = {{"emulator-5554", "offline"}};
         in.emulators = {entry("BS", STATUS_READY)};
       },
       "device_not_ready", "Emulyator hali tayyor emas", "refresh"},
      {"emulator off", [](auto& in) { in.emulators = {entry("BS", STATUS_READY)}; }, "emulator_off",
       "Emulyator ishga tushmagan", "launch_emulator"},
      {"files gone", [](auto& in) { in.emulators = {entry("BS", STATUS_MISSING_FILES)}; }, "no_emulator",
       "Emulyator ishlatib bo'lmaydi", "refresh"},
      {"nothing at all", [](auto&) {}, "no_emulator", "Emulyator topilmadi", "refresh"},
      {"not selected",
       [](auto& in) {
         in.devices = {{"127.0.0.1:5555", "device"}};
         // The selected serial is not among the devices, and that counts as no selection even
         // though one ready device exists.
         in.selected_serial = "127.0.0.1:5565";
       },
       "no_selection", "Qurilma tanlanmagan", "refresh"},
      {"no templates",
       [](auto& in) {
         in.devices = {{"127.0.0.1:5555", "device"}};
         in.selected_serial = "127.0.0.1:5555";
         in.templates_count = 0;
       },
       "no_templates", "Kalibratsiya qilinmagan", "calibrate"},
      {"ok",
       [](auto& in) {
         in.devices = {{"127.0.0.1:5555", "device"}};
         in.selected_serial = "127.0.0.1:5555";
       },
       "ok", "Tayyor", std::nullopt},
  };
  for (const auto& c : cases) {
    StartGateInput in = gate_input();
    c.change(in);
    StartGateVerdict v = decide_start_gate(in);
    EXPECT_EQ(v.code, c.code) << c.what;
    EXPECT_EQ(v.title, c.title) << c.what;
    EXPECT_EQ(v.action, c.action) << c.what;
    // Starting is allowed with the code "ok" and with no other.
    EXPECT_EQ(v.can_start, c.code == "ok") << c.what;
  }
}

TEST(StartGate, HintsNameWhatWasSeenAndWhereTheSearchLooked) {
  StartGateInput in = gate_input();
  in.adb_path.reset();
  EXPECT_EQ(decide_start_gate(in).hint,
            "Qidirilgan joylar: PATH va standart o'rnatish papkalari. Android SDK platform-tools o'rnating yoki "
            "Sozlamalarda `adb.binary_path` ni qo'lda ko'rsating.");
  in = gate_input();
  // An empty serial and an empty state are each shown as a question mark.
  in.devices = {{"emulator-5554", "offline"}, {"", ""}};
  EXPECT_EQ(decide_start_gate(in).hint,
            "Topildi, lekin ishlatib bo'lmaydi: emulator-5554 [offline], ? [?]. Emulyator yuklanayotgan bo'lsa bir "
            "necha soniyadan keyin \xC2\xABYangilash\xC2\xBBni bosing.");
  in = gate_input();
  EXPECT_EQ(decide_start_gate(in).hint,
            "Qidirilgan joylar: SCOPE. BlueStacks yoki LDPlayer o'rnating; boshqa emulyatorni o'zingiz ishga tushirib "
            "\xC2\xABYangilash\xC2\xBBni bosing.");
  // C is already running, so it is neither named in the hint nor launchable: three entries give
  // two. A missing serial, as in B, does not prevent launching.
  in.emulators = {entry("A", STATUS_READY, "127.0.0.1:5555"), entry("B", STATUS_READY), entry("C", STATUS_RUNNING)};
  StartGateVerdict v = decide_start_gate(in);
  EXPECT_EQ(v.hint, std::string("Topilgan emulyator: A, B. Quyidagi tugma bilan ishga tushiring ") + DASH +
                        " yuklangach \xC2\xAB" "Boshlash\xC2\xBB ochiladi.");
  ASSERT_EQ(v.launchable.size(), 2u);
  EXPECT_EQ(v.launchable[0].serial, "127.0.0.1:5555");
  Value value = v.to_value();
  EXPECT_EQ(value.find("launchable")->as_list().size(), 2u);
  // The emulators stay in the input, so the next verdict carries them as well.
  in.devices = {{"127.0.0.1:5555", "device"}};
  in.selected_serial = "127.0.0.1:5555";
  v = decide_start_gate(in);
  EXPECT_EQ(v.hint, "Qurilma 127.0.0.1:5555 \xC2\xB7 12 ta namuna rasm.");
  EXPECT_EQ(v.launchable.size(), 2u);  // in every verdict
  // The key is present with a null value when there is no action, so readers can look it up
  // without checking that it exists.
  EXPECT_TRUE(v.to_value().find("action")->is_null());
}

// Time moves only when the code under test sleeps, so a wait of 180 seconds ends at once and its
// times are exact. The options hold a pointer to this object, which must outlive them and must not
// be moved.
struct FakeClock {
  double now = 0;
  std::vector<double> probes;
  WaitOptions options(const std::string& serial, double timeout, double interval) {
    WaitOptions o;
    o.serial = serial;
    o.timeout_s = timeout;
    o.interval_s = interval;
    o.clock = [this] { return now; };
    o.sleep = [this](double s) { now += s; };
    return o;
  }
};

TEST(WaitForDevice, ProbesUpToTheTimeoutThenNamesWhatItSaw) {
  FakeClock clock;
  auto r = wait_for_device(
      [&] {
        clock.probes.push_back(clock.now);
        return std::vector<std::string>{"emulator-5554"};
      },
      clock.options("127.0.0.1:5555", 180, 5));
  EXPECT_FALSE(r.ok);
  // One probe at 0 and one after each of the 36 pauses of 5 seconds make 37, the last exactly at
  // the time-out.
  ASSERT_EQ(clock.probes.size(), 37u);
  EXPECT_DOUBLE_EQ(clock.probes.back(), 180);
  EXPECT_EQ(r.error, std::string("180 soniyada \xC2\xAB" "127.0.0.1:5555\xC2\xBB ADB ro'yxatida paydo bo'lmadi (ko'ringani: "
                                 "emulator-5554). Emulyator hali yuklanayotgan bo'lishi mumkin ") +
                         DASH + " \xC2\xABYangilash\xC2\xBBni bosing.");
}

TEST(WaitForDevice, SucceedsOnTheFirstProbeThatSeesIt) {
  FakeClock clock;
  // The probe at 0 sees nothing, those at 5 and 10 throw, and the one at 15 finds the device. An
  // exception from a probe counts as "not yet" and does not end the wait.
  auto r = wait_for_device(
      [&]() -> std::vector<std::string> {
        if (clock.now >= 12) return {"127.0.0.1:5555"};
        if (clock.now >= 5) throw std::runtime_error("adb gone");
        return {};
      },
      clock.options("127.0.0.1:5555", 180, 5));
  EXPECT_TRUE(r.ok);
  EXPECT_DOUBLE_EQ(r.waited, 15);
  EXPECT_EQ(r.serial, "127.0.0.1:5555");

  FakeClock any;
  // An empty serial accepts any device. The second pause is cut from 5 to 2 seconds, so the wait
  // ends at 7 and not at 10.
  auto nothing = wait_for_device([] { return std::vector<std::string>{}; }, any.options("", 7, 5));
  EXPECT_FALSE(nothing.ok);
  EXPECT_DOUBLE_EQ(any.now, 7);  // 0, 5, then the last one at the time-out
  EXPECT_EQ(nothing.error, "7 soniyada birorta qurilma paydo bo'lmadi (ko'ringani: hech narsa).");

  FakeClock stopped;
  WaitOptions o = stopped.options("", 180, 5);
  // The stop check is separate from the time-out and gives its own message, so a cancelled wait is
  // not reported as a missing device.
  o.should_stop = [&] { return stopped.now >= 10; };
  auto cancelled = wait_for_device([] { return std::vector<std::string>{}; }, o);
  EXPECT_EQ(cancelled.error, "Kutish bekor qilindi");
}

TEST(SearchScope, NamesThePlacesLookedAt) {
  EXPECT_EQ(search_scope_for(true, "Windows", ""),
            "Windows registri (BlueStacks_nxt, XuanZhi/LDPlayer) + C:\\Program Files\\BlueStacks_nxt, C:\\Program "
            "Files (x86)\\BlueStacks_nxt, C:\\LDPlayer\\LDPlayer9, D:\\LDPlayer\\LDPlayer9, C:\\LDPlayer\\LDPlayer4.0, "
            "D:\\LDPlayer\\LDPlayer4.0");
  // Only the AVD folder is looked for here, so the rest of the text may change.
  EXPECT_NE(search_scope_for(false, "Linux", "/home/u/.android/avd").find("/home/u/.android/avd"), std::string::npos);
}

TEST(Discovery, FindsAvdsTheVirtualDeviceAndListedDevices) {
  sarvik::testing::TempDir dir;
  namespace fs = std::filesystem;
  const std::string avd_home = dir.path() + "/avd";
  fs::create_directories(avd_home + "/Pixel_6_API_33.avd");
  std::string ini = fixture("Pixel_6_API_33.ini");
  // 23 is the length of the replaced path. The ini then points into the temporary folder, where
  // the matching AVD directory was made.
  ini.replace(ini.find("/home/user/.android/avd"), 23, avd_home);
  // The unnamed stream is closed at the end of the statement, so the file is complete before
  // discovery reads it.
  std::ofstream(avd_home + "/Pixel_6_API_33.ini") << ini;
  std::ofstream(avd_home + "/Pixel_6_API_33.avd/config.ini") << fixture("Pixel_6_API_33_config.ini");
  std::ofstream(avd_home + "/broken.ini") << "\xFF\xFE";  // unreadable rubbish: still listed by name, no path

  DiscoverySources s;
  s.avd_home = avd_home;
  s.emulator_program = "/opt/sdk/emulator/emulator";
  s.vdevice_program = "/opt/sarvik/sarvik-vdevice";
  s.vdevice_scenario = "";
  s.vdevice_port = 5565;
  // The first serial has the virtual device's port and merges into that entry. The second matches
  // nothing known and gets an entry of its own.
  s.listed = std::vector<ListedSerial>{{"127.0.0.1:5565", "device", "Sarvik VDevice"}, {"192.168.1.7:5555", "device", ""}};
  auto entries = discover_emulators(s);
  std::vector<std::string> ids;
  for (const auto& e : entries) ids.push_back(e.id);
  // The order is AVDs, then the virtual device, then devices known only from adb.
  EXPECT_EQ(ids, (std::vector<std::string>{"avd:Pixel_6_API_33", "avd:broken", "vdevice", "adb:192.168.1.7:5555"}));
  EXPECT_EQ(entries[0].name, "Pixel 6 API 33");
  // Port 5555 is listed, but on another host, so it does not occupy console port 5554 on this
  // machine.
  EXPECT_EQ(entries[0].serial, "emulator-5554");
  EXPECT_EQ(entries[2].status, STATUS_RUNNING);  // its serial is listed as ready
  EXPECT_EQ(entries[3].status, STATUS_RUNNING);

  // Nothing installed, nothing listed: an empty list, no exception.
  DiscoverySources none;
  // A folder that does not exist counts as one without AVDs.
  none.avd_home = dir.path() + "/missing";
  none.vdevice_program = "";
  none.listed = std::vector<ListedSerial>{};
  EXPECT_TRUE(discover_emulators(none).empty());
}

TEST(Launch, RefusesWhatCannotStartAndStartsADetachedProgram) {
  // A null entry is accepted and answered with an error, so callers may pass on an empty
  // selection.
  EXPECT_EQ(launch_emulator(nullptr).error, "Emulyator tanlanmagan");
  // The status alone leads to the refusal, and the message names the path that entry() made up.
  EmulatorEntry gone = entry("BS", STATUS_MISSING_FILES);
  EXPECT_EQ(launch_emulator(&gone).error, std::string("BS: ishga tushiruvchi fayl topilmadi ") + DASH + " /x/BS");

  sarvik::testing::TempDir dir;
  const std::string marker = dir.path() + "/started";
  EmulatorEntry sh = entry("Shell", STATUS_READY, "127.0.0.1:5555");
  sh.exe = "/bin/sh";
  // The quotes keep the marker's path in one piece for the shell.
  sh.args = {"-c", "echo up > '" + marker + "'"};
  // Started means that the program was launched, not that it has finished, so the marker may not
  // exist yet.
  LaunchResult r = launch_emulator(&sh);
  ASSERT_TRUE(r.started) << r.error;
  EXPECT_EQ(r.serial, "127.0.0.1:5555");
  // Waits in steps of 10 ms, at most about 2 seconds, and stops as soon as the marker appears.
  for (int i = 0; i < 200 && !std::filesystem::exists(marker); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(std::filesystem::exists(marker));

  EmulatorEntry not_exec = entry("Text", STATUS_READY);
  // The marker exists, so only the attempt to run it can fail. That failure has to reach the
  // result instead of being lost in the detached process.
  not_exec.exe = marker;  // a file, but no program
  LaunchResult failed = launch_emulator(&not_exec);
  EXPECT_FALSE(failed.started);
  // Only the fixed start of the message is checked; the whole text is printed if the check fails.
  EXPECT_NE(failed.error.find("Text: ishga tushirib bo'lmadi"), std::string::npos) << failed.error;
}

}  // namespace
}  // namespace sarvik::device
