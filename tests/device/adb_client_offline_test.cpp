// AdbClient behaviour that needs no device: settings, finding adb, and the missing-adb paths.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "device/adb_client.h"
#include "app/yaml_io.h"
#include "support/log_capture.h"

namespace sarvik::device {
namespace {

using logging::Level;
namespace fs = std::filesystem;

// Each key is a dotted path handed to set_path, so one flat list can fill several sections of the
// config at once, as the adb.* and bot.* entries in ReadsItsKeys do.
sarvik::Value config_with(std::initializer_list<std::pair<const char*, sarvik::Value>> entries) {
  sarvik::Value cfg = sarvik::Value::map();
  for (const auto& [path, value] : entries) cfg.set_path(path, value);
  return cfg;
}

AdbClientOptions no_adb_anywhere() {
  AdbClientOptions o;
  // Both search sources point at a place that does not exist, so an adb installed on the machine
  // running the tests cannot change their result.
  o.adb_search = AdbSearchPaths{std::string("/nonexistent-sarvik"), {"/nonexistent-sarvik/adb"}};
  // The pause function does nothing, so a test that reaches a tap delay or a retry wait costs no
  // real time.
  o.sleep = [](double) {};
  return o;
}

// A scratch directory that lives as long as the object and is deleted with its contents. The
// process id keeps test binaries running side by side apart, and the counter separates several
// directories within one process, such as the two in AutoSearchesPathThenTheUsualPlaces.
class TempDir {
 public:
  TempDir() : path_(fs::temp_directory_path() / ("sarvik_adb_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++))) {
    fs::create_directories(path_);
  }
  ~TempDir() { fs::remove_all(path_); }
  fs::path make_program(const std::string& name) const {
    fs::path p = path_ / name;
    // The script succeeds and prints nothing. The temporary stream is closed at the end of this
    // statement, so the file is complete before it is made executable and possibly run.
    std::ofstream(p) << "#!/bin/sh\nexit 0\n";
    fs::permissions(p, fs::perms::owner_all);
    return p;
  }
  const fs::path& path() const { return path_; }

 private:
  static inline int counter_ = 0;
  fs::path path_;
};

TEST(AdbClientSettings, DefaultsAndFallbacks) {
  AdbClientOptions o = no_adb_anywhere();
  // Only values taken from the config matter here, so the lookup of the adb binary is left out.
  o.locate_adb = false;
  AdbClient client(sarvik::Value::map(), o);
  EXPECT_EQ(client.address(), "auto");
  EXPECT_EQ(client.serial(), "");
  EXPECT_DOUBLE_EQ(client.connect_timeout(), 10);
  EXPECT_DOUBLE_EQ(client.tap_delay_min(), 0.3);
  EXPECT_DOUBLE_EQ(client.tap_delay_max(), 0.8);
  EXPECT_EQ(client.package(), VELL_PACKAGE);
  // Before a device has been asked, the name is the same generic label that
  // DetectEmulatorFromProperties expects for a device it cannot recognise.
  EXPECT_EQ(client.emulator_name(), "emulyator");
  EXPECT_EQ(client.screencap_method().name(), "png");
  EXPECT_FALSE(client.is_connected());
}

TEST(AdbClientSettings, ReadsItsKeys) {
  AdbClientOptions o = no_adb_anywhere();
  o.locate_adb = false;
  // The spaces around the address and the serial are deliberate: the accessors must return the
  // trimmed text, because a stray blank would make a different device name.
  AdbClient client(config_with({{"adb.address", " 127.0.0.1:5565 "},
                                {"adb.serial", "  emulator-5554 "},
                                {"adb.connect_timeout", 4},
                                {"adb.package", "com.example.game"},
                                {"adb.screencap_format", "raw"},
                                {"bot.tap_delay_min", 0.1},
                                {"bot.tap_delay_max", 0.2}}),
                   o);
  EXPECT_EQ(client.address(), "127.0.0.1:5565");
  EXPECT_EQ(client.serial(), "emulator-5554");
  EXPECT_DOUBLE_EQ(client.connect_timeout(), 4);
  EXPECT_EQ(client.package(), "com.example.game");
  EXPECT_EQ(client.screencap_method().name(), "raw");
  EXPECT_DOUBLE_EQ(client.tap_delay_min(), 0.1);
  EXPECT_DOUBLE_EQ(client.tap_delay_max(), 0.2);
}

// A time-out that is not a positive number would make every command "time out" at once;
// such a value gives the default and one warning naming the key.
TEST(AdbClientSettings, ImpossibleTimeoutsFallBackWithOneWarning) {
  AdbClientOptions o = no_adb_anywhere();
  o.locate_adb = false;
  // The four values cover different ways to be unusable: negative, NaN (which compares false with
  // everything, so a plain "<= 0" check would let it through), zero, and text that is no number.
  for (const char* text : {"-1", ".nan", "0", "soon"}) {
    sarvik::testing::LogCapture logs;
    // The value goes through the YAML parser so that it reaches the client with the type it would
    // have when read from a config file.
    sarvik::Value config = sarvik::yaml::parse(std::string("adb: {connect_timeout: ") + text + "}\n");
    AdbClient client(config, o);
    EXPECT_DOUBLE_EQ(client.connect_timeout(), 10) << text;
    EXPECT_TRUE(logs.has_part("Sozlama adb.connect_timeout = ")) << text << logs.dump();
    EXPECT_TRUE(logs.has_part("standart 10 ishlatiladi")) << text;
  }
}

TEST(AdbClientSettings, SerialAutoInAnyCaseMeansNoSerial) {
  AdbClientOptions o = no_adb_anywhere();
  o.locate_adb = false;
  // " Auto " shows that trimming comes before the case-insensitive comparison. An empty text gives
  // the same result as the word itself.
  for (const char* s : {"AUTO", "auto", " Auto ", ""}) {
    AdbClient client(config_with({{"adb.serial", s}}), o);
    EXPECT_EQ(client.serial(), "") << s;
  }
}

TEST(FindAdbBinary, ConfiguredPathIsUsedOrNothing) {
  TempDir dir;
  fs::path adb = dir.make_program("my-adb");
  sarvik::testing::LogCapture logs;
  // The search paths are empty, so a result can come from the configured path alone.
  EXPECT_EQ(find_adb_binary(adb.string(), {}), adb.string());
  EXPECT_TRUE(logs.has(Level::INFO, "adb topildi (config): " + adb.string()));
  // A wrong configured path is not second-guessed by a search, even with adb on PATH.
  AdbSearchPaths with_path{dir.path().string(), {}};
  // The program is created after with_path was filled in. That works because the struct holds just
  // the directory name, and the directory is looked into when find_adb_binary runs.
  dir.make_program("adb");
  EXPECT_EQ(find_adb_binary("/nonexistent-sarvik/adb", with_path), std::nullopt);
  EXPECT_TRUE(logs.has(Level::WARNING, "Ko'rsatilgan adb yo'li topilmadi: /nonexistent-sarvik/adb"));
}

TEST(FindAdbBinary, AutoSearchesPathThenTheUsualPlaces) {
  TempDir path_dir, sdk_dir;
  // The PATH entry is a directory, so the program in it must be called "adb". Candidates are full
  // paths, which is why the other program can have a different name.
  fs::path on_path = path_dir.make_program("adb");
  fs::path in_sdk = sdk_dir.make_program("adb-sdk");
  sarvik::testing::LogCapture logs;
  // Both lists begin with an entry that does not exist, so the search has to step over a miss
  // before it finds anything. Both also hold a working program, which lets the next check prove
  // that PATH wins.
  AdbSearchPaths search{"/nonexistent-sarvik:" + path_dir.path().string(), {"/nonexistent-sarvik/adb", in_sdk.string()}};
  EXPECT_EQ(find_adb_binary("auto", search), on_path.string());
  EXPECT_TRUE(logs.has(Level::INFO, "adb topildi (PATH): " + on_path.string()));
  // Taking the good directory out of PATH leaves the candidate list as the one remaining source.
  search.path_env = "/nonexistent-sarvik";
  EXPECT_EQ(find_adb_binary("AUTO", search), in_sdk.string());
  EXPECT_TRUE(logs.has(Level::INFO, "adb topildi: " + in_sdk.string()));
  // This drops the working candidate and keeps the missing one, so the list is not empty but still
  // yields nothing.
  search.candidates.pop_back();
  EXPECT_EQ(find_adb_binary("auto", search), std::nullopt);
  EXPECT_TRUE(logs.has(Level::WARNING,
                       "adb hech qayerda topilmadi (PATH va standart joylarda yo'q). Android SDK platform-tools "
                       "o'rnatilganmi? Yoki config.yaml da adb.binary_path ni qo'lda ko'rsating."));
}

TEST(FindAdbBinary, DefaultPlacesEndWithTheLinuxPackagePath) {
  AdbSearchPaths paths = default_adb_search_paths();
  ASSERT_FALSE(paths.candidates.empty());
  EXPECT_EQ(paths.candidates.back(), "/usr/bin/adb");
  // The defaults depend on the real environment, so the home directory entry is checked just when
  // HOME is set.
  if (const char* home = std::getenv("HOME")) {
    EXPECT_NE(std::find(paths.candidates.begin(), paths.candidates.end(),
                        std::string(home) + "/Android/Sdk/platform-tools/adb"),
              paths.candidates.end());
  }
}

TEST(AdbClientWithoutAdb, ConnectRoutesFailSoftlyWithTheirMessages) {
  // One capture serves all three blocks. The blocks take the automatic, the serial and the address
  // route in turn, and each expected line names its own route or device, so an earlier block
  // cannot satisfy a later check.
  sarvik::testing::LogCapture logs;
  {
    AdbClient client(sarvik::Value::map(), no_adb_anywhere());
    EXPECT_FALSE(client.adb_path());
    EXPECT_FALSE(client.connect());
    EXPECT_TRUE(logs.has_prefix(Level::ERROR, "adb topilmadi (Android SDK platform-tools o'rnatilganmi?)."));
    EXPECT_TRUE(client.list_devices().empty());
    EXPECT_TRUE(logs.has(Level::ERROR,
                         "adb topilmadi \xE2\x80\x94 qurilmalar ro'yxatini olib bo'lmadi. Android SDK platform-tools o'rnatilganmi?"));
  }
  {
    AdbClient client(config_with({{"adb.serial", "127.0.0.1:5555"}}), no_adb_anywhere());
    EXPECT_FALSE(client.connect());
    EXPECT_TRUE(logs.has(Level::ERROR, "adb topilmadi \xE2\x80\x94 tanlangan qurilmaga ulanib bo'lmadi: 127.0.0.1:5555"));
  }
  {
    AdbClient client(config_with({{"adb.address", "127.0.0.1:5555"}}), no_adb_anywhere());
    EXPECT_FALSE(client.connect());
    // The address route reports the missing adb at DEBUG, as the reason why this one address
    // failed, whereas the other two routes log an ERROR.
    EXPECT_TRUE(logs.has(Level::DEBUG, std::string("Ulanish xatosi 127.0.0.1:5555: ") + ADB_MISSING_MESSAGE));
    EXPECT_FALSE(client.is_connected());
  }
}

TEST(AdbClientWithoutAdb, DeviceCommandsRaiseTheMissingAdbError) {
  AdbClient client(sarvik::Value::map(), no_adb_anywhere());
  const std::string expected =
      "adb topilmadi \xE2\x80\x94 Android SDK platform-tools o'rnatilganmi? Yoki config.yaml da adb.binary_path ni ko'rsating.";
  // Runs a call that must throw AdbNotFoundError with exactly the expected text. ADD_FAILURE
  // records the failure without throwing, so a call that returns normally is reported and the
  // remaining calls are still checked. An exception of another type leaves the lambda and fails
  // the test.
  auto expect_missing = [&](const std::function<void()>& call) {
    try {
      call();
      ADD_FAILURE() << "no error";
    } catch (const AdbNotFoundError& e) {
      EXPECT_EQ(e.what(), expected);
    }
  };
  expect_missing([&] { client.tap(1, 2); });
  expect_missing([&] { client.swipe(1, 2, 3, 4); });
  expect_missing([&] { client.key_event(4); });
  expect_missing([&] { client.screencap(); });
  expect_missing([&] { client.shell_raw("true"); });
  expect_missing([&] { client.shell_out("true"); });
  expect_missing([&] { client.tap_batch({{1, 2}}); });
  expect_missing([&] { client.hold_batch({{1, 2, 100}}); });
  // Operations that catch: soft results.
  EXPECT_FALSE(client.device_alive());
  EXPECT_EQ(client.foreground_package(), std::nullopt);
  sarvik::testing::LogCapture logs;
  EXPECT_FALSE(client.restart_game());
  EXPECT_TRUE(logs.has(Level::WARNING, std::string("O'yin majburan qayta ishga tushirilmoqda: ") + VELL_PACKAGE));
  EXPECT_TRUE(logs.has(Level::WARNING, "O'yinni qayta ishga tushirish muvaffaqiyatsiz: " + expected));
  // The size is asked from wm size first and from a screenshot second. Both need adb, so both fail
  // and the built-in 1280x720 is returned; the two warnings below trace that path.
  EXPECT_EQ(client.wm_size(), (std::pair<int, int>{1280, 720}));
  EXPECT_TRUE(logs.has(Level::WARNING, "Screencap dan o'lcham olib bo'lmadi: " + expected));
  EXPECT_TRUE(logs.has(Level::WARNING, "Ekran o'lchamini aniqlab bo'lmadi \xE2\x80\x94 standart 1280x720 ishlatiladi"));
  // Empty batches send nothing, so they cannot fail.
  EXPECT_NO_THROW(client.tap_batch({}));
  EXPECT_EQ(client.hold_batch({}), 0);
}

TEST(AdbClientWithoutAdb, RestartRefusesPackageNamesTheDeviceShellWouldReinterpret) {
  TempDir dir;
  fs::path fake = dir.make_program("adb");  // never reached: the name is refused first
  AdbClientOptions o = no_adb_anywhere();
  // A runnable adb is on the search path, so the refusal below cannot be mistaken for the
  // missing-adb failure.
  o.adb_search = AdbSearchPaths{dir.path().string(), {}};
  AdbClient client(sarvik::Value::map(), o);
  ASSERT_EQ(client.adb_path(), fake.string());
  sarvik::testing::LogCapture logs;
  // The device shell would split this text at the semicolon and run "reboot" as a command of its
  // own. The zero count below shows that nothing was started.
  EXPECT_FALSE(client.restart_game("com.x; reboot"));
  EXPECT_EQ(logs.count_prefix("ADB buyruq:"), 0);
  // Dots, digits and underscores are accepted. This call does run the fake adb, twice: once to
  // stop the package and once to launch it. No serial is configured, so the logged commands have
  // no -s.
  EXPECT_TRUE(client.restart_game("com.example.game_2"));
  EXPECT_EQ(logs.count_prefix("ADB buyruq:"), 2);
  EXPECT_TRUE(logs.has(Level::DEBUG, "ADB buyruq: " + fake.string() + " shell am force-stop com.example.game_2"));
  EXPECT_TRUE(logs.has(Level::DEBUG, "ADB buyruq: " + fake.string() +
                                         " shell monkey -p com.example.game_2 -c android.intent.category.LAUNCHER 1"));
}

}  // namespace
}  // namespace sarvik::device

namespace sarvik::device {
namespace {

// A client set to one serial addresses it by -s even while it is not connected (after a failed
// reconnect): without -s, adb would run the command on whatever single device it knows.
TEST(AdbClientSerial, DeviceCommandsNameTheSerialAlsoWhenNotConnected) {
  const fs::path dir = fs::temp_directory_path() / ("sarvik_adb_serial_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path calls = dir / "calls.txt";
  const fs::path adb = dir / "adb";
  // The fake adb appends its arguments to calls.txt, one line per run, so the test can read back
  // the command line that the client really passed.
  std::ofstream(adb) << "#!/bin/sh\necho \"$@\" >> '" << calls.string() << "'\nexit 0\n";
  fs::permissions(adb, fs::perms::owner_all);
  AdbClientOptions o;
  o.sleep = [](double) {};
  AdbClient client(config_with({{"adb.serial", "127.0.0.1:5565"}, {"adb.binary_path", adb.string()}}), o);
  ASSERT_FALSE(client.is_connected());
  client.shell_out("echo hi");
  std::ifstream in(calls);
  std::string line;
  // Reading the first line also shows that the client ran no other adb command before this one.
  std::getline(in, line);
  EXPECT_EQ(line, "-s 127.0.0.1:5565 shell echo hi");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace sarvik::device
