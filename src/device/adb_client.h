// The only road to the emulator: finds adb, connects to one device and runs every screenshot,
// touch, key and shell command as an adb child process (no connection kept between calls).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "app/value.h"
#include "device/adb_parsers.h"
#include "device/process.h"
#include "device/screencap.h"

namespace sarvik::device {

// Ports tried in order by the automatic connection.
inline const std::vector<int> BLUESTACKS_PORTS = {5555, 5556, 5557, 5559, 5565, 5575, 5585, 5037};
// Ports sent a connect request before listing devices, so running emulators show up.
inline const std::vector<int> PROBE_PORTS = {5555, 5556, 5557, 5559, 5565, 5575, 5585};
// Default Android package of the game; the setting adb.package overrides it.
inline constexpr const char* VELL_PACKAGE = "com.vellgames.vell";

inline constexpr const char* ADB_MISSING_MESSAGE =
    "adb topilmadi \xE2\x80\x94 Android SDK platform-tools o'rnatilganmi? Yoki config.yaml da "
    "adb.binary_path ni ko'rsating.";

class AdbError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// No adb program: every device command raises this.
class AdbNotFoundError : public AdbError {
 public:
  AdbNotFoundError() : AdbError(ADB_MISSING_MESSAGE) {}
};
// Time-outs surface as ProcessTimeout (device/process.h), a std::runtime_error as well.

// Where find_adb_binary looks when the path is `auto`.
struct AdbSearchPaths {
  std::optional<std::string> path_env;   // none: the process's PATH
  std::vector<std::string> candidates;   // fixed files, already expanded, in order
};
// PATH plus the usual SDK and emulator locations of Windows, macOS and Linux.
AdbSearchPaths default_adb_search_paths();
// The adb program to use, or absent (with the warnings of a failed search logged).
std::optional<std::string> find_adb_binary(const std::string& binary_path,
                                           const AdbSearchPaths& search = default_adb_search_paths());

// One entry of list_devices().
struct AdbDevice {
  std::string serial;
  std::string state;       // as adb prints it: device, offline, unauthorized, ...
  std::string model;       // blanks instead of underscores; may be empty
  std::string resolution;  // "WxH" or empty
  std::string label;       // "serial  ·  model  ·  WxH  [state]"
};

struct HoldItem {
  double x = 0;
  double y = 0;
  double ms = 0;
};

// Knobs for tests and for the bot; defaults are the production behaviour.
struct AdbClientOptions {
  std::vector<int> auto_connect_ports = BLUESTACKS_PORTS;
  std::vector<int> probe_ports = PROBE_PORTS;
  std::string probe_host = "127.0.0.1";
  // Extra environment of every adb child (ANDROID_ADB_SERVER_PORT for a private server).
  std::map<std::string, std::string> env;
  // The pause after taps and in restart_game; the bot passes its interruptible sleep. Unset:
  // the interruptor's sleep when there is one, else a plain sleep.
  std::function<void(double seconds)> sleep;
  // Ends a running adb wait early (the child is killed, ProcessInterrupted raised). While it
  // stays interrupted every further command is refused the same way, until reset().
  std::shared_ptr<Interruptor> interruptor;
  std::optional<AdbSearchPaths> adb_search;  // none: default_adb_search_paths()
  bool locate_adb = true;                    // false: no lookup at all (fakes in unit tests)
  std::optional<uint32_t> random_seed;       // tap pauses and offsets; none: random device
};

class AdbClient {
 public:
  using ShouldStop = std::function<bool()>;

  // Reads adb.address, adb.serial, adb.connect_timeout, adb.binary_path, adb.package,
  // adb.screencap_format and bot.tap_delay_min/max from the configuration tree.
  // adb.screencap_format: "png" (default, `exec-out screencap -p`) or "raw" (`exec-out
  // screencap`, uncompressed pixels). Raw moves 2.7 times the bytes but skips PNG encoding on
  // the device and decoding here; for a detailed 1600x900 frame it measured about three times
  // faster end to end (bench/adb_screencap_bench.cpp).
  explicit AdbClient(const sarvik::Value& config, AdbClientOptions options = {});
  virtual ~AdbClient() = default;
  AdbClient(const AdbClient&) = delete;
  AdbClient& operator=(const AdbClient&) = delete;

  // Connection.
  virtual bool connect();
  virtual void disconnect();
  virtual bool is_connected() const { return connected_address_.has_value(); }
  virtual bool device_alive();
  virtual std::vector<AdbDevice> list_devices(bool probe_connect = true);

  // Screen.
  virtual std::pair<int, int> wm_size();
  virtual cv::Mat screencap();

  // Input. Single taps, swipes and key events are followed by the tap pause; batches are not.
  virtual void tap(int x, int y);
  virtual void tap_random_offset(int x, int y, int radius = 5);
  virtual void tap_batch(const std::vector<cv::Point2d>& points, int radius = 0, int chunk = 25,
                         const ShouldStop& should_stop = {});
  virtual int hold_batch(const std::vector<HoldItem>& plan, int chunk = 6, const ShouldStop& should_stop = {});
  virtual void swipe(int x1, int y1, int x2, int y2, int duration_ms = 300);
  virtual void key_event(int code);
  virtual void press_home() { key_event(3); }
  virtual void press_back() { key_event(4); }

  // Shell. The whole command goes to the device shell as one argument, so `&&` chains run there.
  virtual void shell_raw(const std::string& command, double timeout_s = 20);
  virtual std::string shell_out(const std::string& command, double timeout_s = 20);

  // Game and device.
  virtual bool restart_game(const std::string& package = "");  // empty: adb.package
  virtual std::optional<std::string> foreground_package();
  virtual std::string detect_emulator();

  const std::string& address() const { return address_; }
  const std::string& serial() const { return serial_; }
  const std::optional<std::string>& connected_address() const { return connected_address_; }
  const std::string& emulator_name() const { return emulator_name_; }
  const std::optional<std::string>& adb_path() const { return adb_path_; }
  const std::string& package() const { return package_; }
  double connect_timeout() const { return connect_timeout_; }
  double tap_delay_min() const { return tap_delay_min_; }
  double tap_delay_max() const { return tap_delay_max_; }
  const ScreencapMethod& screencap_method() const { return *screencap_method_; }

 protected:
  // Runs `adb [-s connected] args...`; raises AdbNotFoundError without adb, ProcessTimeout
  // after `timeout_s`. A non-zero exit code is returned, not raised.
  ProcessResult run_device(const std::vector<std::string>& args, double timeout_s);
  // Runs `adb args...` without -s (connect, disconnect, devices).
  ProcessResult run_global(const std::vector<std::string>& args, double timeout_s);
  void tap_pause();
  void pause(double seconds);
  // Runs one adb child: `argv` starts with the adb program. Every command passes here, so a
  // test double can answer chosen commands itself.
  virtual ProcessResult execute(const std::vector<std::string>& argv, double timeout_s);

 private:
  ProcessResult run_adb(std::vector<std::string> argv_tail, double timeout_s);
  bool connect_address(const std::string& address);
  bool connect_by_serial();
  bool connect_auto();
  std::vector<AdbDeviceEntry> raw_device_list();

  std::string address_;
  std::string serial_;
  double connect_timeout_ = 10;
  double tap_delay_min_ = 0.3;
  double tap_delay_max_ = 0.8;
  std::string package_;
  std::optional<std::string> connected_address_;
  std::string emulator_name_ = "emulyator";
  std::optional<std::string> adb_path_;
  std::unique_ptr<ScreencapMethod> screencap_method_;
  AdbClientOptions options_;
  std::mt19937 rng_;
};

}  // namespace sarvik::device
