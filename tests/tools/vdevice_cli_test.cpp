// The device program's command line: exit codes, size, several devices at once, the record
// file, and the registry that plugs screen sources in.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "vdevice/source_registry.h"
#include "vdevice_fixture.h"

namespace sarvik::testing {
namespace {

using VdeviceCliTest = VdeviceTest;

// The two literals are joined at compile time, so the build has to define SARVIK_BIN_DIR as a
// quoted string.
const std::string PROGRAM = SARVIK_BIN_DIR "/sarvik-vdevice";

TEST(VdeviceCommandLine, SigtermEndsTheDeviceWithCodeZero) {
  VdeviceProcess device;
  EXPECT_GT(device.port(), 0);
  // stop returns a raw wait status, not an exit code. WIFEXITED has to hold before WEXITSTATUS
  // means anything; it is false for a process killed by the signal.
  int status = device.stop();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// An ignored signal stays ignored across exec, unlike a handler, which is reset. Ignoring SIGINT
// in the child before execl therefore gives the device the same start as a background job, and it
// ends only if it sets up the signal itself.
TEST(VdeviceCommandLine, SigintEndsTheDeviceEvenWhenTheParentIgnoredIt) {
  // Background jobs of a shell start with SIGINT ignored; the device must still take it.
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::signal(SIGINT, SIG_IGN);
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    ::execl(PROGRAM.c_str(), PROGRAM.c_str(), "--port", "0", static_cast<char*>(nullptr));
    // Reached only when execl fails. _Exit leaves without running the exit handlers and stream
    // flushes that the child inherited from the test program.
    std::_Exit(127);
  }
  ::close(out[1]);
  // Reads byte by byte up to the first line break, so the signal is sent only after the device has
  // reported itself ready. The parent closed its own write end before this, so a device that dies
  // early ends the loop with end of file rather than blocking it.
  std::string line;
  char c;
  while (line.find('\n') == std::string::npos && ::read(out[0], &c, 1) == 1) line.push_back(c);
  EXPECT_EQ(line.rfind("vdevice ready on 127.0.0.1:", 0), 0u) << line;
  ::kill(pid, SIGINT);
  int status = 0;
  // Polls for up to 300 * 10 ms = 3 s. waitpid with WNOHANG returns 0 while the child still runs
  // and its pid once it has been reaped.
  for (int i = 0; i < 300 && ::waitpid(pid, &status, WNOHANG) == 0; ++i) usleep(10 * 1000);
  // If the loop already reaped the child, this call fails with -1, not 0, and the status from the
  // loop stands. A 0 means the device is still running, so it is killed and waited for to leave no
  // process behind.
  if (::waitpid(pid, &status, WNOHANG) == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    ADD_FAILURE() << "SIGINT did not end the device";
  } else {
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  ::close(out[0]);
}

// Each bad command line has to end the program with code 2 and a message on stderr, before it
// prints its ready line. The port in the source kind and missing file cases is valid, so the
// scenario is what stops them.
TEST(VdeviceCommandLine, RefusesBadArgumentsAndUnknownSourceKinds) {
  std::string dir = ::testing::TempDir();
  std::string scenario = dir + "/unknown_kind.yaml";
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // program opens it.
  std::ofstream(scenario) << "source: holodeck\n";
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{}, "--port is required"},
      {{"--port", "99999"}, "--port: not a port number: 99999"},
      {{"--port", "0", "--size", "big"}, "--size: expected WIDTHxHEIGHT, got big"},
      {{"--port", "0", "--colour"}, "unknown argument: --colour"},
      {{"--port", "0", "--scenario", scenario}, "no screen source of kind 'holodeck' is built into this device"},
      {{"--port", "0", "--scenario", dir + "/missing.yaml"}, "missing.yaml"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {PROGRAM};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    AdbResult r = run_program(argv, 5000);
    EXPECT_EQ(r.exit_code, 2) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("vdevice ready"), std::string::npos);
  }
}

TEST(VdeviceCommandLine, ExportCalibrationNeedsARegisteredExporter) {
  // The registry is asked in the test binary, while the run below uses the device program, so the
  // test relies on both being linked with the same exporters.
  if (vdevice::calibration_exporter() != nullptr) GTEST_SKIP() << "an exporter is built in; its own tests cover it";
  AdbResult r = run_program({PROGRAM, "--export-calibration", ::testing::TempDir() + "/calib"}, 5000);
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("no calibration exporter is built into this device"), std::string::npos) << r.err;
}

// The fixture's start isn't used, because the device needs an extra argument. Storing the process
// in device_ lets shell and exec_out address it, but the connect then has to be made by hand.
TEST_F(VdeviceCliTest, SizeOptionWinsOverTheScenario) {
  VdeviceProcess::Options o;
  o.scenario_yaml = "size: 320x200\n";
  o.extra_args = {"--size", "640x360"};
  device_ = std::make_unique<VdeviceProcess>(o);
  ASSERT_EQ(adb_.connect(device_->port()).out, "connected to " + device_->serial() + "\n");
  // The scenario sets no override size, so the reply has just the physical line.
  EXPECT_EQ(shell("wm size").out, "Physical size: 640x360\n");
  cv::Mat img = decode_png(exec_out({"screencap", "-p"}).out);
  EXPECT_EQ(img.size(), cv::Size(640, 360));
}

// The first device belongs to the fixture and is the one shell talks to; the second is a local
// process addressed with -s. Different models and sizes would show up if the two devices shared
// state.
TEST_F(VdeviceCliTest, TwoDevicesRunSideBySide) {
  start("size: 320x200\ndevice: {model: First}\n");
  VdeviceProcess::Options o;
  o.scenario_yaml = "size: 200x100\ndevice: {model: Second}\n";
  VdeviceProcess second(o);
  ASSERT_EQ(adb_.connect(second.port()).out, "connected to " + second.serial() + "\n");
  AdbResult list = adb_.run({"devices", "-l"});
  EXPECT_NE(list.out.find(device_->serial() + " "), std::string::npos);
  EXPECT_NE(list.out.find("model:First"), std::string::npos);
  EXPECT_NE(list.out.find(second.serial() + " "), std::string::npos);
  EXPECT_NE(list.out.find("model:Second"), std::string::npos);
  EXPECT_EQ(adb_.run({"-s", second.serial(), "shell", "wm size"}).out, "Physical size: 200x100\n");
  EXPECT_EQ(shell("wm size").out, "Physical size: 320x200\n");
}

TEST_F(VdeviceCliTest, RecordHasOneFlushedLinePerInput) {
  start("size: 320x200\ndevice: {realtime_input: false}\n");
  shell("input tap 11 22; input swipe 1 2 3 4 50; input keyevent 4; am force-stop com.example.game");
  // parse throws on an incomplete line, so a record that was not written out whole fails the test.
  std::vector<nlohmann::json> lines;
  for (const auto& l : device_->record_lines()) lines.push_back(nlohmann::json::parse(l));
  ASSERT_EQ(lines.size(), 5u);  // four inputs and the world's foreground change
  EXPECT_EQ(lines[0]["kind"], "tap");
  EXPECT_EQ(lines[0]["x"], 11);
  EXPECT_EQ(lines[0]["y"], 22);
  EXPECT_EQ(lines[0]["via"], "input");
  EXPECT_EQ(lines[0]["command"], "input tap 11 22");
  EXPECT_EQ(lines[1]["kind"], "drag");
  EXPECT_EQ(lines[1]["duration_ms"], 50);
  EXPECT_EQ(lines[2]["kind"], "key");
  EXPECT_EQ(lines[2]["code"], 4);
  EXPECT_EQ(lines[3]["kind"], "force_stop");
  EXPECT_EQ(lines[3]["package"], "com.example.game");
  // The scenario names no package, so the default com.example.game is in front and the force stop
  // changes the foreground. That change is recorded after the input that caused it.
  EXPECT_EQ(lines[4]["kind"], "world");
  EXPECT_EQ(lines[4]["event"]["event"], "foreground");
  EXPECT_EQ(lines[4]["event"]["package"], "com.android.launcher3");
  double previous = 0.0;
  for (const auto& l : lines) {
    ASSERT_TRUE(l["t"].is_number());
    // Times may repeat but never go back, so the file order is also the time order.
    EXPECT_GE(l["t"].get<double>(), previous);
    previous = l["t"].get<double>();
  }
}

TEST_F(VdeviceCliTest, MonkeyKnowsOnlyInstalledPackages) {
  start("size: 320x200\ndevice: {packages: [com.example.game]}\n");
  // The scenario's package list holds only com.example.game, so monkey finds nothing to start and
  // must not report an injected event.
  AdbResult r = shell("monkey -p com.not.installed -c android.intent.category.LAUNCHER 1");
  EXPECT_NE(r.out.find("** No activities found to run, monkey aborted.\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Events injected"), std::string::npos);
}

// A source kind that only this test binary knows, to exercise the registry.
class FixedSource : public vdevice::ScreenSource {
 public:
  explicit FixedSource(cv::Size size) : size_(size) {}
  // Each call fills a new image, so a caller that draws on one frame doesn't change the next.
  cv::Mat frame(double) override { return cv::Mat(size_, CV_8UC3, cv::Scalar(1, 2, 3)); }
  void touch(const vdevice::Gesture&, double) override {}
  void key_event(int, double) override {}
  std::string foreground_package(double) override { return "fixed"; }
  void force_stop(const std::string&, double) override {}
  void launch(const std::string&, double) override {}

 private:
  cv::Size size_;
};

TEST(SourceRegistry, MakesRegisteredKindsOnly) {
  // The spelled-out return type makes the lambda return the base class pointer; deduced, it would
  // be a unique_ptr to FixedSource.
  auto factory = [](const sarvik::Value&, cv::Size size, const std::string&) -> std::unique_ptr<vdevice::ScreenSource> {
    return std::make_unique<FixedSource>(size);
  };
  EXPECT_TRUE(vdevice::register_screen_source("registry_test_fixed", factory));
  // A name can be taken once: the second registration is refused with false.
  EXPECT_FALSE(vdevice::register_screen_source("registry_test_fixed", factory));
  auto source = vdevice::make_screen_source("registry_test_fixed", sarvik::Value(), cv::Size(4, 3), "");
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->frame(0).size(), cv::Size(4, 3));
  EXPECT_EQ(source->foreground_package(0), "fixed");
  // An unknown kind gives a null pointer, so callers have to check the result before they use it.
  EXPECT_EQ(vdevice::make_screen_source("registry_test_nothing", sarvik::Value(), cv::Size(4, 3), ""), nullptr);
  // The scripted source is linked in and registered by itself.
  auto scripted = vdevice::make_screen_source("scripted", sarvik::Value(), cv::Size(40, 30), "");
  // An empty configuration is enough for the scripted source: it takes the requested size and
  // falls back to the package com.example.game.
  ASSERT_NE(scripted, nullptr);
  EXPECT_EQ(scripted->frame(0).size(), cv::Size(40, 30));
  EXPECT_EQ(scripted->foreground_package(0), "com.example.game");
}

}  // namespace
}  // namespace sarvik::testing
