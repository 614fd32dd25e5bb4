// A scripted device, template images and a working folder for the bot's unit tests.
#pragma once

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "app/log.h"
#include "app/compose/bot_assembly.h"
#include "core/bot_plugins.h"
#include "device/adb_client.h"
#include "image_codec/image_codec.h"
#include "support/log_capture.h"
#include "support/offline_adb.h"
#include "support/screen_parts.h"

namespace sarvik::testing {

// The shared noise patches: a distinct one per name, so correlation finds exactly one place.
inline cv::Mat template_image(const std::string& name) { return noise_patch(name); }

// A plain screen with the named elements pasted at their points (top-left corners).
inline cv::Mat screen_with(const std::vector<std::pair<std::string, cv::Point>>& elements, int w = 1280,
                           int h = 720) {
  cv::Mat screen(h, w, CV_8UC3, cv::Scalar(90, 120, 60));
  for (const auto& [name, at] : elements) template_image(name).copyTo(screen(cv::Rect(at.x, at.y, 64, 40)));
  return screen;
}

// Runs in a fresh temporary folder with templates/ holding the given names.
class WorkDir {
 public:
  explicit WorkDir(const std::vector<std::string>& templates) {
    namespace fs = std::filesystem;
    static int counter = 0;
    old_ = fs::current_path();
    dir_ = fs::temp_directory_path() / ("sarvik_bot_" + std::to_string(::getpid()) + "_" + std::to_string(++counter));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "templates");
    for (const auto& name : templates) sarvik::image_codec::write_file((dir_ / "templates" / (name + ".png")).string(), template_image(name));
    fs::current_path(dir_);
  }
  ~WorkDir() {
    std::error_code ec;
    std::filesystem::current_path(old_, ec);
    std::filesystem::remove_all(dir_, ec);
  }
  const std::filesystem::path& path() const { return dir_; }

 private:
  std::filesystem::path old_;
  std::filesystem::path dir_;
};

// Records what the bot did to the device; the screen comes from a function.
class FakeAdb : public device::AdbClient {
 public:
  explicit FakeAdb(const Value& config, device::AdbClientOptions options)
      : device::AdbClient(config, offline_adb_options(std::move(options))) {}

  std::function<bool()> on_connect = [] { return true; };
  std::function<cv::Mat()> on_screencap = [] { return screen_with({}); };
  std::function<bool()> on_alive = [] { return true; };
  std::optional<std::string> foreground = std::string(device::VELL_PACKAGE);

  std::atomic<int> connects{0}, disconnects{0}, screencaps{0}, restarts{0};
  std::mutex mutex;
  std::vector<std::string> actions;  // "tap x y", "swipe ...", "key 4"

  bool connect() override {
    ++connects;
    return on_connect();
  }
  void disconnect() override { ++disconnects; }
  bool device_alive() override { return on_alive(); }
  std::pair<int, int> wm_size() override { return {1280, 720}; }
  cv::Mat screencap() override {
    ++screencaps;
    return on_screencap();
  }
  void tap(int x, int y) override { record("tap " + std::to_string(x) + " " + std::to_string(y)); }
  void swipe(int x1, int y1, int x2, int y2, int ms) override {
    record("swipe " + std::to_string(x1) + " " + std::to_string(y1) + " " + std::to_string(x2) + " " +
           std::to_string(y2) + " " + std::to_string(ms));
  }
  void key_event(int code) override { record("key " + std::to_string(code)); }
  bool restart_game(const std::string&) override {
    ++restarts;
    record("restart");
    return true;
  }
  std::optional<std::string> foreground_package() override { return foreground; }
  std::string detect_emulator() override { return "emulyator"; }

  std::vector<std::string> taken() {
    std::lock_guard<std::mutex> lock(mutex);
    return actions;
  }

 private:
  void record(const std::string& a) {
    std::lock_guard<std::mutex> lock(mutex);
    actions.push_back(a);
  }
};

// Human-like pacing that never pauses.
inline Value zero_pauses() {
  return Value::map({{"action_jitter_min", 0}, {"action_jitter_max", 0}, {"micro_break_chance", 0}});
}

// Builds a bot whose device is a FakeAdb the test can reach.
struct FakeBot {
  FakeAdb* adb = nullptr;
  std::unique_ptr<VellBot> bot;
};
inline FakeBot make_fake_bot(const Value& config, VellBot::LogCallback log_cb = {},
                             VellBot::StatusCallback status_cb = {}, VellBot::StatsCallback stats_cb = {},
                             double wait_scale = 0.01) {
  FakeBot fb;
  BotOptions options;
  options.fixed_wait_scale = wait_scale;
  options.adb_factory = [&fb](const Value& cfg, device::AdbClientOptions o) {
    auto adb = std::make_unique<FakeAdb>(cfg, std::move(o));
    fb.adb = adb.get();
    return adb;
  };
  // The human-like pauses only slow a test down; a test of them sets its own. (A configuration
  // without its version is migrated, which turns humanize.enabled back on: the pauses are zero.)
  Value with_defaults = config;
  if (!with_defaults.find_path("humanize")) with_defaults.set_path("humanize", zero_pauses());
  fb.bot = build_bot(with_defaults, std::move(log_cb), std::move(status_cb), std::move(stats_cb),
                                     std::move(options));
  return fb;
}

class RecordingNotifier : public NotifierPort {
 public:
  void send(const std::string& text, const std::string& event, bool force) override {
    std::lock_guard<std::mutex> lock(mutex);
    sent.push_back({text, event, force});
  }
  struct Message {
    std::string text, event;
    bool force;
  };
  std::vector<std::string> events() {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::string> out;
    for (const auto& m : sent) out.push_back(m.event);
    return out;
  }
  std::mutex mutex;
  std::vector<Message> sent;
};

}  // namespace sarvik::testing
