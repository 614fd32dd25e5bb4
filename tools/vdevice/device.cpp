/*
 * Runs shell lines against a ScreenSource and returns the text they print, with injected faults
 * bending the results and a JSON log of what was done. run_shell() parses a line and run_one()
 * picks the handler; handlers reach the source through jobs on the command thread, so the source
 * sees one call at a time. Fault state, scheduled faults and size overrides share fault_mutex_,
 * while the served frames and the cached PNG share png_mutex_. Scheduled faults go through
 * control(), the same entry the control channel uses, and control() takes fault_mutex_ itself, so
 * it must be called without that lock.
 */
#include "device.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>

#include <opencv2/imgproc.hpp>

#include "png_encode.h"
#include "png_provider.h"

namespace vdevice {

// ---------------------------------------------------------------- CommandThread

CommandThread::CommandThread() : thread_([this] { loop(); }) {}

// Jobs already queued still run before the join returns, because loop() leaves only once the queue
// is empty.
CommandThread::~CommandThread() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex so the worker cannot test the flag, miss the change and then sleep
    // through the notification.
    stop_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void CommandThread::post(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  // Notified after the lock is released, so the woken worker does not run straight into a held
  // mutex.
  cv_.notify_one();
}

void CommandThread::loop() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [&] { return stop_ || !jobs_.empty(); });
      // The wait ends with an empty queue only when stop_ is set, so this is the exit and no
      // queued job is lost.
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // Run without the lock, so other threads can post meanwhile and the job may post as well.
    job();
  }
}

// ---------------------------------------------------------------- Recorder

Recorder::Recorder(const std::string& path) {
  // An empty path leaves enabled_ unset, which turns write() into a no-op.
  if (path.empty()) return;
  out_.open(path, std::ios::app | std::ios::binary);
  if (!out_) throw std::runtime_error("cannot open the record file " + path);
  enabled_ = true;
}

void Recorder::write(nlohmann::json line) {
  if (!enabled_) return;
  // Command text comes from clients and may not be valid UTF-8. The replace handler substitutes
  // bad bytes where the default one would throw. The text is built before locking to keep the lock
  // short.
  std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::lock_guard lock(mutex_);
  out_ << text << '\n';
  // Flushed per line so a reader can follow the log while the device runs.
  out_.flush();
}

// ---------------------------------------------------------------- Device

namespace {

std::string gesture_kind_name(Gesture::Kind k) {
  switch (k) {
    case Gesture::Kind::Tap: return "tap";
    case Gesture::Kind::Hold: return "hold";
    case Gesture::Kind::Drag: return "drag";
    case Gesture::Kind::Pinch: return "pinch";
    case Gesture::Kind::Pan: return "pan";
  }
  return "?";
}

// Accepts a string only if the whole of it is a finite number: "1.5" and "1e3" pass, while "12x",
// "inf", "nan" and the empty string give nullopt.
std::optional<double> parse_double(const std::string& s) {
  if (s.empty()) return std::nullopt;
  char* end = nullptr;
  double v = std::strtod(s.c_str(), &end);
  if (end == s.c_str() || *end != '\0' || !std::isfinite(v)) return std::nullopt;
  return v;
}

// Goes through double, so a fraction is cut towards zero: "12.9" gives 12 and "-12.9" gives -12.
// The 1e9 limit keeps the cast inside the range of int.
std::optional<int> parse_int(const std::string& s) {
  auto d = parse_double(s);
  if (!d || std::abs(*d) > 1e9) return std::nullopt;
  return static_cast<int>(*d);
}

// Names cmd_input() accepts for keyevent; a word missing here is tried as a number instead.
const std::map<std::string, int>& key_names() {
  static const std::map<std::string, int> names = {
      {"KEYCODE_HOME", 3},    {"KEYCODE_BACK", 4},    {"KEYCODE_ENTER", 66},
      {"KEYCODE_ESCAPE", 111}, {"KEYCODE_MENU", 82},  {"KEYCODE_APP_SWITCH", 187},
      {"KEYCODE_POWER", 26},  {"KEYCODE_VOLUME_UP", 24}, {"KEYCODE_VOLUME_DOWN", 25}};
  return names;
}

std::string size_text(cv::Size s) { return std::to_string(s.width) + "x" + std::to_string(s.height); }

}  // namespace

Device::Device(DeviceSettings settings, std::unique_ptr<ScreenSource> source, const std::string& record_path)
    : settings_(std::move(settings)),
      started_(std::chrono::steady_clock::now()),
      recorder_(record_path),
      source_(std::move(source)),
      override_size_(settings_.override_size),
      png_encoder_(settings_.png_compression) {
  // One decoder per input device path, built on the source's own size. emplace keeps the first
  // entry if a path is repeated.
  for (const auto& d : settings_.input_devices) decoders_.emplace(d.path, TouchDecoder(d, settings_.size));
  pending_faults_ = settings_.faults;
  // The callback captures this, so the source must not raise events once the device is gone. The
  // event is nested under its own key and cannot overwrite "t" or "kind".
  source_->on_world_event = [this](const nlohmann::json& event) {
    nlohmann::json line;
    // Seconds since start, rounded to milliseconds: 12.34567 is logged as 12.346.
    line["t"] = std::round(now_s() * 1000.0) / 1000.0;
    line["kind"] = "world";
    line["event"] = event;
    recorder_.write(std::move(line));
  };
}

// The stop request wakes the scheduler from its sleep, and the join must finish before the members
// its loop uses are destroyed.
Device::~Device() {
  request_stop();
  if (scheduler_.joinable()) scheduler_.join();
}

// Seconds since construction on the steady clock, so changes to the wall clock do not move fault
// times or log times.
double Device::now_s() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
}

std::string Device::banner() const {
  // No shell_v2 and no delayed ack: the legacy shell and per-write acks are what we speak.
  return "device::ro.product.name=" + settings_.product + ";ro.product.model=" + settings_.model +
         ";ro.product.device=" + settings_.device + ";features=";
}

namespace {
// The cancel flag of the shell command this thread is running, if any.
thread_local const std::atomic<bool>* current_cancel = nullptr;

// A null pointer means this thread runs no cancellable command, as on the fault scheduler's
// thread.
bool cancelled() { return current_cancel && current_cancel->load(); }
}  // namespace

// Returns true if the whole time passed and false if a stop or a hang-up cut it short. Callers use
// that to give up: the shell's sleep returns 1, and a swipe is not delivered.
bool Device::sleep_for(double seconds) {
  if (seconds <= 0) return !stopping() && !cancelled();
  auto until = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                      std::chrono::duration<double>(seconds));
  std::unique_lock lock(stop_mutex_);
  // A hang-up has no notification of its own: look at it every 50 ms.
  while (!stopping_.load() && !cancelled()) {
    auto now = std::chrono::steady_clock::now();
    if (now >= until) break;
    stop_cv_.wait_until(lock, std::min(until, now + std::chrono::milliseconds(50)));
  }
  return !stopping_.load() && !cancelled();
}

void Device::request_stop() {
  {
    std::lock_guard lock(stop_mutex_);
    // Changed under stop_mutex_ so that a sleeper between its test and its wait cannot miss the
    // wake-up.
    stopping_ = true;
  }
  stop_cv_.notify_all();
}

// Hands out a copy, so a caller works from one consistent state even if control() changes the
// faults a moment later.
FaultState Device::faults() const {
  std::lock_guard lock(fault_mutex_);
  return faults_;
}

// Each call that returns true uses up one drop: with a count of 2 the answers are true, true,
// false.
bool Device::take_drop_mid_transfer() {
  std::lock_guard lock(fault_mutex_);
  if (faults_.drop_mid_transfer <= 0) return false;
  --faults_.drop_mid_transfer;
  return true;
}

// Adds the one-time stall to the repeating one and clears only the first. With stall 5 and
// stall_every 1 the calls return 6, then 1, then 1.
double Device::take_stall() {
  std::lock_guard lock(fault_mutex_);
  double s = faults_.stall_s + faults_.stall_every_s;
  faults_.stall_s = 0.0;
  return s;
}

// The size the device claims to have: the one set by the resolution fault if there is one,
// otherwise the configured size. It locks fault_mutex_, so do not call it with that lock held.
cv::Size Device::display_size() const {
  std::lock_guard lock(fault_mutex_);
  return display_size_ ? *display_size_ : settings_.size;
}

// Logs the command and tells the caller to skip it. Callers then return status 0, so the client
// sees a success that had no effect.
bool Device::input_ignored(const std::string& command) {
  if (!faults().ignore_input) return false;
  record_input({{"kind", "ignored_input"}, {"command", command}});
  return true;
}

void Device::record_input(nlohmann::json line) {
  line["t"] = std::round(now_s() * 1000.0) / 1000.0;
  recorder_.write(std::move(line));
}

// Runs the commands of one line in order, all appending to the same output. The exit status steers
// && and || but is not returned.
std::string Device::run_shell(const std::string& line, const std::atomic<bool>* cancel) {
  // Publishes the cancel flag to sleep_for() through the thread-local pointer. The old pointer is
  // put back on every way out, so a nested call does not lose the outer flag.
  struct CancelScope {
    const std::atomic<bool>* saved;
    explicit CancelScope(const std::atomic<bool>* c) : saved(current_cancel) { current_cancel = c; }
    ~CancelScope() { current_cancel = saved; }
  } scope(cancel);
  ParsedLine parsed = parse_command_line(line);
  std::string out;
  if (!parsed.error.empty()) {
    out = "/system/bin/sh: " + parsed.error + "\n";
    return out;
  }
  int status = 0;
  for (const auto& cmd : parsed.commands) {
    if (stopping() || cancelled()) break;
    // A skipped command leaves status alone, as in a shell: in "false && echo a || echo b" the
    // first echo is skipped, status stays 1, and the second echo runs.
    if (cmd.link == ChainedCommand::Link::And && status != 0) continue;
    if (cmd.link == ChainedCommand::Link::Or && status == 0) continue;
    status = run_one(cmd, out);
    // Counted after the command ends and only if it ran, so a fault due after 3 commands first
    // affects the fourth.
    count_command();
  }
  return out;
}

// Returns the exit status, 127 for an unknown name as shells do. The command must have at least
// one word, since w[0] is read unchecked.
int Device::run_one(const ChainedCommand& cmd, std::string& out) {
  const auto& w = cmd.words;
  const std::string& name = w[0];
  try {
    if (name == "screencap") return cmd_screencap(w, out);
    if (name == "wm") return cmd_wm(w, out);
    if (name == "input") return cmd_input(cmd, out);
    if (name == "getprop") return cmd_getprop(w, out);
    if (name == "dumpsys") return cmd_dumpsys(w, out);
    if (name == "am") return cmd_am(cmd, out);
    if (name == "monkey") return cmd_monkey(cmd, out);
    if (name == "getevent") return cmd_getevent(w, out);
    if (name == "sendevent") return cmd_sendevent(cmd, out);
    if (name == "sleep") {
      auto s = w.size() == 2 ? parse_double(w[1]) : std::nullopt;
      if (!s || *s < 0) {
        out += "sleep: Need 1 argument\n";
        return 1;
      }
      return sleep_for(*s) ? 0 : 1;
    }
    if (name == "echo") {
      for (size_t i = 1; i < w.size(); ++i) out += (i > 1 ? " " : "") + w[i];
      out += "\n";
      return 0;
    }
    if (name == "true") return 0;
    if (name == "false") return 1;
  } catch (const std::exception& e) {
    // An exception from a handler becomes output and status 1, so the rest of the line can still
    // run.
    out += name + ": " + e.what() + "\n";
    return 1;
  }
  out += "/system/bin/sh: " + name + ": not found\n";
  return 127;
}

// The command thread only draws; freezing, scaling and encoding happen on the calling thread, so a
// slow encode does not hold up the source. The image is filled in every case, the PNG only if
// want_png is set.
Device::Shot Device::screenshot(bool want_png) {
  Shot shot;
  std::shared_ptr<const std::string> exact;
  shot.image = command_thread_.call([&] {
    // Taken inside the job, so it is the time of drawing and excludes the wait in the queue.
    shot.at = now_s();
    cv::Mat f = source_->frame(shot.at);
    // Read in the same job as the frame; in a later job the bytes could belong to a newer picture.
    if (auto* p = dynamic_cast<PngBytesProvider*>(source_.get())) exact = p->current_png_bytes();
    cv::Mat bgr;
    if (f.channels() == 4) {
      cv::cvtColor(f, bgr, cv::COLOR_BGRA2BGR);
    } else if (f.channels() == 1) {
      cv::cvtColor(f, bgr, cv::COLOR_GRAY2BGR);
    } else if (f.isContinuous()) {
      bgr = f;  // sources never draw into a frame they returned
    } else {
      bgr = f.clone();
    }
    return bgr;
  });
  const FaultState fault = faults();
  const cv::Size display = display_size();
  bool reshaped = false;
  {
    std::lock_guard lock(png_mutex_);
    // Frozen: every screenshot repeats the last one served before the freeze began.
    if (fault.freeze) {
      // The first shot under a freeze picks the picture to repeat. If nothing was served before,
      // the current frame becomes the frozen one.
      if (frozen_frame_.empty()) frozen_frame_ = last_served_.empty() ? shot.image : last_served_;
      shot.image = frozen_frame_;
      // The source's ready-made PNG shows the current frame and may not match the frozen one, so
      // it must not be used.
      reshaped = true;
    } else {
      frozen_frame_.release();
      last_served_ = shot.image;  // shared: nobody writes into a served frame
    }
  }
  // The frame_size fault wins over the display size. It changes the picture but not what
  // display_size() reports, so "wm size" and the picture can disagree.
  const cv::Size wanted = fault.frame_size ? *fault.frame_size : display;
  if (shot.image.size() != wanted) {
    cv::Mat scaled;
    cv::resize(shot.image, scaled, wanted, 0, 0, cv::INTER_AREA);
    shot.image = scaled;
    reshaped = true;
  }
  if (!want_png) return shot;
  // The source's own bytes go out unchanged only if the picture was neither frozen nor scaled.
  if (exact && !reshaped) {
    shot.png = exact;
    return shot;
  }
  // Held through the encode, so a second caller with the same picture waits and then finds it in
  // the cache.
  std::lock_guard lock(png_mutex_);
  // Cheap tests come first. memcmp needs equal size and type and gapless rows on both sides, or it
  // would read the wrong bytes; a shared data pointer saves the comparison altogether.
  bool same = png_bytes_ && png_frame_.size() == shot.image.size() && png_frame_.type() == shot.image.type() &&
              png_frame_.isContinuous() && shot.image.isContinuous() &&
              (png_frame_.data == shot.image.data ||
               std::memcmp(png_frame_.data, shot.image.data, shot.image.total() * shot.image.elemSize()) == 0);
  if (!same) {
    png_bytes_ = std::make_shared<std::string>(png_encoder_.encode(shot.image));
    // Shares the pixels without copying, which relies on served frames staying unchanged.
    png_frame_ = shot.image;
  }
  shot.png = png_bytes_;
  return shot;
}

// The PNG with its signature and header chunk intact but the compressed image data scrambled,
// as a transfer that went wrong in the middle: a decoder accepts the start and fails later.
static std::string corrupt_png(const std::string& png) {
  std::string out = png;
  // Chunks begin after the 8-byte PNG signature.
  size_t at = 8;
  // A chunk is 4 bytes of length, 4 of type, the data and 4 of checksum, so fewer than 12
  // remaining bytes cannot hold one.
  while (at + 12 <= out.size()) {
    // The length is big-endian. The uint8_t casts keep bytes above 127 from being sign-extended
    // where char is signed.
    uint32_t len = (uint32_t(uint8_t(out[at])) << 24) | (uint32_t(uint8_t(out[at + 1])) << 16) |
                   (uint32_t(uint8_t(out[at + 2])) << 8) | uint32_t(uint8_t(out[at + 3]));
    const bool idat = out.compare(at + 4, 4, "IDAT") == 0;
    const size_t data = at + 8;
    // Stops at a chunk that claims more data than there is, which keeps the loop below inside the
    // string.
    if (data + len + 4 > out.size()) break;
    // The first two data bytes of each IDAT chunk stay, which in the first one are the zlib
    // header. The checksum is left as it was and no longer fits the data.
    if (idat)
      for (size_t i = data + std::min<size_t>(2, len); i < data + len; ++i) out[i] = char(uint8_t(out[i]) ^ 0x5A);
    at = data + len + 4;
  }
  return out;
}

// Builds a header of four 32-bit words followed by the RGBA pixels. At 1600x900 that is 16 + 1600
// * 900 * 4 = 5760016 bytes.
static std::string raw_screencap(const cv::Mat& bgr) {
  cv::Mat rgba;
  cv::cvtColor(bgr, rgba, cv::COLOR_BGR2RGBA);
  std::string out;
  // Writes the low byte first whatever the host's byte order: 1600 is 0x640 and becomes 40 06 00
  // 00.
  auto word = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  word(static_cast<uint32_t>(rgba.cols));
  word(static_cast<uint32_t>(rgba.rows));
  word(1);  // RGBA_8888
  word(1);  // sRGB colour space
  size_t header = out.size();
  out.resize(header + rgba.total() * 4);
  // Rows may have padding between them when the matrix is not continuous; they are then copied one
  // by one so the output has no gaps.
  if (rgba.isContinuous()) {
    std::memcpy(out.data() + header, rgba.data, rgba.total() * 4);
  } else {
    for (int y = 0; y < rgba.rows; ++y)
      std::memcpy(out.data() + header + static_cast<size_t>(y) * rgba.cols * 4, rgba.ptr(y), rgba.cols * 4);
  }
  return out;
}

int Device::cmd_screencap(const std::vector<std::string>& w, std::string& out) {
  bool png = false;
  bool to_file = false;
  for (size_t i = 1; i < w.size(); ++i) {
    if (w[i] == "-p") {
      png = true;
    } else if (w[i] == "-d" && i + 1 < w.size()) {
      // Skips the display id so it is not taken for a file name. A "-d" at the very end falls
      // through to the usage text.
      ++i;
    } else if (!w[i].empty() && w[i][0] == '-') {
      out += "usage: screencap [-hp] [-d display-id] [FILENAME]\n";
      return 1;
    } else {
      to_file = true;  // there is no storage to write to; the shot is taken and dropped
    }
  }
  FaultState::Screencap fault = faults().screencap;
  // The truncated and corrupt faults may need PNG bytes even without -p, and shot.png is empty
  // unless it is asked for.
  Shot shot = screenshot(png || fault == FaultState::Screencap::Truncated || fault == FaultState::Screencap::Corrupt);
  // What the client saw and when: a press is judged by the last frame before it.
  record_input({{"kind", "screencap"}, {"frame_t", std::round(shot.at * 1000.0) / 1000.0}});
  if (to_file) return 0;
  // Raw pixels are sent even if -p was given, so a client expecting a PNG finds no signature.
  if (fault == FaultState::Screencap::NotPng) {
    out += raw_screencap(shot.image);
    return 0;
  }
  if (fault == FaultState::Screencap::Truncated) {
    // Half the bytes: the signature survives but the end of the file is gone. This applies without
    // -p too.
    out.append(*shot.png, 0, shot.png->size() / 2);
    return 0;
  }
  if (fault == FaultState::Screencap::Corrupt) {
    if (png) {
      out += corrupt_png(*shot.png);
    } else {
      std::string raw = raw_screencap(shot.image);
      out.append(raw, 0, raw.size() / 2);  // a raw frame with too few pixels for its header
    }
    return 0;
  }
  if (png) {
    out += *shot.png;
  } else {
    out += raw_screencap(shot.image);
  }
  return 0;
}

// Reports sizes and stores the override. The override is only text here: screenshots and taps
// follow display_size() instead.
int Device::cmd_wm(const std::vector<std::string>& w, std::string& out) {
  if (w.size() >= 2 && w[1] == "size") {
    if (w.size() == 2) {
      // display_size() locks fault_mutex_ itself, so it is called before the lock below is taken.
      out += "Physical size: " + size_text(display_size()) + "\n";
      std::lock_guard lock(fault_mutex_);
      if (override_size_) out += "Override size: " + size_text(*override_size_) + "\n";
      return 0;
    }
    std::lock_guard lock(fault_mutex_);
    if (w[2] == "reset") {
      override_size_.reset();
      return 0;
    }
    if (auto s = parse_size(w[2])) {
      override_size_ = *s;
      return 0;
    }
    out += "Error: bad size " + w[2] + "\n";
    return 1;
  }
  if (w.size() >= 2 && w[1] == "density") {
    out += "Physical density: 240\n";
    return 0;
  }
  out += "usage: wm [size|density] ...\n";
  return 1;
}

// The common end of taps, swipes and decoded sendevent streams: scales the points if needed, logs
// the gesture and hands it to the source.
void Device::deliver_gesture(Gesture g, const std::string& via, const std::string& command,
                             const std::string& dev) {
  // After a resolution change the source still works at its own size.
  const cv::Size display = display_size();
  // Points from sendevent are left alone, since the decoders were built with the source's size.
  // For "input" with a source of 1600x900 and a display of 1280x720 the factor is 1.25, so a tap
  // at 640,360 reaches the source as 800,450.
  if (via == "input" && display != settings_.size) {
    const double fx = settings_.size.width / double(display.width), fy = settings_.size.height / double(display.height);
    for (auto* points : {&g.start, &g.end})
      for (TouchPoint& p : *points) {
        p.x = int(std::lround(p.x * fx));
        p.y = int(std::lround(p.y * fy));
      }
  }
  nlohmann::json line;
  line["kind"] = gesture_kind_name(g.kind);
  // "x" and "y" describe the first finger only; the "start" and "end" arrays below hold all of
  // them.
  if (!g.start.empty()) {
    line["x"] = g.start[0].x;
    line["y"] = g.start[0].y;
  }
  if (!g.end.empty()) {
    line["x2"] = g.end[0].x;
    line["y2"] = g.end[0].y;
  }
  line["duration_ms"] = g.duration_ms;
  if (g.kind == Gesture::Kind::Pinch || g.kind == Gesture::Kind::Pan) line["scale"] = g.scale;
  line["fingers"] = g.start.size();
  nlohmann::json starts = nlohmann::json::array(), ends = nlohmann::json::array();
  for (const auto& p : g.start) starts.push_back({p.x, p.y});
  for (const auto& p : g.end) ends.push_back({p.x, p.y});
  line["start"] = starts;
  line["end"] = ends;
  line["via"] = via;
  if (!dev.empty()) line["device"] = dev;
  line["command"] = command;
  // Logged before the source hears of it, so the input line comes ahead of world events the touch
  // sets off.
  record_input(std::move(line));
  double t = now_s();
  command_thread_.call([&] { source_->touch(g, t); });
}

int Device::cmd_input(const ChainedCommand& cmd, std::string& out) {
  std::vector<std::string> w(cmd.words.begin() + 1, cmd.words.end());
  static const std::vector<std::string> sources = {"touchscreen", "touchpad", "mouse", "keyboard", "dpad",
                                                   "gamepad",     "stylus",   "trackball", "joystick"};
  // The source word is accepted and dropped: "input mouse tap 10 20" acts like "input tap 10 20".
  if (!w.empty() && std::find(sources.begin(), sources.end(), w[0]) != sources.end()) w.erase(w.begin());
  auto usage = [&] {
    out += "Error: Invalid arguments for command: " + (w.empty() ? std::string() : w[0]) + "\n";
    out += "Usage: input [<source>] <command> [<arg>...]\n";
    return 1;
  };
  if (w.empty()) return usage();
  // Checked before the arguments are, so under this fault even a malformed tap returns 0.
  if ((w[0] == "tap" || w[0] == "swipe" || w[0] == "draganddrop" || w[0] == "keyevent") && input_ignored(cmd.text))
    return 0;
  if (w[0] == "tap") {
    if (w.size() != 3) return usage();
    auto x = parse_int(w[1]), y = parse_int(w[2]);
    if (!x || !y) return usage();
    Gesture g;
    g.kind = Gesture::Kind::Tap;
    g.start = {{*x, *y}};
    g.end = g.start;
    deliver_gesture(g, "input", cmd.text, "");
    return 0;
  }
  if (w[0] == "swipe" || w[0] == "draganddrop") {
    if (w.size() != 5 && w.size() != 6) return usage();
    auto x1 = parse_int(w[1]), y1 = parse_int(w[2]), x2 = parse_int(w[3]), y2 = parse_int(w[4]);
    // The duration is optional and defaults to 300 ms; one that is given but not a number is an
    // error.
    std::optional<int> ms = w.size() == 6 ? parse_int(w[5]) : std::optional<int>(300);
    if (!x1 || !y1 || !x2 || !y2 || !ms) return usage();
    Gesture g;
    g.start = {{*x1, *y1}};
    g.end = {{*x2, *y2}};
    g.duration_ms = std::max(0, *ms);
    // A swipe that ends where it began is a press held in place: "swipe 50 50 50 50 800" is an 800
    // ms hold.
    g.kind = (*x1 == *x2 && *y1 == *y2) ? Gesture::Kind::Hold : Gesture::Kind::Drag;
    // The finger is down for the whole duration; the source hears of the gesture at lift-off.
    if (settings_.realtime_input && !sleep_for(g.duration_ms / 1000.0)) return 1;
    deliver_gesture(g, "input", cmd.text, "");
    return 0;
  }
  if (w[0] == "keyevent") {
    size_t i = 1;
    while (i < w.size() && (w[i] == "--longpress" || w[i] == "--doubletap")) ++i;
    if (i >= w.size()) return usage();
    // Keys are delivered as they are read, so in "keyevent 4 bogus" key 4 has already been pressed
    // when the error is returned.
    for (; i < w.size(); ++i) {
      std::optional<int> code;
      // Names are tried first and then numbers, so KEYCODE_BACK and 4 give the same code.
      if (auto it = key_names().find(w[i]); it != key_names().end()) code = it->second;
      else code = parse_int(w[i]);
      if (!code) {
        out += "Error: Unknown keycode " + w[i] + "\n";
        return 1;
      }
      record_input({{"kind", "key"}, {"code", *code}, {"command", cmd.text}});
      double t = now_s();
      command_thread_.call([&] { source_->key_event(*code, t); });
    }
    return 0;
  }
  // Accepted without any effect; the source gets no text and nothing is logged.
  if (w[0] == "text") return 0;
  out += "Error: Unknown command: " + w[0] + "\n";
  return 1;
}

// Configured properties come first and can replace the built-in answers. An unknown key gives an
// empty string, which cmd_getprop() takes as unset.
std::string Device::property(const std::string& key) const {
  for (const auto& [k, v] : settings_.properties)
    if (k == key) return v;
  if (key == "ro.product.model") return settings_.model;
  if (key == "ro.product.name") return settings_.product;
  if (key == "ro.product.device") return settings_.device;
  if (key == "ro.build.version.sdk") return "30";
  if (key == "ro.build.version.release") return "11";
  return "";
}

int Device::cmd_getprop(const std::vector<std::string>& w, std::string& out) {
  if (w.size() >= 2) {
    std::string v = property(w[1]);
    if (v.empty() && w.size() >= 3) v = w[2];  // getprop KEY DEFAULT
    out += v + "\n";
    return 0;
  }
  std::map<std::string, std::string> all;
  for (const char* k : {"ro.product.model", "ro.product.name", "ro.product.device", "ro.build.version.sdk",
                        "ro.build.version.release"})
    all[k] = property(k);
  // Laid over the built-in values, so a configured key replaces its default. The map also prints
  // the list sorted by key.
  for (const auto& [k, v] : settings_.properties) all[k] = v;
  for (const auto& [k, v] : all) out += "[" + k + "]: [" + v + "]\n";
  return 0;
}

int Device::cmd_dumpsys(const std::vector<std::string>& w, std::string& out) {
  // Other services print nothing and still succeed.
  if (w.size() < 2 || w[1] != "window") return 0;
  std::string pkg = command_thread_.call([&] { return source_->foreground_package(now_s()); });
  out += "WINDOW MANAGER WINDOWS (dumpsys window windows)\n";
  out += "  Window #0 Window{7f3e21 u0 NavigationBar0}:\n";
  out += "    mDisplayId=0 rootTaskId=1 mSession=Session{4c2d1a 1234:u0a10043} mClient=android.os.BinderProxy@5e6f70\n";
  out += "    mOwnerUid=10043 showForAllUsers=true package=com.android.systemui appop=NONE\n";
  out += "  Window #1 Window{2b4c6d u0 StatusBar}:\n";
  out += "    mDisplayId=0 rootTaskId=1 mSession=Session{4c2d1a 1234:u0a10043} mClient=android.os.BinderProxy@1a9b8c\n";
  if (!pkg.empty()) {
    // The launcher has an activity name of its own; for other packages one is made up, so
    // com.example.game becomes com.example.game/com.example.game.MainActivity.
    std::string activity = pkg == "com.android.launcher3" ? pkg + ".uioverrides.QuickstepLauncher" : pkg + ".MainActivity";
    std::string window = "Window{1a2b3c u0 " + pkg + "/" + activity + "}";
    out += "  Window #2 " + window + ":\n";
    out += "    mDisplayId=0 rootTaskId=12 mSession=Session{8d7e6f 4321:u0a10120} mClient=android.os.BinderProxy@3c4d5e\n";
    out += "    mOwnerUid=10120 showForAllUsers=false package=" + pkg + " appop=NONE\n";
    out += "\n";
    out += "  mGlobalConfiguration={1.0 ?mcc?mnc [en_US] ldltr sw360dp w640dp h360dp 240dpi lrg land finger -keyb/v/h -nav/h}\n";
    out += "  mHasPermanentDpad=false\n";
    out += "  mTopFocusedDisplayId=0\n";
    // Uses the same window text as the list above, so a client can match the focused window to its
    // entry.
    out += "  mCurrentFocus=" + window + "\n";
    out += "  mFocusedApp=ActivityRecord{9a8b7c u0 " + pkg + "/" + activity + " t12}\n";
  } else {
    out += "\n";
    out += "  mTopFocusedDisplayId=0\n";
    out += "  mCurrentFocus=null\n";
    out += "  mFocusedApp=null\n";
  }
  return 0;
}

bool Device::package_installed(const std::string& package) const {
  // An empty list means no restriction: every package counts as installed.
  if (settings_.packages.empty()) return true;
  return std::find(settings_.packages.begin(), settings_.packages.end(), package) != settings_.packages.end();
}

int Device::cmd_am(const ChainedCommand& cmd, std::string& out) {
  const auto& w = cmd.words;
  if (w.size() == 3 && w[1] == "force-stop") {
    record_input({{"kind", "force_stop"}, {"package", w[2]}, {"command", cmd.text}});
    double t = now_s();
    command_thread_.call([&] { source_->force_stop(w[2], t); });
    return 0;
  }
  if (w.size() >= 3 && w[1] == "start") {
    std::string component;
    // Looks only for -n and passes over other options; if it is repeated, the last one counts.
    for (size_t i = 2; i + 1 < w.size(); ++i)
      if (w[i] == "-n") component = w[i + 1];
    // The package is the part before the slash. Without a slash find() returns npos and the whole
    // component is taken.
    std::string pkg = component.substr(0, component.find('/'));
    if (pkg.empty() || !package_installed(pkg)) {
      out += "Error: Activity not started, unable to resolve Intent\n";
      return 1;
    }
    out += "Starting: Intent { cmp=" + component + " }\n";
    record_input({{"kind", "launch"}, {"package", pkg}, {"command", cmd.text}});
    double t = now_s();
    command_thread_.call([&] { source_->launch(pkg, t); });
    return 0;
  }
  out += "usage: am [subcommand] [options]\n";
  return 1;
}

int Device::cmd_monkey(const ChainedCommand& cmd, std::string& out) {
  const auto& w = cmd.words;
  std::string pkg;
  for (size_t i = 1; i < w.size(); ++i) {
    out += "  bash arg: " + w[i] + "\n";
    // The word after -p is the package, and a later -p replaces an earlier one. The loop goes on
    // because every argument is echoed.
    if (w[i] == "-p" && i + 1 < w.size()) pkg = w[i + 1];
  }
  if (pkg.empty()) {
    out += "** Error: you must specify at least one package\n";
    return 1;
  }
  if (!package_installed(pkg)) {
    out += "** No activities found to run, monkey aborted.\n";
    // Nonzero, so a command chained with && is skipped and one chained with || runs.
    return 252;
  }
  record_input({{"kind", "launch"}, {"package", pkg}, {"command", cmd.text}});
  double t = now_s();
  command_thread_.call([&] { source_->launch(pkg, t); });
  out += "Events injected: 1\n";
  out += "## Network stats: elapsed time=18ms (0ms mobile, 0ms wifi, 18ms not connected)\n";
  return 0;
}

int Device::cmd_getevent(const std::vector<std::string>& w, std::string& out) {
  bool listing = false;
  // The p may stand among other letters, so "-lp" asks for the listing just as "-p" does.
  for (size_t i = 1; i < w.size(); ++i)
    if (w[i].size() > 1 && w[i][0] == '-' && w[i].find('p') != std::string::npos) listing = true;
  if (!listing) {
    out += "getevent: only the device listing (-p) is available on this device\n";
    return 1;
  }
  out += getevent_listing(settings_.input_devices);
  return 0;
}

int Device::cmd_sendevent(const ChainedCommand& cmd, std::string& out) {
  const auto& w = cmd.words;
  if (w.size() != 5) {
    out += "use: " + w[0] + " device type code value\n";
    return 1;
  }
  auto it = decoders_.find(w[1]);
  if (it == decoders_.end()) {
    out += "could not open " + w[1] + ", No such file or directory\n";
    return 1;
  }
  // Ignored events do not reach the decoder either, so they leave no half-finished gesture in it.
  if (input_ignored(cmd.text)) return 0;
  auto event = parse_sendevent_words(w[2], w[3], w[4]);
  if (!event) {
    out += "sendevent: invalid number\n";
    return 1;
  }
  double t = now_s();
  // The decoder keeps state between events, so it is fed on the command thread. Most of a touch
  // yields nothing; a gesture comes back when the decoder has one complete.
  auto gesture = command_thread_.call([&] { return it->second.feed(*event, t); });
  // Called outside the job because deliver_gesture() waits for a job of its own, which could not
  // start while this one was running.
  if (gesture) deliver_gesture(*gesture, "sendevent", cmd.text, w[1]);
  return 0;
}

// ---------------------------------------------------------------- faults and control

void Device::count_command() {
  // Due commands are collected under the lock and run after it is released, since control() locks
  // fault_mutex_ for fault commands.
  std::vector<std::string> due;
  {
    std::lock_guard lock(fault_mutex_);
    ++commands_run_;
    for (auto it = pending_faults_.begin(); it != pending_faults_.end();) {
      if (it->after_commands && commands_run_ >= *it->after_commands) {
        due.push_back(it->command);
        if (it->duration_s) {
          // An empty undo means the command has nothing to take back, so no end is scheduled.
          std::string undo = undo_command(it->command);
          if (!undo.empty()) pending_undo_.emplace_back(now_s() + *it->duration_s, undo);
        }
        // Erased as it fires, so a fault starts once even though several threads may be counting
        // commands.
        it = pending_faults_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const auto& c : due) control(c);
}

void Device::start_fault_scheduler() {
  // Faults due at start are in force before the device reports ready.
  run_due_faults();
  scheduler_ = std::thread([this] { fault_scheduler_loop(); });
}

// Looks about every 20 ms, so a timed fault can start that much late. The sleep ends early on a
// stop request, which keeps the destructor's join short.
void Device::fault_scheduler_loop() {
  while (!stopping()) {
    run_due_faults();
    sleep_for(0.02);
  }
}

void Device::run_due_faults() {
  {
    std::vector<std::string> due;
    {
      std::lock_guard lock(fault_mutex_);
      double t = now_s();
      for (auto it = pending_faults_.begin(); it != pending_faults_.end();) {
        // Faults that wait for a number of commands are left to count_command(), even if they have
        // a time as well.
        if (!it->after_commands && it->at_s && t >= *it->at_s) {
          due.push_back(it->command);
          if (it->duration_s) {
            std::string undo = undo_command(it->command);
            // The end is counted from the actual start. A fault due at 2 s for 3 s that is noticed
            // at 2.01 s ends at 5.01 s.
            if (!undo.empty()) pending_undo_.emplace_back(t + *it->duration_s, undo);
          }
          it = pending_faults_.erase(it);
        } else {
          ++it;
        }
      }
      // Comes after the starts, so a fault of zero duration is switched on and then off in this
      // same pass, in that order.
      for (auto it = pending_undo_.begin(); it != pending_undo_.end();) {
        if (t >= it->first) {
          due.push_back(it->second);
          it = pending_undo_.erase(it);
        } else {
          ++it;
        }
      }
    }
    // The lock has been released by now; control() takes it again for fault commands.
    for (const auto& c : due) {
      std::string answer = control(c);
      if (answer != "ok") std::fprintf(stderr, "vdevice: scenario fault '%s': %s\n", c.c_str(), answer.c_str());
    }
  }
}

// Takes one command and returns "ok", an "error ..." line or, for "game", whatever the source
// answers. Connection threads, shell threads and the fault scheduler can all be in here at once.
std::string Device::control(const std::string& line) {
  ParsedLine parsed = parse_command_line(line);
  if (!parsed.error.empty() || parsed.commands.size() != 1) return "error expected one command";
  const auto& w = parsed.commands[0].words;
  auto on_off = [](const std::string& s) -> std::optional<bool> {
    if (s == "on" || s == "1" || s == "true") return true;
    if (s == "off" || s == "0" || s == "false") return false;
    return std::nullopt;
  };
  if (w[0] == "ping") return "ok";
  if (w[0] == "quit") {
    if (on_quit) on_quit();
    return "ok";
  }
  if (w[0] == "foreground" && w.size() == 2) {
    std::string target = w[1];
    double t = now_s();
    // The check and the change are one job, so no other job can switch the foreground package in
    // between.
    command_thread_.call([&] {
      std::string current = source_->foreground_package(t);
      if (current == target) return;
      if (target == "com.android.launcher3" || target == "launcher") {
        // The launcher is reached by stopping the package in front, not by launching one.
        source_->force_stop(current, t);
      } else {
        source_->launch(target, t);
      }
    });
    record_input({{"kind", "control"}, {"command", line}});
    return "ok";
  }
  if (w[0] == "game" && w.size() >= 2) {
    std::vector<std::string> words(w.begin() + 1, w.end());
    double t = now_s();
    std::string answer = command_thread_.call([&] { return source_->control(words, t); });
    record_input({{"kind", "control"}, {"command", line}});
    return answer;
  }
  if (w[0] == "fault" && w.size() >= 2) {
    const std::string& what = w[1];
    std::string arg = w.size() >= 3 ? w[2] : "";
    // Held until the fault branch returns, so a change is seen whole by faults(). Nothing below
    // may call a method that locks fault_mutex_.
    std::lock_guard lock(fault_mutex_);
    if (what == "refuse" || what == "auth_never" || what == "silent") {
      // Without an argument the fault is switched on: "fault silent" equals "fault silent on".
      auto v = arg.empty() ? std::optional<bool>(true) : on_off(arg);
      if (!v || w.size() > 3) return "error usage: fault " + what + " [on|off]";
      bool& flag = what == "refuse" ? faults_.refuse : what == "auth_never" ? faults_.auth_never : faults_.silent;
      bool was = flag;
      flag = *v;
      // Open connections would keep their old state; adb reconnects and meets the new one.
      if (flag != was && what != "refuse") ++faults_.drop_generation;
      return "ok";
    }
    if (what == "drop_mid_transfer") {
      if (arg == "off") {
        faults_.drop_mid_transfer = 0;
        return "ok";
      }
      // Without a number one transfer is dropped. The count replaces what was left of an earlier
      // one, and 0 acts like off.
      auto n = arg.empty() ? std::optional<int>(1) : parse_int(arg);
      if (!n || *n < 0 || w.size() > 3) return "error usage: fault drop_mid_transfer [N|off]";
      faults_.drop_mid_transfer = *n;
      return "ok";
    }
    if (what == "stall" || what == "stall_every") {
      double& slot = what == "stall" ? faults_.stall_s : faults_.stall_every_s;
      if (arg == "off") {
        slot = 0;
        return "ok";
      }
      auto s = parse_double(arg);
      if (!s || *s < 0 || w.size() > 3) return "error usage: fault " + what + " SECONDS|off";
      // Replaces the earlier value, so two stalls of 2 seconds set in a row before a read give 2
      // and not 4.
      slot = *s;
      return "ok";
    }
    if (what == "screencap") {
      if (arg == "truncated") faults_.screencap = FaultState::Screencap::Truncated;
      else if (arg == "not_png") faults_.screencap = FaultState::Screencap::NotPng;
      else if (arg == "corrupt") faults_.screencap = FaultState::Screencap::Corrupt;
      else if (arg == "off") faults_.screencap = FaultState::Screencap::Off;
      else return "error usage: fault screencap truncated|not_png|corrupt|off";
      return "ok";
    }
    if (what == "frame_size" || what == "resolution") {
      // Stays empty for "off", and assigning the empty value below is what lifts the fault.
      std::optional<cv::Size> size;
      if (arg != "off") {
        size = parse_size(arg);
        if (!size || w.size() > 3) return "error usage: fault " + what + " WIDTHxHEIGHT|off";
      }
      if (what == "frame_size") faults_.frame_size = size;
      else display_size_ = size;
      return "ok";
    }
    if (what == "freeze" || what == "ignore_input") {
      auto v = arg.empty() ? std::optional<bool>(true) : on_off(arg);
      if (!v || w.size() > 3) return "error usage: fault " + what + " [on|off]";
      (what == "freeze" ? faults_.freeze : faults_.ignore_input) = *v;
      return "ok";
    }
    if (what == "drop") {
      // A counter and not a flag, so a second drop still changes the value.
      ++faults_.drop_generation;
      return "ok";
    }
    if (what == "off" || what == "clear") {
      // Kept across the reset, since falling back to its initial value would look like another
      // drop. Scheduled faults and undos stay queued and can still fire later.
      uint64_t generation = faults_.drop_generation;
      faults_ = FaultState{};
      faults_.drop_generation = generation;
      display_size_.reset();
      return "ok";
    }
    return "error unknown fault '" + what + "'";
  }
  return "error unknown command '" + w[0] + "'";
}

}  // namespace vdevice
