// The device behind the transport: its screen source, the shell interpreter, input decoding,
// the record log and the fault switches. Transport threads call it concurrently; every call
// into the screen source goes through one command thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

#include "png_encode.h"
#include "scenario.h"
#include "screen_source.h"
#include "shell_syntax.h"
#include "touch_input.h"

namespace vdevice {

// Runs tasks one at a time on its own thread; callers wait for the result.
class CommandThread {
 public:
  CommandThread();
  ~CommandThread();
  template <typename F>
  auto call(F&& f) -> decltype(f()) {
    using R = decltype(f());
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(f));
    auto result = task->get_future();
    post([task] { (*task)(); });
    return result.get();
  }

 private:
  void post(std::function<void()> job);
  void loop();
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  bool stop_ = false;
  std::thread thread_;
};

class Recorder {
 public:
  explicit Recorder(const std::string& path);  // empty path: records nothing
  void write(nlohmann::json line);
  bool enabled() const { return enabled_; }

 private:
  std::mutex mutex_;
  std::ofstream out_;
  bool enabled_ = false;
};

struct FaultState {
  // Truncated: cut in half; NotPng: raw pixels where a PNG was asked for; Corrupt: a PNG whose
  // signature and header are right but whose image data is broken.
  enum class Screencap { Off, Truncated, NotPng, Corrupt };
  bool refuse = false;
  bool auth_never = false;
  bool silent = false;
  int drop_mid_transfer = 0;  // services still to be cut in the middle
  double stall_s = 0.0;       // the next service waits this long
  double stall_every_s = 0.0;  // every service waits this long, until off
  Screencap screencap = Screencap::Off;
  std::optional<cv::Size> frame_size;  // screenshots come at this size (the device keeps its own)
  bool freeze = false;        // screenshots keep showing the frame of the moment it began
  bool ignore_input = false;  // taps, swipes, keys and raw touches reach nobody
  uint64_t drop_generation = 0;  // bumped to drop every open connection
};

// Services larger than this are the ones `drop_mid_transfer` cuts.
constexpr size_t DROP_MIN_BYTES = 1024;

class Device {
 public:
  Device(DeviceSettings settings, std::unique_ptr<ScreenSource> source, const std::string& record_path);
  ~Device();

  const DeviceSettings& settings() const { return settings_; }
  double now_s() const;
  // "device::ro.product.name=...;ro.product.model=...;ro.product.device=...;features="
  std::string banner() const;

  // Runs one shell command line (chains included) and returns everything it wrote. When
  // `cancel` turns true (the caller hung up) the rest of the chain is dropped and sleeps end,
  // as the shell of a real device is hung up on.
  std::string run_shell(const std::string& line, const std::atomic<bool>* cancel = nullptr);

  // One control command ("fault refuse on", "foreground PKG", ...): "ok" or "error ...".
  std::string control(const std::string& line);

  FaultState faults() const;
  bool take_drop_mid_transfer();
  double take_stall();

  // Sleeps up to `seconds`; false when the device is stopping (or, inside run_shell, when
  // its command was cancelled).
  bool sleep_for(double seconds);
  void request_stop();
  bool stopping() const { return stopping_.load(); }

  // Called by `quit` on the control channel.
  std::function<void()> on_quit;

  // Starts the clock-driven scenario faults.
  void start_fault_scheduler();

 private:
  int run_one(const ChainedCommand& cmd, std::string& out);
  int cmd_screencap(const std::vector<std::string>& w, std::string& out);
  int cmd_wm(const std::vector<std::string>& w, std::string& out);
  int cmd_input(const ChainedCommand& cmd, std::string& out);
  int cmd_getprop(const std::vector<std::string>& w, std::string& out);
  int cmd_dumpsys(const std::vector<std::string>& w, std::string& out);
  int cmd_am(const ChainedCommand& cmd, std::string& out);
  int cmd_monkey(const ChainedCommand& cmd, std::string& out);
  int cmd_getevent(const std::vector<std::string>& w, std::string& out);
  int cmd_sendevent(const ChainedCommand& cmd, std::string& out);

  void deliver_gesture(Gesture g, const std::string& via, const std::string& command, const std::string& dev);
  // True (and recorded) when the ignore-input fault swallows this command.
  bool input_ignored(const std::string& command);
  cv::Size display_size() const;
  void record_input(nlohmann::json line);
  // Current frame as BGR, and its PNG (cached while the frame is unchanged).
  struct Shot {
    cv::Mat image;
    std::shared_ptr<const std::string> png;
    double at = 0;  // device time of the frame shown
  };
  Shot screenshot(bool want_png);
  std::string property(const std::string& key) const;
  bool package_installed(const std::string& package) const;
  void count_command();
  void fault_scheduler_loop();
  void run_due_faults();

  DeviceSettings settings_;
  std::chrono::steady_clock::time_point started_;
  Recorder recorder_;
  std::unique_ptr<ScreenSource> source_;  // touched only on command_thread_
  std::map<std::string, TouchDecoder> decoders_;  // by device path; command thread only
  std::optional<cv::Size> override_size_;
  // A resolution change: the display shows the source's frames scaled to this size, reports
  // it as its physical size and scales input back (guarded by fault_mutex_).
  std::optional<cv::Size> display_size_;
  cv::Mat frozen_frame_;  // while the freeze fault holds (png_mutex_)
  cv::Mat last_served_;   // the last frame a screenshot showed (png_mutex_)

  std::mutex png_mutex_;
  cv::Mat png_frame_;
  std::shared_ptr<const std::string> png_bytes_;
  PngStreamEncoder png_encoder_;  // the bands of the last frame encoded (png_mutex_)

  mutable std::mutex fault_mutex_;
  FaultState faults_;
  long commands_run_ = 0;
  std::vector<ScheduledFault> pending_faults_;
  std::vector<std::pair<double, std::string>> pending_undo_;

  std::atomic<bool> stopping_{false};
  std::mutex stop_mutex_;
  std::condition_variable stop_cv_;
  std::thread scheduler_;

  CommandThread command_thread_;  // last member: it stops first
};

}  // namespace vdevice
