// `sarvik calibrate` and `sarvik calibrate --auto` as a user runs them when something is
// missing or goes away: no device, no display, a device that disconnects halfway.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/file_util.h"
#include "app/migrations.h"
#include "app/yaml_io.h"
#include "support/adb_fixture.h"
#include "support/background_process.h"
#include "support/temp_dir.h"

namespace sarvik::calibration {
namespace {

namespace fs = std::filesystem;
using namespace sarvik::testing;

// The built program itself is run as a child process, so exit codes and printed text are checked
// as a user or a calling program gets them.
const std::string SARVIK = std::string(SARVIK_BIN_DIR) + "/sarvik";

// The text of a config.yaml that names the given device. It carries the current config version and
// points to the fixture's own adb, so the run does not depend on an adb installed on the machine.
std::string config_for(AdbFixture& fx, const std::string& serial) {
  Value c = Value::map();
  c.set_path("config_version", Value(std::string(CONFIG_VERSION)));
  c.set_path("adb.serial", serial);
  c.set_path("adb.binary_path", fx.server().adb_path());
  c.set_path("adb.connect_timeout", 3);
  return yaml::dump(c);
}

// Runs the program to its end in the given folder, where it finds config.yaml and leaves its
// results. The fixture's environment goes in first and the caller's values replace it.
ProcessResult run_with(const AdbFixture& fx, const std::vector<std::string>& args, const std::string& cwd,
                       std::map<std::string, std::string> env = {}) {
  BackgroundProcess::Options o;
  o.program = SARVIK;
  o.args = args;
  o.cwd = cwd;
  o.env = fx.client_options().env;
  for (const auto& [k, v] : env) o.env[k] = v;
  BackgroundProcess p(o);
  // With the input closed, a prompt meets the end of input instead of waiting for an answer until
  // the time limit.
  p.close_stdin();
  ProcessResult r;
  // The output is read only after the exit, so the checks see the complete text.
  r.exit_code = p.wait_exit(120);
  r.out = p.output();
  r.err = p.errors();
  return r;
}

TEST(CalibrateCommand, WithoutADeviceBothFormsSaySoAndFail) {
  AdbFixture fx;
  TempDir work;
  // A free port has nothing listening behind it, so connecting fails although the address is well
  // formed.
  work.write("config.yaml", config_for(fx, "127.0.0.1:" + std::to_string(free_loopback_port())));
  const ProcessResult manual = run_with(fx, {"calibrate"}, work.path());
  EXPECT_EQ(manual.exit_code, 1) << manual.out << manual.err;
  // The line break is part of each search, so a line must end exactly there; the order of the
  // lines is not checked.
  for (const char* line : {"ADB ulanish...", "XATO: BlueStacks ga ulab bo'lmadi!",
                           "  1. BlueStacks ishga tushirilganligini tekshiring",
                           "  2. BlueStacks sozlamalarida ADB yoqilganligini tekshiring",
                           "     (Settings > Advanced > Android Debug Bridge)"})
    EXPECT_NE(manual.out.find(std::string(line) + "\n"), std::string::npos) << line << "\n" << manual.out;
  const ProcessResult automatic = run_with(fx, {"calibrate", "--auto"}, work.path());
  EXPECT_EQ(automatic.exit_code, 1);
  EXPECT_NE(automatic.out.find("Avto-kalibratsiya: qurilmaga ulanib bo'lmadi — emulyator/ADB'ni tekshiring."),
            std::string::npos)
      << automatic.out;
  // A failed connection must not leave a region file that looks like the result of a calibration.
  EXPECT_FALSE(fs::exists(work.file("roi_config.yaml")));
}

TEST(CalibrateCommand, TheWindowNeedsADisplay) {
  AdbFixture fx;
  TempDir work;
  // Here the device can be reached, so the failure comes from the display and not from the
  // connection.
  work.write("config.yaml", config_for(fx, fx.device_address()));
  const ProcessResult r = run_with(fx, {"calibrate"}, work.path(), {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}});
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("XATO: ekran (DISPLAY) topilmadi"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("sarvik calibrate --auto"), std::string::npos);
  // A display that is not there (no server behind it) is said the same way, not a crash.
  const ProcessResult stale = run_with(fx, {"calibrate"}, work.path(), {{"DISPLAY", ":987"}, {"WAYLAND_DISPLAY", ""}});
  EXPECT_EQ(stale.exit_code, 1) << stale.out << stale.err;
  EXPECT_NE(stale.out.find("XATO: ekran (DISPLAY=:987) ochiq emas"), std::string::npos) << stale.out;
  // The GUI's form tells the outcome by its exit code; --serial takes the place of the saved device.
  const ProcessResult for_gui =
      run_with(fx, {"calibrate", "--status-code", "--force"}, work.path(), {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}});
  // Without --status-code the same failure exits with 1; with it, 5 stands for a missing display
  // and 4, below, for a device that cannot be reached.
  EXPECT_EQ(for_gui.exit_code, 5) << for_gui.out << for_gui.err;
  EXPECT_NE(for_gui.out.find("XATO: ekran (DISPLAY) topilmadi"), std::string::npos) << for_gui.out;
  const ProcessResult elsewhere =
      run_with(fx, {"calibrate", "--status-code", "--serial=127.0.0.1:" + std::to_string(free_loopback_port())},
               work.path(), {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}});
  // The saved device is still running, so failing to connect shows that --serial was used in its
  // place. The display is missing as well, yet the code is 4 and not 5: the device is checked
  // first.
  EXPECT_EQ(elsewhere.exit_code, 4) << elsewhere.out << elsewhere.err;
}

TEST(CalibrateCommand, ADeviceThatDisconnectsHalfwayLeavesWhatWasSaved) {
  VdeviceProcess::Options device;
  device.scenario_yaml = "source: game\nsize: 1280x720\nbattle: {scout_s: 100000}\n";
  AdbFixture fx(device);
  TempDir work;
  work.write("config.yaml", config_for(fx, fx.device_address()));
  // run_with does not fit here: the input must stay open and the device has to be stopped while
  // the program is running.
  BackgroundProcess::Options o;
  o.program = SARVIK;
  o.args = {"calibrate", "--auto"};
  o.cwd = work.path();
  o.env = fx.client_options().env;
  BackgroundProcess cli(o);
  // At the first question the emulator goes away; the user answers that the screen is open.
  ASSERT_NE(cli.wait_for_output("=== Avto-kalibratsiya", 120), std::string::npos) << cli.output() << cli.errors();
  // The stop must come after the wait above. Any earlier and the program could fail to connect at
  // all, with nothing saved to check.
  fx.device().stop();
  // Several empty answers are sent together, so that a further question would not leave the run
  // waiting for input.
  cli.write_stdin("\n\n\n");
  ASSERT_EQ(cli.wait_exit(120), 1) << cli.output();
  const std::string out = cli.output();
  EXPECT_NE(out.find("qurilma bilan aloqa uzildi"), std::string::npos) << out;
  EXPECT_EQ(out.find("nusxalandi (ekran:"), std::string::npos);  // no stand-ins for what was never looked for
  // Both elements are on the home screen, where the run begins, so they were saved before the
  // device went away.
  EXPECT_TRUE(fs::exists(work.file("templates/home_village.png")));
  EXPECT_TRUE(fs::exists(work.file("templates/attack_button.png")));
  for (const auto& e : fs::directory_iterator(work.file("templates"))) EXPECT_EQ(e.path().extension(), ".png");
  const Value roi = yaml::load_file(work.file("roi_config.yaml"));
  EXPECT_EQ(roi.get_int("screen_resolution.width", 0), 1280);
  // The loot region is scaled from the metadata, so it is in the file although the battle screen
  // was not opened.
  EXPECT_GT(roi.get_int("loot_gold_roi.w", 0), 0);
}

}  // namespace
}  // namespace sarvik::calibration
