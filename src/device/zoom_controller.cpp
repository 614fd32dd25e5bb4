/*
 * Sends pinch gestures to Android input devices through adb and judges from screenshots which
 * device really zooms. zoom_out is the main path: it takes the candidates, sends a series of
 * pinches to one after another and judges the result by the world transform first, then by the
 * share of changed pixels. The outcome is remembered across calls: working_ narrows later calls to
 * one device, broken_ pushes a device out of the candidates and enabled_ turns the gesture off.
 */
#include "device/zoom_controller.h"

#include <algorithm>
#include <exception>

#include "app/log.h"
#include "device/adb_client.h"
#include "device/zoom_outcome.h"
#include "device/zoom_verify.h"

namespace sarvik::zoom {
namespace {
const logging::Logger zoom_log("zoom");
constexpr double PINCH_PAUSE_S = 0.25;
}  // namespace

ZoomController::ZoomController(device::AdbClient& adb, ZoomSettings settings, ShouldStop should_stop, Sleep sleep)
    : adb_(adb), s_(std::move(settings)), should_stop_(std::move(should_stop)), sleep_(std::move(sleep)) {
  if (!should_stop_) should_stop_ = [] { return false; };
  if (!sleep_) sleep_ = [](double) {};
}

// A failed getevent counts as empty output, and the resulting empty list is cached too, so only
// refresh = true asks the device again. The reference points into devices_, so a refresh changes
// what earlier callers see.
const std::vector<InputDevice>& ZoomController::devices(bool refresh) {
  if (devices_ && !refresh) return *devices_;
  std::string out;
  try {
    out = adb_.shell_out("getevent -pl", 15);
  } catch (const std::exception& e) {
    zoom_log.debug("zoom: getevent xatosi (e'tiborsiz): %s", e.what());
    out.clear();
  }
  devices_ = parse_getevent_devices(out);
  zoom_log.debug(device_list_log_line(*devices_));
  return *devices_;
}

std::vector<InputDevice> ZoomController::candidates() {
  std::optional<std::string> prefer;
  if (!s_.device.empty()) prefer = s_.device;
  return zoom_candidates(devices(), prefer, broken_);
}

// A failed capture gives an empty image instead of an exception; zoom_out then goes on without the
// comparison that needed it.
cv::Mat ZoomController::shot() {
  try {
    return adb_.screencap();
  } catch (const std::exception&) {
    return {};
  }
}

// Sends one whole gesture, cut into several shell calls when it is long. The first chunk that
// throws or prints an error ends it, and the pinch counts as not sent.
bool ZoomController::_send_pinch(const InputDevice& device, int w, int h) {
  std::string proto = choose_pinch_protocol(s_.protocol, device);
  zoom_log.debug("zoom: %s uchun MT protokoli = %s", device.path, proto);
  auto lines = build_pinch_script(pinch_params_for(device, w, h, s_.steps, proto));
  for (const std::string& cmd : split_shell_chunks(lines)) {
    std::string out;
    try {
      out = adb_.shell_out(cmd, 30);
    } catch (const std::exception& e) {
      zoom_log.warning("zoom: sendevent yuborilmadi (%s): %s", device.path, e.what());
      return false;
    }
    // The commands are joined with ';', so the shell runs on after a failure; the printed text has
    // to be searched for errors.
    if (shell_command_failed(out)) {
      std::string trimmed = out;
      trimmed.erase(0, trimmed.find_first_not_of(" \t\r\n"));
      trimmed.erase(trimmed.find_last_not_of(" \t\r\n") + 1);
      if (trimmed.size() > 160) trimmed.resize(160);
      zoom_log.warning("zoom: sendevent XATO qaytardi (%s): %s", device.path, trimmed);
      return false;
    }
  }
  return true;
}

// Returns how many pinches went out completely. `total` is used only in the log line, because
// `count` may be a part of the series.
int ZoomController::send_series(const InputDevice& device, int w, int h, int count, bool compare_frames, int total) {
  int sent = 0;
  cv::Mat prev = compare_frames ? shot() : cv::Mat();
  for (int i = 0; i < count; ++i) {
    if (should_stop_()) break;
    if (!_send_pinch(device, w, h)) break;
    ++sent;
    sleep_(PINCH_PAUSE_S);
    // No picture is taken after the last pinch, as there is nothing left to stop: 5 pinches
    // compare at most 4 times and a single probe never does.
    if (compare_frames && i < count - 1) {
      cv::Mat now = shot();
      double change = screen_change_ratio(prev, now);
      // Each comparison is with the previous pinch, not with the start, so the series ends once a
      // further pinch changes too little.
      prev = now;
      if (change < s_.min_change_ratio) {
        zoom_log.info(zoom_limit_reached_line(sent, total, change));
        break;
      }
    }
  }
  return sent;
}

bool ZoomController::zoom_out(std::optional<int> pinches, const std::string& context) {
  if (!enabled_) return false;
  std::vector<InputDevice> cands = candidates();
  if (cands.empty()) {
    if (!warned_no_device_) {
      warned_no_device_ = true;
      zoom_log.warning(
          "ZOOM-OUT ISHLAMADI: multitouch input qurilma topilmadi (getevent -pl). Emulyator root/adb ruxsatini "
          "tekshiring yoki config `zoom.device` bilan qo'lda ko'rsating.");
    }
    return false;
  }
  // Used when the screen size cannot be read.
  int w = 1600, h = 900;
  try {
    auto size = adb_.wm_size();
    w = size.first;
    h = size.second;
  } catch (const std::exception&) {
    w = 1600;
    h = 900;
  }
  const int n = pinch_count(pinches, s_);
  std::vector<InputDevice> trial;
  if (working_) {
    for (const auto& d : cands)
      if (d.path == *working_) trial.push_back(d);
  }
  // No device is known to work yet, or the known one is no longer a candidate: try all of them.
  if (trial.empty()) trial = cands;

  for (size_t di = 0; di < trial.size(); ++di) {
    const InputDevice& dev = trial[di];
    const bool last = di + 1 == trial.size();
    if (should_stop_()) return false;
    const bool known = working_.has_value();
    cv::Mat before = zoom_needs_before_shot(s_, known) ? shot() : cv::Mat();
    const bool have_before = !before.empty();
    // A probe sends one pinch before the verdict, so a device that merely drags the camera does so
    // once and not n times.
    const bool probe = zoom_probe_mode(s_, known, have_before);
    const bool compare = s_.stop_when_no_change && have_before;
    int sent = send_series(dev, w, h, probe ? 1 : n, compare, n);
    // Nothing was delivered, so the device is passed over without being marked broken.
    if (sent == 0) continue;

    if (s_.verify && s_.world_scale() && have_before) {
      cv::Mat after = shot();
      auto t = world_transform(before, after);
      GestureVerdict verdict = classify_zoom_gesture(t, s_.min_scale_shrink, s_.pan_detect_px);
      switch (world_scale_action(verdict, last, s_.disable_on_pan)) {
        case WorldScaleAction::AcceptZoomed:
          working_ = dev.path;
          zoom_log.info(zoom_confirmed_world_line(dev.path, t->scale, sent, n));
          // Sends what the probe held back: with n = 5 and one pinch sent, 4 more follow without
          // comparing frames.
          if (sent < n) send_series(dev, w, h, n - sent, false, n);
          return true;
        case WorldScaleAction::BrokenNext:
          zoom_log.warning(zoom_panned_warning(dev.path, *t));
          // Remembered by path, so candidates() leaves this device out in later calls while
          // another one remains.
          broken_.insert(dev.path);
          continue;
        case WorldScaleAction::BrokenDisable:
          zoom_log.warning(zoom_panned_warning(dev.path, *t));
          broken_.insert(dev.path);
          // Nothing in this class sets it back to true, so later zoom_out calls return false at
          // once.
          enabled_ = false;
          zoom_log.warning(
              "Zoom shu sessiyada O'CHIRILDI — har chaqiruvda kamerani bekorga surib yuborish deploy'ga zarar "
              "qiladi. Farm sikli DAVOM ETADI (zoomsiz).");
          return false;
        case WorldScaleAction::AcceptNoChange:
          working_ = dev.path;
          zoom_log.info(zoom_no_change_world_line(dev.path, verdict));
          return true;
        case WorldScaleAction::PixelFallback:
          zoom_log.debug("zoom: dunyo-masshtab o'lchanmadi — piksel-farq zaxira usuliga o'tildi");
          if (!s_.stop_when_no_change && sent < n) sent += send_series(dev, w, h, n - sent, false, n);
          // Leaves only the switch; the pixel rule below still has to judge this device.
          break;
      }
    }
    // Accepted on delivery alone: the device is already known, checking is off, or there is no
    // earlier picture to compare with.
    if (working_ || !s_.verify || !have_before) {
      working_ = dev.path;
      zoom_log.info(zoom_done_line(dev.path, sent, n, context));
      return true;
    }

    cv::Mat after = shot();
    double change = screen_change_ratio(before, after);
    switch (pixel_rule_action(change, s_.min_change_ratio, last)) {
      case PixelAction::AcceptChanged:
        working_ = dev.path;
        zoom_log.info(zoom_confirmed_pixel_line(dev.path, change));
        return true;
      case PixelAction::TryNext:
        zoom_log.debug("zoom: %s gesture ekranni o'zgartirmadi (%.3f) — keyingi nomzod sinaladi", dev.path, change);
        continue;
      case PixelAction::AcceptUnchanged:
        working_ = dev.path;
        zoom_log.info("Zoom-out yuborildi (%s) — ekran o'zgarmadi (ehtimol allaqachon maksimal uzoqlik)", dev.path);
        return true;
    }
  }
  // Logged once per controller, so repeated calls do not fill the log.
  if (!warned_none_accepted_) {
    warned_none_accepted_ = true;
    std::vector<std::string> paths;
    for (const auto& d : cands) paths.push_back(d.path);
    zoom_log.warning(zoom_no_device_accepted_warning(paths));
  }
  return false;
}

}  // namespace sarvik::zoom
