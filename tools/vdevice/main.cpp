// sarvik-vdevice: a virtual Android device on a loopback port for the end-to-end tests and
// the demo. See README.md for the scenario format and the control channel.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include <opencv2/core/utility.hpp>

#include "adb_server.h"
#include "app/yaml_io.h"
#include "control_server.h"
#include "device.h"
#include "scenario.h"
#include "source_registry.h"

namespace {

constexpr const char* USAGE =
    "usage: sarvik-vdevice --port N [--size WxH] [--scenario FILE] [--record FILE] [--control-port N]\n"
    "       sarvik-vdevice --export-calibration DIR [--size WxH] [--scenario FILE]\n";

// An unset optional or an empty string means the option was not given. A repeated option
// overwrites its earlier value.
struct Options {
  std::optional<int> port;
  std::optional<int> control_port;
  std::optional<cv::Size> size;
  std::string scenario;
  std::string record;
  std::string export_dir;
};

// Digits are checked before the conversion, and the limit of five keeps the largest input at
// 99999, so std::stoi can neither throw nor overflow. "70000" passes those checks and falls at the
// range test; "-1" and the empty string fail at once, while 0 is accepted.
std::optional<int> parse_port(const std::string& s) {
  if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos || s.size() > 5) return std::nullopt;
  int v = std::stoi(s);
  if (v > 65535) return std::nullopt;
  return v;
}

bool parse_options(int argc, char** argv, Options& o, std::string& error) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the next argument as the value and moves the loop's own index past it, so it is not
    // read again as an option. It does not look at what it takes: in "--port --size" the port
    // value becomes "--size", which parse_port then refuses.
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) {
        error = a + " needs a value";
        return false;
      }
      out = argv[++i];
      return true;
    };
    std::string v;
    if (a == "--help" || a == "-h") {
      std::cout << USAGE;
      std::exit(0);
    } else if (a == "--port" || a == "--control-port") {
      if (!value(v)) return false;
      auto p = parse_port(v);
      if (!p) {
        error = a + ": not a port number: " + v;
        return false;
      }
      (a == "--port" ? o.port : o.control_port) = *p;
    } else if (a == "--size") {
      if (!value(v)) return false;
      o.size = vdevice::parse_size(v);
      if (!o.size) {
        error = "--size: expected WIDTHxHEIGHT, got " + v;
        return false;
      }
    } else if (a == "--scenario") {
      if (!value(o.scenario)) return false;
    } else if (a == "--record") {
      if (!value(o.record)) return false;
    } else if (a == "--export-calibration") {
      if (!value(o.export_dir)) return false;
    } else {
      error = "unknown argument: " + a;
      return false;
    }
  }
  // The export mode opens no port, so only the serving mode demands one. This check is what lets
  // main dereference opt.port without testing it.
  if (o.export_dir.empty() && !o.port) {
    error = "--port is required";
    return false;
  }
  return true;
}

}  // namespace

// Exit codes: 2 when the arguments, the scenario or the screen source cannot be used, 1 when the
// running device or a server throws, 0 after a stop by signal. Export mode returns the exporter's
// own code.
int main(int argc, char** argv) {
  // One device serves one bot, one screenshot at a time: OpenCV's worker threads would only
  // spin beside the command thread on a machine whose cores run the tests.
  cv::setNumThreads(0);
  Options opt;
  std::string error;
  if (!parse_options(argc, argv, opt, error)) {
    std::cerr << "sarvik-vdevice: " << error << "\n" << USAGE;
    return 2;
  }

  sarvik::Value scenario;
  std::string scenario_dir;
  vdevice::DeviceSettings settings;
  try {
    if (!opt.scenario.empty()) {
      scenario = sarvik::yaml::load_file(opt.scenario);
      // Made absolute first because a bare file name such as "a.yaml" has an empty parent path;
      // this way the screen source gets a full directory.
      scenario_dir = std::filesystem::absolute(opt.scenario).parent_path().string();
    }
    settings = vdevice::read_device_settings(scenario, opt.size);
  } catch (const std::exception& e) {
    std::cerr << "sarvik-vdevice: scenario " << opt.scenario << ": " << e.what() << "\n";
    return 2;
  }

  // Export ends here, before signals are blocked or a thread is started for a device. The size
  // passed on already has --size applied over the scenario.
  if (!opt.export_dir.empty()) {
    const vdevice::CalibrationExporter* exporter = vdevice::calibration_exporter();
    if (!exporter) {
      std::cerr << "sarvik-vdevice: no calibration exporter is built into this device\n";
      return 2;
    }
    std::string message;
    int code = (*exporter)(opt.export_dir, settings.size, scenario, message);
    if (!message.empty()) (code == 0 ? std::cout : std::cerr) << message << "\n";
    return code;
  }

  // Signals are taken by the main thread alone, with sigwait; every other thread blocks them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  // A parent may have left SIGINT ignored (background jobs of a shell); ignored signals never
  // reach sigwait, so the default disposition is restored first.
  ::signal(SIGTERM, SIG_DFL);
  ::signal(SIGINT, SIG_DFL);
  // New threads inherit the mask of their creator, so this must come before the source, the device
  // and the servers are made. A thread started earlier would have the signals unblocked, and
  // SIGTERM could end the process there instead of waiting for sigwait.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  std::unique_ptr<vdevice::ScreenSource> source;
  try {
    source = vdevice::make_screen_source(settings.source_kind, scenario, settings.size, scenario_dir);
  } catch (const std::exception& e) {
    std::cerr << "sarvik-vdevice: screen source '" << settings.source_kind << "': " << e.what() << "\n";
    return 2;
  }
  if (!source) {
    std::cerr << "sarvik-vdevice: no screen source of kind '" << settings.source_kind
              << "' is built into this device\n";
    return 2;
  }

  try {
    vdevice::Device device(settings, std::move(source), opt.record);
    // A quit takes the same road as an outside SIGTERM: the signal stays pending until the sigwait
    // below picks it up, so the shutdown runs on the main thread and not on the thread that asked
    // for it. It is set before the control server starts.
    device.on_quit = [] { ::kill(::getpid(), SIGTERM); };
    vdevice::AdbServer adb(device);
    vdevice::ControlServer control(device);
    device.start_fault_scheduler();
    adb.start(*opt.port);
    if (opt.control_port) control.start(*opt.control_port);
    // Printed only after the servers' start calls have returned, and flushed because stdout to a
    // pipe is buffered; a parent waiting for this line would otherwise not see it.
    std::printf("vdevice ready on 127.0.0.1:%d\n", adb.port());
    std::fflush(stdout);

    int sig = 0;
    sigwait(&signals, &sig);
    // The device is told first, so that sleep_for calls in progress end and do not hold up the two
    // servers' stops. Both servers were built on the device and are declared after it, so they are
    // also destroyed before it.
    device.request_stop();
    control.stop();
    adb.stop();
  } catch (const std::exception& e) {
    std::cerr << "sarvik-vdevice: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
