// Faults as adb sees them: unauthorized and offline devices, refused connections, broken
// screenshots, cut transfers, stalls and a crashed game; from the control channel and from
// the scenario.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "vdevice_fixture.h"

namespace sarvik::testing {
namespace {

using VdeviceFaultTest = VdeviceTest;

// Ends with a line break and has no faults key, so tests can append a faults section at the top
// level.
const char* SMALL = "size: 320x200\ndevice: {realtime_input: false}\n";
// The signature contains no zero byte, so as a C string it has its full 8 bytes and can be passed
// to compare.
const char* PNG_SIGNATURE = "\x89PNG\r\n\x1a\n";

TEST_F(VdeviceFaultTest, AuthNeverLeavesTheDeviceUnauthorized) {
  // The last argument is false because this device can't come online at first; the test makes the
  // connection itself and looks at the failure.
  start(std::string(SMALL) + "faults:\n  - {command: \"fault auth_never\"}\n", {}, false);
  AdbResult c = adb_.connect(device_->port());
  EXPECT_EQ(c.out, "failed to authenticate to " + device_->serial() + "\n") << c.err;
  EXPECT_EQ(wait_for_state("unauthorized"), "unauthorized");
  // Lifted: adb reconnects and the device comes online.
  EXPECT_EQ(device_->control("fault auth_never off"), "ok");
  EXPECT_EQ(wait_for_state("device", 8000), "device");
}

// The connection is up before the fault, so this covers a device that stops answering later. Once
// the fault is lifted, the device must come back without a new connect call and serve commands
// again.
TEST_F(VdeviceFaultTest, SilentDeviceGoesOffline) {
  start(SMALL);
  EXPECT_EQ(adb_.state_of(device_->serial()), "device");
  EXPECT_EQ(device_->control("fault silent"), "ok");
  EXPECT_EQ(wait_for_state("offline"), "offline");
  EXPECT_EQ(device_->control("fault silent off"), "ok");
  EXPECT_EQ(wait_for_state("device", 8000), "device");
  EXPECT_EQ(shell("wm size").out, "Physical size: 320x200\n");
}

TEST_F(VdeviceFaultTest, RefusedConnectionsAndTheirScheduledEnd) {
  // Refusing from the start for one second, as a scenario may say.
  start(std::string(SMALL) + "faults:\n  - {command: \"fault refuse on\", at_s: 0, duration_s: 1.0}\n", {}, false);
  // The refusal lasts one second from the start, so this connect has to come within it. The wait
  // of 1.3 s that follows leaves 0.3 s of margin past its end.
  AdbResult refused = adb_.connect(device_->port());
  EXPECT_EQ(refused.out, "failed to connect to '" + device_->serial() + "': Connection refused\n");
  usleep(1300 * 1000);
  EXPECT_EQ(adb_.connect(device_->port()).out, "connected to " + device_->serial() + "\n");
  // And from the control channel.
  adb_.run({"disconnect", device_->serial()});
  // Disconnecting first matters: adb would otherwise answer that it is already connected and never
  // try the port.
  EXPECT_EQ(device_->control("fault refuse on"), "ok");
  usleep(200 * 1000);
  EXPECT_NE(adb_.connect(device_->port()).out.find("Connection refused"), std::string::npos);
}

// The fault modes replace one another without an off in between. The intact screenshot taken first
// is the measure for the broken ones, which works because an unchanged screen gives the same bytes
// each time, as the last check confirms.
TEST_F(VdeviceFaultTest, BrokenScreenshots) {
  start(SMALL);
  std::string full = exec_out({"screencap", "-p"}).out;
  ASSERT_EQ(full.compare(0, 8, PNG_SIGNATURE), 0);

  EXPECT_EQ(device_->control("fault screencap truncated"), "ok");
  std::string truncated = exec_out({"screencap", "-p"}).out;
  // Half the file still starts with the PNG signature, so a check of the first bytes alone would
  // accept it; only decoding shows the damage.
  EXPECT_EQ(truncated.size(), full.size() / 2);
  EXPECT_EQ(truncated.compare(0, 8, PNG_SIGNATURE), 0);
  EXPECT_TRUE(decode_png(truncated).empty());

  EXPECT_EQ(device_->control("fault screencap not_png"), "ok");
  std::string not_png = exec_out({"screencap", "-p"}).out;
  EXPECT_NE(not_png.compare(0, 8, PNG_SIGNATURE), 0);
  EXPECT_TRUE(decode_png(not_png).empty());

  // Signature and header chunk intact, image data broken.
  EXPECT_EQ(device_->control("fault screencap corrupt"), "ok");
  std::string corrupt = exec_out({"screencap", "-p"}).out;
  EXPECT_EQ(corrupt.size(), full.size());
  // 33 bytes are the 8-byte signature plus the 25-byte header chunk: length 4, type 4, data 13 and
  // checksum 4.
  EXPECT_EQ(corrupt.compare(0, 33, full, 0, 33), 0);
  EXPECT_NE(corrupt, full);
  EXPECT_TRUE(decode_png(corrupt).empty());

  EXPECT_EQ(device_->control("fault screencap off"), "ok");
  EXPECT_EQ(exec_out({"screencap", "-p"}).out, full);
}

// The two faults differ in what they reach: frame_size changes only the screenshots, while
// resolution changes the reported size and the scale of input as well.
TEST_F(VdeviceFaultTest, OddFrameSizeAndAResolutionChange) {
  start(SMALL);
  // Frames of another size while the device still reports its own.
  EXPECT_EQ(device_->control("fault frame_size 160x100"), "ok");
  EXPECT_EQ(decode_png(exec_out({"screencap", "-p"}).out).size(), cv::Size(160, 100));
  EXPECT_EQ(shell("wm size").out, "Physical size: 320x200\n");
  EXPECT_EQ(device_->control("fault frame_size off"), "ok");
  // A resolution change: size, frames and input all follow.
  EXPECT_EQ(device_->control("fault resolution 640x400"), "ok");
  EXPECT_EQ(shell("wm size").out, "Physical size: 640x400\n");
  EXPECT_EQ(decode_png(exec_out({"screencap", "-p"}).out).size(), cv::Size(640, 400));
  shell("input tap 640 400");
  auto taps = records("tap");
  ASSERT_EQ(taps.size(), 1u);
  // Input is scaled back to the source's size: 640 * 320 / 640 = 320 and 400 * 200 / 400 = 200.
  EXPECT_EQ(taps[0]["x"], 320);  // the screen behind still works at 320x200
  EXPECT_EQ(taps[0]["y"], 200);
  EXPECT_EQ(device_->control("fault off"), "ok");
  EXPECT_EQ(shell("wm size").out, "Physical size: 320x200\n");
}

TEST_F(VdeviceFaultTest, FrozenScreenAndIgnoredInput) {
  // Two frames; a tap in the left half switches to the second.
  start("size: 320x200\ndevice: {realtime_input: false}\nscripted:\n  frames:\n"
        "    a: {background: \"#102030\", regions: [{name: go, x: 0, y: 0, w: 160, h: 200, goto: b}]}\n"
        "    b: {background: \"#d0e0f0\", regions: [{name: back, x: 0, y: 0, w: 160, h: 200, goto: a}]}\n");
  // The frames are told apart by comparing whole PNG files, so each needs its own background.
  const std::string a = exec_out({"screencap", "-p"}).out;
  EXPECT_EQ(device_->control("fault freeze"), "ok");
  shell("input tap 10 10");  // reaches the screen: it is now b, but the frames stay frozen
  EXPECT_EQ(exec_out({"screencap", "-p"}).out, a);
  EXPECT_EQ(device_->control("fault freeze off"), "ok");
  const std::string b = exec_out({"screencap", "-p"}).out;
  EXPECT_NE(b, a);

  EXPECT_EQ(device_->control("fault ignore_input on"), "ok");
  shell("input tap 10 10; input keyevent 4");
  // The tap lies in b's region and would have switched back to a, so an unchanged picture shows
  // that it was dropped.
  EXPECT_EQ(exec_out({"screencap", "-p"}).out, b);
  // The one tap is from the freeze step. Dropped inputs are recorded as ignored_input instead,
  // here the tap and the key.
  EXPECT_EQ(records("tap").size(), 1u);
  EXPECT_EQ(records("ignored_input").size(), 2u);
  EXPECT_EQ(device_->control("fault ignore_input off"), "ok");
  shell("input tap 10 10");
  EXPECT_EQ(exec_out({"screencap", "-p"}).out, a);
}

TEST_F(VdeviceFaultTest, StallEveryDelaysEachServiceUntilOff) {
  start(SMALL);
  EXPECT_EQ(device_->control("fault stall_every 0.5"), "ok");
  // Two rounds show that the delay isn't used up by the first service, unlike that of fault stall.
  for (int i = 0; i < 2; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(shell("wm size").out, "Physical size: 320x200\n");
    // The limit is slightly below the 0.5 s delay to allow for timer differences; the same limit
    // from the other side then shows that the delay is gone.
    EXPECT_GE(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 0.45);
  }
  EXPECT_EQ(device_->control("fault stall_every off"), "ok");
  auto t0 = std::chrono::steady_clock::now();
  shell("wm size");
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 0.45);
}

TEST_F(VdeviceFaultTest, DropMidTransferCutsOneScreenshotAndAdbReconnects) {
  start(SMALL);
  std::string full = exec_out({"screencap", "-p"}).out;
  // Small outputs are exempt from the cut, so the screenshot has to be large enough to be
  // affected.
  ASSERT_GT(full.size(), 1024u);
  EXPECT_EQ(device_->control("fault drop_mid_transfer 1"), "ok");
  // The 23 bytes of this reply also must not use up the single cut that was ordered; the
  // screenshot after it gets it.
  EXPECT_EQ(shell("wm size").out, "Physical size: 320x200\n");  // small outputs are not cut
  std::string cut = exec_out({"screencap", "-p"}).out;
  EXPECT_LT(cut.size(), full.size());
  // The cut breaks the connection, so the test waits until adb has restored it before asking for a
  // whole screenshot.
  EXPECT_EQ(wait_for_state("device", 8000), "device");
  EXPECT_EQ(exec_out({"screencap", "-p"}).out, full);
}

TEST_F(VdeviceFaultTest, StallDelaysTheNextServiceOnly) {
  start(SMALL);
  EXPECT_EQ(device_->control("fault stall 1"), "ok");
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(shell("wm size").out, "Physical size: 320x200\n");
  double first = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  t0 = std::chrono::steady_clock::now();
  shell("wm size");
  double second = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // The first call must take about the full second and the second stay under 0.9 s. Both times
  // include adb's own start, so the upper limit is generous.
  EXPECT_GE(first, 0.95);
  EXPECT_LT(second, 0.9);
}

TEST_F(VdeviceFaultTest, HangingUpEndsTheRestOfTheChain) {
  start(SMALL);
  // The client gives up (killed at 2 s: time enough for a loaded machine to start adb and get
  // the first tap in) while the device sleeps; the tap after the sleep must never happen, as a
  // real shell is hung up on.
  const auto t0 = std::chrono::steady_clock::now();
  AdbResult r = adb_.run({"-s", device_->serial(), "shell", "input tap 1 1; sleep 4; input tap 2 2"}, 2000);
  // An exit code of -1 means the client was killed at the time limit and didn't finish by itself.
  EXPECT_EQ(r.exit_code, -1);
  // Well past the moment the second tap was due.
  std::this_thread::sleep_until(t0 + std::chrono::milliseconds(4800));
  // Only after this wait does a missing second tap prove anything: it was due about 4 s after the
  // first.
  auto taps = records("tap");
  ASSERT_EQ(taps.size(), 1u);
  EXPECT_EQ(taps[0]["x"], 1);
  EXPECT_EQ(shell("wm size").out, "Physical size: 320x200\n");
}

// The control channel moves the foreground directly, without am or monkey. The text is compared
// only up to the slash, so the activity name doesn't matter.
TEST_F(VdeviceFaultTest, ForegroundCommandCrashesTheGameToTheLauncher) {
  start(SMALL);
  EXPECT_EQ(device_->control("foreground com.android.launcher3"), "ok");
  EXPECT_NE(shell("dumpsys window windows").out.find("  mCurrentFocus=Window{1a2b3c u0 com.android.launcher3/"),
            std::string::npos);
  EXPECT_EQ(device_->control("foreground com.example.game"), "ok");
  EXPECT_NE(shell("dumpsys window windows").out.find("  mCurrentFocus=Window{1a2b3c u0 com.example.game/"),
            std::string::npos);
}

TEST_F(VdeviceFaultTest, ScenarioFaultAfterCommands) {
  // Screenshots and shell commands count alike: the first screenshot and wm size make two, so the
  // fault hits the third command.
  start(std::string(SMALL) + "faults:\n  - {command: \"fault screencap not_png\", after_commands: 2}\n");
  EXPECT_EQ(exec_out({"screencap", "-p"}).out.compare(0, 8, PNG_SIGNATURE), 0);
  shell("wm size");
  EXPECT_NE(exec_out({"screencap", "-p"}).out.compare(0, 8, PNG_SIGNATURE), 0);
}

// Nothing is sent through adb here, so the fixture doesn't connect it. The lines go to one device
// in order, which shows that a refused line leaves the channel open for the next. Errors about a
// known fault give its usage; the others name the unknown word.
TEST_F(VdeviceFaultTest, ControlChannelAnswersEveryLine) {
  start(SMALL, {}, false);
  struct Case {
    std::string line;
    std::string answer;
  } cases[] = {
      {"ping", "ok"},
      {"fault stall 2", "ok"},
      {"fault stall off", "ok"},
      {"fault stall soon", "error usage: fault stall SECONDS|off"},
      {"fault screencap sideways", "error usage: fault screencap truncated|not_png|corrupt|off"},
      {"fault stall_every 0.2", "ok"},
      {"fault stall_every never", "error usage: fault stall_every SECONDS|off"},
      {"fault frame_size 10", "error usage: fault frame_size WIDTHxHEIGHT|off"},
      {"fault resolution 640x400", "ok"},
      {"fault freeze maybe", "error usage: fault freeze [on|off]"},
      {"fault ignore_input", "ok"},
      {"game crash", "error this screen source takes no game commands"},
      {"fault drop_mid_transfer 2", "ok"},
      {"fault bogus", "error unknown fault 'bogus'"},
      {"fault off", "ok"},
      {"launch rockets", "error unknown command 'launch'"},
  };
  for (const auto& c : cases) EXPECT_EQ(device_->control(c.line), c.answer) << c.line;
  EXPECT_EQ(device_->control("quit"), "ok");
  int status = device_->wait_exit(3000);
  // wait_exit gives -1 when the device is still running at the limit, and that value must not be
  // read as a wait status.
  ASSERT_NE(status, -1) << "the device did not end after quit";
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace sarvik::testing
