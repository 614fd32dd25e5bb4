// AdbClient against the virtual device through Debian's real adb, each test with its own
// adb server port and device port.
#include <algorithm>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "device/adb_client.h"
#include "image_codec/image_codec.h"
#include "support/log_capture.h"
#include "support/adb_fixture.h"

namespace sarvik::device {
namespace {

using logging::Level;
using sarvik::testing::AdbFixture;
using sarvik::testing::LogCapture;
using sarvik::testing::VdeviceProcess;

sarvik::Value adb_e2e_config_with(std::initializer_list<std::pair<const char*, sarvik::Value>> entries) {
  sarvik::Value cfg = sarvik::Value::map();
  for (const auto& [path, value] : entries) cfg.set_path(path, value);
  return cfg;
}

// Sets the scenario text and leaves the other options at their defaults. Tests that need more,
// such as extra files, change the returned object.
VdeviceProcess::Options scenario(const std::string& yaml) {
  VdeviceProcess::Options o;
  o.scenario_yaml = yaml;
  return o;
}

// The physical size and the override differ on purpose, so a test can tell which of them the
// client took. The text ends with a newline, so further top-level keys can be appended to it, as
// ForegroundPackageAndRestartGame does.
const char* const kPhone =
    "size: 1600x900\n"
    "device:\n"
    "  model: Sarvik Demo Phone\n"
    "  override_size: 1280x720\n"
    "  realtime_input: false\n";

// Collects the device's own record of what it received, in the order of the record. The record
// grows over the life of the device, so later counts in a test include the earlier input.
std::vector<nlohmann::json> records_of_kind(const VdeviceProcess& device, const std::string& kind) {
  std::vector<nlohmann::json> out;
  for (const auto& line : device.record_lines()) {
    // Exceptions are switched off in the parser, so a line that is not complete JSON comes back as
    // discarded and is skipped instead of ending the test.
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (!j.is_discarded() && j.value("kind", "") == kind) out.push_back(j);
  }
  return out;
}

// The `adb shell` command lines the client logged.
std::vector<std::string> logged_shell_commands(const LogCapture& logs) {
  std::vector<std::string> out;
  for (const auto& r : logs.records()) {
    // " shell " is 7 characters long, so the text from at + 7 is the bare device command: "ADB
    // buyruq: adb -s X shell input tap 1 2" gives "input tap 1 2". Logged commands without a shell
    // part are left out.
    auto at = r.message.find(" shell ");
    if (r.message.rfind("ADB buyruq: ", 0) == 0 && at != std::string::npos) out.push_back(r.message.substr(at + 7));
  }
  return out;
}

int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  // The search resumes one character after the last hit, so overlapping matches would count too;
  // the patterns used here cannot overlap themselves.
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// --- connecting ---

TEST(AdbE2E, ConnectBySerialByAddressAndAutomatically) {
  // The four blocks share one adb server and depend on their order. The first two disconnect and
  // leave its list empty for the port search in the third; the third stays connected, so that the
  // fourth finds the device listed.
  AdbFixture adb(scenario(kPhone));
  const std::string addr = adb.device_address();
  LogCapture logs;
  {
    auto client = adb.make_client(adb_e2e_config_with({{"adb.serial", addr}}));
    ASSERT_TRUE(client->connect()) << logs.dump();
    EXPECT_EQ(client->connected_address(), addr);
    EXPECT_TRUE(logs.has(Level::INFO, "Tanlangan qurilmaga ulandi: " + addr));
    // The literal is split after \xAB because a hex escape takes in every hex digit that follows,
    // and the "e" of "emulyator" is one.
    EXPECT_TRUE(logs.has(Level::INFO, "Ulangan emulyator: \xC2\xAB" "emulyator\xC2\xBB (" + addr + ")"));
    EXPECT_TRUE(client->device_alive());
    client->disconnect();
    EXPECT_TRUE(logs.has(Level::INFO, "ADB uzildi: " + addr));
    EXPECT_FALSE(client->is_connected());
    EXPECT_FALSE(client->device_alive());
  }
  {
    auto client = adb.make_client(adb_e2e_config_with({{"adb.address", addr}}));
    ASSERT_TRUE(client->connect());
    EXPECT_EQ(client->connected_address(), addr);
    EXPECT_EQ(client->shell_out("echo hi"), "hi\n");
    client->disconnect();
  }
  {
    // Nothing listed after the disconnect: the port search runs, a closed port first.
    AdbClientOptions o = adb.client_options();
    // The closed port comes first, so the search has to survive a refused connection and go on to
    // the next port.
    o.auto_connect_ports = {sarvik::testing::free_tcp_port(), adb.device().port()};
    logs.clear();
    auto client = adb.make_client(sarvik::Value::map(), o);
    ASSERT_TRUE(client->connect()) << logs.dump();
    EXPECT_TRUE(logs.has(Level::INFO, "Emulyator portini avtomatik qidirish..."));
    EXPECT_TRUE(logs.has(Level::INFO, "Emulyator topildi: " + addr));
    EXPECT_EQ(client->connected_address(), addr);
  }
  {
    // Now the server lists it: taken from the list without a port search.
    logs.clear();
    AdbClientOptions o = adb.client_options();
    // With no ports to try, a successful connection can come from the server's device list alone.
    o.auto_connect_ports = {};
    auto client = adb.make_client(adb_e2e_config_with({{"adb.serial", "AUTO"}}), o);
    ASSERT_TRUE(client->connect());
    EXPECT_TRUE(logs.has(Level::INFO, "Qurilma topildi (adb devices): " + addr));
    EXPECT_FALSE(logs.has(Level::INFO, "Emulyator portini avtomatik qidirish..."));
  }
}

TEST(AdbE2E, ConnectFailuresAreSoftAndLogged) {
  AdbFixture adb(scenario(kPhone));
  LogCapture logs;
  AdbClientOptions o = adb.client_options();
  // The fixture's device is running, but its port is not in this list and the server has not been
  // told of it, so the automatic route finds nothing.
  o.auto_connect_ports = {sarvik::testing::free_tcp_port()};
  auto auto_client = adb.make_client(sarvik::Value::map(), o);
  EXPECT_FALSE(auto_client->connect());
  EXPECT_TRUE(logs.has_prefix(Level::ERROR, "Emulyator/qurilma ishlamayapti yoki ADB yoqilmagan. Tekshiring:\n"
                                            "  - Emulyator (LDPlayer/BlueStacks/BlueStacks Air/MEmu): ADB debugging yoqilsin.\n"
                                            "  - Android Studio AVD: emulyator ishga tushirilib `adb devices` da ko'rinsin.\n"))
      << logs.dump();

  // The server knows no device of this name, so the serial route must report that device and must
  // not settle for another one.
  auto by_serial = adb.make_client(adb_e2e_config_with({{"adb.serial", "emulator-5998"}}));
  EXPECT_FALSE(by_serial->connect());
  EXPECT_TRUE(logs.has(Level::ERROR,
                       "Tanlangan qurilma topilmadi yoki tayyor emas: emulator-5998. Emulyator ishlayaptimi va ADB yoqilganmi?"));
  EXPECT_FALSE(by_serial->is_connected());

  const std::string closed = "127.0.0.1:" + std::to_string(sarvik::testing::free_tcp_port());
  auto by_address = adb.make_client(adb_e2e_config_with({{"adb.address", closed}}));
  EXPECT_FALSE(by_address->connect());
  EXPECT_FALSE(by_address->is_connected());
}

// --- listing ---

TEST(AdbE2E, ListDevicesProbesLabelsAndMarksUnreadyDevices) {
  AdbFixture adb(scenario(kPhone));
  VdeviceProcess unauthorized(scenario("faults:\n  - {command: \"fault auth_never on\"}\n"));
  // This device accepts the connection but does not answer the handshake, which is what adb shows
  // as "offline".
  VdeviceProcess offline(scenario("faults:\n  - {command: \"fault silent on\"}\n"));
  // adb waits 10 s for a silent device's handshake; the server keeps the transport anyway.
  adb.server().adb({"connect", unauthorized.serial()}, 5);
  // The time-out is expected and ignored. The call is made for its side effect, the entry that
  // stays in the server's list.
  try {
    adb.server().adb({"connect", offline.serial()}, 0.5);
  } catch (const ProcessTimeout&) {
  }
  LogCapture logs;
  auto client = adb.make_client();
  auto devices = client->list_devices(true);  // the probe adds our phone
  ASSERT_EQ(devices.size(), 3u) << logs.dump();
  // On a miss this records a failure and returns an empty AdbDevice, so the end iterator is not
  // dereferenced and the later checks can still run.
  auto find = [&](const std::string& serial) {
    auto it = std::find_if(devices.begin(), devices.end(), [&](const AdbDevice& d) { return d.serial == serial; });
    EXPECT_NE(it, devices.end()) << serial;
    return it == devices.end() ? AdbDevice{} : *it;
  };
  const std::string addr = adb.device_address();
  AdbDevice phone = find(addr);
  EXPECT_EQ(phone.state, "device");
  EXPECT_EQ(phone.model, "Sarvik Demo Phone");
  // The physical size is listed, not the 1280x720 override from the scenario.
  EXPECT_EQ(phone.resolution, "1600x900");
  EXPECT_EQ(phone.label, addr + "  \xC2\xB7  Sarvik Demo Phone  \xC2\xB7  1600x900");

  AdbDevice locked = find(unauthorized.serial());
  // Either state is right, since the key exchange may still be under way when the list is read.
  EXPECT_TRUE(locked.state == "unauthorized" || locked.state == "authorizing") << locked.state;
  // A device that is not ready has no resolution, and its label shows the state in brackets where
  // a ready one shows model and size.
  EXPECT_EQ(locked.resolution, "");
  EXPECT_EQ(locked.label, unauthorized.serial() + "  [" + locked.state + "]");

  AdbDevice dead = find(offline.serial());
  EXPECT_EQ(dead.state, "offline");
  EXPECT_EQ(dead.label, offline.serial() + "  [offline]");

  // The parts of the summary line are searched separately, so the check does not depend on the
  // order in which the devices are listed.
  bool summary = false;
  for (const auto& r : logs.records())
    summary = summary || (r.message.rfind("Topilgan qurilmalar: 3 ta \xE2\x80\x94 ", 0) == 0 &&
                          r.message.find(addr + " [device] 1600x900") != std::string::npos &&
                          r.message.find(offline.serial() + " [offline]") != std::string::npos);
  EXPECT_TRUE(summary) << logs.dump();

  // Without the probe the phone was never connected: only the two others.
  AdbFixture fresh(scenario(kPhone));
  // The second fixture's server has met no device at all, neither its own phone nor the two faulty
  // ones above, so the list is empty.
  auto quiet = fresh.make_client();
  EXPECT_TRUE(quiet->list_devices(false).empty());
}

// --- screen ---

TEST(AdbE2E, WmSizeTakesThePhysicalSizeAndFallsBackWhenTheDeviceIsGone) {
  AdbFixture adb(scenario(kPhone));
  auto client = adb.connected_client();
  // With an override set, wm size reports both sizes, and the physical one must win over 1280x720.
  EXPECT_EQ(client->wm_size(), (std::pair<int, int>{1600, 900}));

  LogCapture logs;
  // A silent device fails wm size and the screenshot alike, which leaves the built-in default.
  // That default equals the scenario's override, so the log lines are what prove where the value
  // came from.
  ASSERT_EQ(adb.device().control("fault silent on"), "ok");
  EXPECT_EQ(client->wm_size(), (std::pair<int, int>{1280, 720}));
  EXPECT_TRUE(logs.has_prefix(Level::WARNING, "Screencap dan o'lcham olib bo'lmadi: ")) << logs.dump();
  EXPECT_TRUE(logs.has(Level::WARNING, "Ekran o'lchamini aniqlab bo'lmadi \xE2\x80\x94 standart 1280x720 ishlatiladi"));
  EXPECT_FALSE(client->device_alive());
}

// A client whose `wm size` answers are replaced, the rest going to the device.
class WmSizeOverride : public AdbClient {
 public:
  WmSizeOverride(const sarvik::Value& config, AdbClientOptions options, std::function<ProcessResult()> answer)
      : AdbClient(config, std::move(options)), answer_(std::move(answer)) {}

 protected:
  ProcessResult execute(const std::vector<std::string>& argv, double timeout_s) override {
    // The last two arguments are compared, so the adb path, the serial and "shell" in front of
    // them do not matter. The length check must come first: with fewer than two arguments the
    // unsigned size() - 2 would wrap round.
    if (argv.size() >= 2 && argv[argv.size() - 2] == "wm" && argv.back() == "size") return answer_();
    return AdbClient::execute(argv, timeout_s);
  }

 private:
  // Runs in place of the command each time wm size is asked. It may throw, which stands for a
  // command that failed.
  std::function<ProcessResult()> answer_;
};

TEST(AdbE2E, WmSizeFallsBackToTheScreenshotSize) {
  // 960x540 differs from the 1280x720 default, so getting it back proves that the screenshot was
  // measured.
  AdbFixture adb(scenario("size: 960x540\n"));
  const sarvik::Value cfg = adb_e2e_config_with({{"adb.serial", adb.device_address()}, {"adb.binary_path", "/usr/bin/adb"}});
  struct Case {
    std::function<ProcessResult()> answer;
    std::string debug_line;
  };
  // The cases are an empty answer, an answer without numbers, and a command that timed out. The
  // quoted text in the debug line has lost its trailing newline. The last lambda needs its
  // explicit return type: it just throws, so void would be deduced, and that does not fit
  // std::function<ProcessResult()>.
  const std::vector<Case> cases = {
      {[] { return ProcessResult{0, "", ""}; }, "wm size ishonchli natija bermadi ('') \xE2\x80\x94 screencap fallback"},
      {[] { return ProcessResult{0, "Physical size: unknown\n", ""}; },
       "wm size ishonchli natija bermadi ('Physical size: unknown') \xE2\x80\x94 screencap fallback"},
      {[]() -> ProcessResult { throw ProcessTimeout("adb shell wm size", 30); },
       "wm size xatosi: Command 'adb shell wm size' timed out after 30.0 seconds \xE2\x80\x94 screencap fallback"},
  };
  for (const auto& c : cases) {
    WmSizeOverride client(cfg, adb.client_options(), c.answer);
    ASSERT_TRUE(client.connect());
    // The capture begins after connect(), so it holds no lines from connecting.
    LogCapture logs;
    EXPECT_EQ(client.wm_size(), (std::pair<int, int>{960, 540}));
    EXPECT_TRUE(logs.has(Level::DEBUG, c.debug_line)) << logs.dump();
    EXPECT_TRUE(logs.has(Level::INFO, "Ekran o'lchami (screencap): 960x540"));
  }
}

// Random pixels hardly compress, so a 640x360 frame stays near 640 * 360 * 3 = 691200 bytes. A
// given byte pair turns up by chance about once in 65536 positions, which makes roughly ten CR LF
// pairs; a smaller frame would hold fewer.
std::string noisy_png_with_crlf(int w, int h) {
  cv::Mat frame(h, w, CV_8UC3);
  // The upper bound of randu is exclusive, so 256 lets the full range 0 to 255 occur.
  cv::randu(frame, cv::Scalar::all(0), cv::Scalar::all(256));
  return sarvik::image_codec::encode_png(frame, 1);
}

TEST(AdbE2E, ScreencapIsByteExactThoughThePngHoldsCrLfPairs) {
  const std::string png = noisy_png_with_crlf(640, 360);
  // The 8-byte PNG signature contains a CR LF pair itself, so it is skipped and the count covers
  // the image data alone.
  ASSERT_GT(count_of(png.substr(8), "\r\n"), 10);  // the shell route would mangle these
  VdeviceProcess::Options o = scenario(
      "size: 640x360\n"
      "scripted:\n"
      "  frames:\n"
      "    home: {png: frame.png}\n");
  o.files = {{"frame.png", png}};
  AdbFixture adb(o);
  auto client = adb.connected_client();
  cv::Mat shot = client->screencap();
  cv::Mat expected = sarvik::image_codec::decode(png);
  // Type and size are asserted first because cv::norm needs two matrices of the same shape.
  ASSERT_EQ(shot.type(), CV_8UC3);
  ASSERT_EQ(shot.size(), expected.size());
  // NORM_INF is the largest single difference, so 0 means that every channel of every pixel is
  // equal.
  EXPECT_EQ(cv::norm(shot, expected, cv::NORM_INF), 0);

  // The raw route delivers the same pixels.
  auto raw = adb.connected_client(adb_e2e_config_with({{"adb.screencap_format", "raw"}}));
  // PNG is lossless, so the decoded file is the right reference for the raw route too.
  EXPECT_EQ(cv::norm(raw->screencap(), expected, cv::NORM_INF), 0);
}

TEST(AdbE2E, BrokenScreenshotsRaise) {
  AdbFixture adb(scenario(kPhone));
  auto client = adb.connected_client();
  LogCapture logs;
  ASSERT_EQ(adb.device().control("fault screencap truncated"), "ok");
  try {
    client->screencap();
    FAIL() << "a truncated PNG decoded";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Ekran tasvirini decode qilib bo'lmadi");
  }
  ASSERT_EQ(adb.device().control("fault screencap not_png"), "ok");
  // The logged bytes are the start of the raw data as little-endian 32-bit words: 0x40 + 0x06 *
  // 256 = 1600 and 0x84 + 0x03 * 256 = 900, the size of this phone.
  EXPECT_THROW(client->screencap(), ScreencapDecodeError);
  // Raw pixels instead: the header words 1600 and 900.
  EXPECT_TRUE(logs.has(Level::ERROR,
                       "screencap PNG sarlavhasi noto'g'ri (birinchi baytlar: b'@\\x06\\x00\\x00\\x84\\x03\\x00\\x00')"))
      << logs.dump();
  // Once the fault is off, the same client works again without reconnecting, so a bad screenshot
  // leaves no lasting state behind.
  ASSERT_EQ(adb.device().control("fault off"), "ok");
  EXPECT_EQ(client->screencap().size(), cv::Size(1600, 900));
}

// --- input ---

TEST(AdbE2E, TapBatchSendsChunksOfTwentyFiveAndStopsBetweenChunks) {
  AdbFixture adb(scenario(kPhone));
  auto client = adb.connected_client();
  std::vector<cv::Point2d> points;
  // The fractions tell truncation from rounding: 100.9 must become 100, not 101. The last point is
  // about (1280, 790), still inside the 1600x900 screen.
  for (int i = 0; i < 60; ++i) points.emplace_back(100 + i * 20 + 0.9, 200 + i * 10 + 0.4);
  LogCapture logs;
  client->tap_batch(points);
  auto commands = logged_shell_commands(logs);
  ASSERT_EQ(commands.size(), 3u);
  EXPECT_EQ(count_of(commands[0], "input tap "), 25);
  EXPECT_EQ(count_of(commands[1], "input tap "), 25);
  EXPECT_EQ(count_of(commands[2], "input tap "), 10);
  // The third chunk starts at point 50, which is x = 100 + 50 * 20 = 1100 and y = 200 + 50 * 10 =
  // 700. The next x is 1120, and the 34 characters end after its "11".
  EXPECT_EQ(commands[2].substr(0, 34), "input tap 1100 700 && input tap 11");
  auto taps = records_of_kind(adb.device(), "tap");
  ASSERT_EQ(taps.size(), 60u);
  for (int i = 0; i < 60; ++i) {
    EXPECT_EQ(taps[i]["x"], 100 + i * 20);  // truncated, in order
    EXPECT_EQ(taps[i]["y"], 200 + i * 10);
  }

  logs.clear();
  int asked = 0;
  // The callback is asked before each chunk. The first answer is false and 25 taps go out; the
  // second is true and the other 35 are dropped.
  client->tap_batch(points, 0, 25, [&] { return ++asked > 1; });
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(logged_shell_commands(logs).size(), 1u);
  EXPECT_TRUE(logs.has(Level::INFO, "tap_batch: stop signali \xE2\x80\x94 qolgan taplar bekor qilindi"));
  EXPECT_EQ(records_of_kind(adb.device(), "tap").size(), 85u);

  // With a radius every tap stays within it.
  client->tap_batch({{800, 450}, {800, 450}, {800, 450}}, 3);
  // The record now holds 60 + 25 + 3 = 88 taps, so the three with a radius are at indexes 85 to
  // 87. The limit applies to x and y separately.
  auto all = records_of_kind(adb.device(), "tap");
  ASSERT_EQ(all.size(), 88u);
  for (size_t i = 85; i < 88; ++i) {
    EXPECT_LE(std::abs(all[i]["x"].get<int>() - 800), 3);
    EXPECT_LE(std::abs(all[i]["y"].get<int>() - 450), 3);
  }
}

TEST(AdbE2E, HoldBatchSendsStillSwipesInChunksOfSix) {
  AdbFixture adb(scenario(kPhone));
  auto client = adb.connected_client();
  std::vector<HoldItem> plan;
  // Coordinates and durations are truncated: 300.7 becomes 300 and 100.6 ms becomes 100 ms. The
  // first item has a duration of 0, which must be raised to 1 ms.
  for (int i = 0; i < 8; ++i) plan.push_back({300.0 + i * 50 + 0.7, 400.5, i == 0 ? 0.0 : 100.0 * i + 0.6});
  LogCapture logs;
  EXPECT_EQ(client->hold_batch(plan), 8);
  auto commands = logged_shell_commands(logs);
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(count_of(commands[0], "input swipe "), 6);
  EXPECT_EQ(count_of(commands[1], "input swipe "), 2);
  // The swipe starts and ends at the same point, which makes the device see a hold and not a drag.
  // The first command carries the raised duration of 1.
  EXPECT_EQ(commands[0].substr(0, 48), "input swipe 300 400 300 400 1 && input swipe 350");
  auto holds = records_of_kind(adb.device(), "hold");
  ASSERT_EQ(holds.size(), 8u);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(holds[i]["x"], 300 + i * 50);
    EXPECT_EQ(holds[i]["x2"], 300 + i * 50);
    EXPECT_EQ(holds[i]["y"], 400);
    EXPECT_EQ(holds[i]["duration_ms"], i == 0 ? 1 : 100 * i);
  }
  logs.clear();
  // Stopping before the first chunk sends nothing, and the return value counts the holds that were
  // sent.
  EXPECT_EQ(client->hold_batch(plan, 6, [] { return true; }), 0);
  EXPECT_TRUE(logs.has(Level::INFO, "hold_batch: stop signali \xE2\x80\x94 qolgan bosishlar bekor"));
  int asked = 0;
  // With chunks of 3 the callback answers false twice and then true, so 6 of the 8 holds are sent.
  // The record then has 8 + 0 + 6 = 14.
  EXPECT_EQ(client->hold_batch(plan, 3, [&] { return ++asked > 2; }), 6);
  EXPECT_EQ(records_of_kind(adb.device(), "hold").size(), 14u);
}

TEST(AdbE2E, SingleTapsSwipesAndKeysWithTheirPause) {
  AdbFixture adb(scenario(kPhone));
  AdbClientOptions o = adb.client_options();
  std::vector<double> pauses;
  // Pauses are recorded instead of waited for. The lambda keeps a reference to the vector, which
  // is declared before the client and so outlives it.
  o.sleep = [&](double s) { pauses.push_back(s); };
  auto client = adb.make_client(adb_e2e_config_with({{"adb.serial", adb.device_address()}}), o);
  ASSERT_TRUE(client->connect());
  client->tap(10, 20);
  client->tap_random_offset(500, 500, 4);
  client->swipe(100, 100, 700, 100, 250);
  client->press_home();
  client->press_back();
  client->key_event(66);
  // Six input calls give six pauses, so connecting adds none. Each must lie in the default range,
  // since the config sets no delays.
  ASSERT_EQ(pauses.size(), 6u);
  for (double s : pauses) {
    EXPECT_GE(s, 0.3);
    EXPECT_LE(s, 0.8);
  }
  auto taps = records_of_kind(adb.device(), "tap");
  ASSERT_EQ(taps.size(), 2u);
  EXPECT_EQ(taps[0]["x"], 10);
  EXPECT_EQ(taps[0]["y"], 20);
  EXPECT_LE(std::abs(taps[1]["x"].get<int>() - 500), 4);
  EXPECT_LE(std::abs(taps[1]["y"].get<int>() - 500), 4);
  auto drags = records_of_kind(adb.device(), "drag");
  // Start and end differ here, so the same swipe command that makes a hold elsewhere is recorded
  // as a drag.
  ASSERT_EQ(drags.size(), 1u);
  EXPECT_EQ(drags[0]["x2"], 700);
  EXPECT_EQ(drags[0]["duration_ms"], 250);
  auto keys = records_of_kind(adb.device(), "key");
  ASSERT_EQ(keys.size(), 3u);
  // 3 and 4 are Android's key codes for HOME and BACK.
  EXPECT_EQ(keys[0]["code"], 3);
  EXPECT_EQ(keys[1]["code"], 4);
  EXPECT_EQ(keys[2]["code"], 66);
}

TEST(AdbE2E, TapPauseEndsWhenTheInterruptorFires) {
  AdbFixture adb(scenario(kPhone));
  AdbClientOptions o = adb.client_options();
  // Without a sleep function of the test's own, the client does the waiting itself, and that is
  // the wait an interruptor can end.
  o.sleep = nullptr;
  o.interruptor = std::make_shared<Interruptor>();
  auto client = adb.make_client(
      adb_e2e_config_with({{"adb.serial", adb.device_address()}, {"bot.tap_delay_min", 20.0}, {"bot.tap_delay_max", 20.0}}), o);
  ASSERT_TRUE(client->connect());
  // The delay gives the tap time to reach the device, so the interrupt arrives during the pause
  // and not during the command.
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    o.interruptor->interrupt();
  });
  auto start = std::chrono::steady_clock::now();
  client->tap(5, 6);  // the tap is sent, then the 20 s pause is cut short
  stopper.join();
  // Ten seconds leaves room for a slow machine and is still well short of the full 20 s pause.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(records_of_kind(adb.device(), "tap").size(), 1u);
  // The interruptor stays set after it has fired, so the next command is refused instead of sent.
  EXPECT_THROW(client->tap(5, 6), ProcessInterrupted);
}

// --- game ---

TEST(AdbE2E, ForegroundPackageAndRestartGame) {
  AdbFixture adb(scenario(std::string(kPhone) + "scripted:\n  package: com.vellgames.vell\n"));
  auto client = adb.connected_client();
  EXPECT_EQ(client->foreground_package(), "com.vellgames.vell");
  // Another app is put in front first, so the last foreground check shows that the restart really
  // brought the game back.
  ASSERT_EQ(adb.device().control("foreground com.android.launcher3"), "ok");
  EXPECT_EQ(client->foreground_package(), "com.android.launcher3");

  LogCapture logs;
  EXPECT_TRUE(client->restart_game());
  EXPECT_TRUE(logs.has(Level::WARNING, "O'yin majburan qayta ishga tushirilmoqda: com.vellgames.vell"));
  auto stops = records_of_kind(adb.device(), "force_stop");
  auto launches = records_of_kind(adb.device(), "launch");
  ASSERT_EQ(stops.size(), 1u);
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(stops[0]["package"], "com.vellgames.vell");
  EXPECT_EQ(launches[0]["package"], "com.vellgames.vell");
  // The device's own time stamps prove the order: stop first, then launch. The other way round,
  // the game would be closed right after it started.
  EXPECT_LT(stops[0]["t"].get<double>(), launches[0]["t"].get<double>());
  EXPECT_EQ(client->foreground_package(), "com.vellgames.vell");

  // A command that fails outright (here: cut short by the interruptor) gives false and a
  // warning, never an exception.
  AdbClientOptions o = adb.client_options();
  // A second client gets its own interruptor, so firing it leaves the first client usable for the
  // checks at the end.
  o.interruptor = std::make_shared<Interruptor>();
  auto stoppable = adb.make_client(adb_e2e_config_with({{"adb.serial", adb.device_address()}}), o);
  ASSERT_TRUE(stoppable->connect());
  o.interruptor->interrupt();
  logs.clear();
  EXPECT_FALSE(stoppable->restart_game());
  EXPECT_TRUE(logs.has_prefix(Level::WARNING, "O'yinni qayta ishga tushirish muvaffaqiyatsiz: Command '")) << logs.dump();
  EXPECT_EQ(stoppable->foreground_package(), std::nullopt);
  // The count is still 1 from the successful restart, so the interrupted command did not reach the
  // device.
  EXPECT_EQ(records_of_kind(adb.device(), "force_stop").size(), 1u);

  // An unreachable device: the foreground is unknown.
  ASSERT_EQ(adb.device().control("fault silent on"), "ok");
  EXPECT_EQ(client->foreground_package(), std::nullopt);
}

TEST(AdbE2E, DetectEmulatorFromProperties) {
  struct Case {
    std::string properties;
    std::string label;
  };
  // The first case is recognised by its manufacturer although the model names another maker, the
  // second by its build host although the brand does. The third matches nothing and gets the
  // generic label.
  const std::vector<Case> cases = {
      {"    ro.product.manufacturer: LDPlayer\n    ro.product.model: ASUS_Z01QD\n", "LDPlayer"},
      {"    ro.product.brand: samsung\n    ro.build.host: BlueStacks-build-7\n", "BlueStacks"},
      {"    ro.product.manufacturer: Google\n", "emulyator"},
  };
  for (const auto& c : cases) {
    // Properties are part of the scenario a device starts with, so each case needs a fixture of
    // its own.
    AdbFixture adb(scenario(std::string("device:\n  properties:\n") + c.properties));
    auto client = adb.connected_client();
    EXPECT_EQ(client->emulator_name(), c.label);  // connect() detected it already
    EXPECT_EQ(client->detect_emulator(), c.label);
  }
}

// --- faults ---

TEST(AdbE2E, StalledDeviceTimesOutAndRecovers) {
  AdbFixture adb(scenario(kPhone));
  auto client = adb.connected_client();
  ASSERT_EQ(adb.device().control("fault stall 5"), "ok");
  auto start = std::chrono::steady_clock::now();
  // The 1 s limit is shorter than the stall, so the command must be given up while the device is
  // still stuck. Returning in under 4 s shows that the client did not wait for the stall to end.
  EXPECT_THROW(client->shell_out("echo late", 1), ProcessTimeout);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
  // The 10 s limit outlasts the rest of the stall, and the same connection answers again without a
  // reconnect.
  EXPECT_EQ(client->shell_out("echo again", 10), "again\n");
}

TEST(AdbE2E, DeviceVanishingMidCommand) {
  AdbFixture adb(scenario(kPhone));
  auto client = adb.connected_client();
  ASSERT_EQ(adb.device().control("fault drop_mid_transfer 1"), "ok");
  // Any exception will do, because a transfer cut in the middle can surface as a failed command or
  // as an image that does not decode.
  EXPECT_ANY_THROW(client->screencap());

  // The device process dies while a long hold runs.
  AdbFixture gone(scenario("device:\n  realtime_input: true\n"));
  auto victim = gone.connected_client();
  std::thread killer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    gone.device().stop();
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_NO_THROW(victim->hold_batch({{100, 100, 3000}}));  // adb exits when the stream dies
  // The join comes before the next checks, so the device is certainly gone when they run.
  killer.join();
  // The limit is below the 3000 ms of the hold, so staying under it proves that the call ended
  // early.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2900));
  EXPECT_FALSE(victim->device_alive());
  EXPECT_THROW(victim->screencap(), AdbError);
}

TEST(AdbE2E, KilledAdbServerIsReplacedByTheNextCall) {
  AdbFixture adb(scenario(kPhone));
  auto client = adb.connected_client();
  auto first = adb.server().server_pid();
  ASSERT_TRUE(first);
  adb.server().kill_hard();
  // Confirms that the old server is gone, so a process id seen later must belong to a new one.
  ASSERT_FALSE(adb.server().server_pid());

  // The next call starts a new server; it has not met the device yet.
  EXPECT_FALSE(client->device_alive());
  // Connections over TCP belong to the server that made them, which is why the device is unknown
  // at first although it kept running.
  auto second = adb.server().server_pid();
  ASSERT_TRUE(second);
  EXPECT_NE(*second, *first);
  // Reconnecting brings the device back on the new server.
  ASSERT_TRUE(client->connect());
  EXPECT_TRUE(client->device_alive());
  EXPECT_EQ(client->shell_out("echo back"), "back\n");
  // The same process id as before shows that reconnecting used the replacement server and did not
  // start a third one.
  EXPECT_EQ(adb.server().server_pid(), second);
}

}  // namespace
}  // namespace sarvik::device
