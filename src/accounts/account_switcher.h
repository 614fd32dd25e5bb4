// Drives the game maker's account panel on the device: from the home screen the settings
// button, the Quillon ID panel and (when shown) the saved-accounts button, then the list of
// account cards, read by OCR (names) and by an average hash (avatars), the tap on the wanted
// card and the wait for its village through the welcome-back and connection-lost dialogs.
// Every coordinate comes from the geometry file fitted once to the screen, and every tap and
// drag start passes the screen-bounds gate. Waits end as soon as the screen has settled.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "accounts/rotation_state.h"
#include "accounts/switch_geometry.h"
#include "app/value.h"

namespace sarvik {
namespace device {
class AdbClient;
}
namespace vision {
class Vision;
}
}  // namespace sarvik

namespace sarvik::accounts {

struct CardReading {
  int row = 0;                      // 0, 1 or 2
  std::optional<std::string> name;  // normalised, absent when nothing was read
  uint64_t avatar_hash = 0;         // 0 when not computed
  int y = 0;                        // the card's centre y
};

// Where one switch spent its time: in adb calls (input and screenshots) and in waits.
struct SwitchTimings {
  int screenshots = 0;
  int taps = 0;
  int drags = 0;
  double adb_s = 0;
  double wait_s = 0;
  void clear() { *this = SwitchTimings(); }
};

// Why the last switch_to failed.
enum class SwitchFailure { None, NoScreenSize, PanelNotOpened, CardNotFound, LoadTimeout, Stopped };

struct SwitcherOptions {
  Value geometry;                            // null: the shipped geometry file
  std::function<bool()> should_stop;         // a stop request
  std::function<bool(double)> sleep;         // interruptible; false on stop. Empty: own slices
  std::function<bool(int, const std::string&)> zoom_fn;  // pinch count, context; empty: fallback pinch
  std::optional<std::pair<int, int>> screen_size;
  int zoom_reset_pinches = 3;
};

inline constexpr const char* ZOOM_EVENT_DEVICE = "/dev/input/event2";

class AccountSwitcher {
 public:
  AccountSwitcher(device::AdbClient& adb, vision::Vision& vision, SwitcherOptions options = {});

  std::optional<std::pair<int, int>> current_screen_size();
  bool ensure_geometry_scaled();
  bool open_account_panel();
  std::vector<CardReading> scan_visible_cards(const cv::Mat& screen, int max_rows = 3);
  std::optional<std::string> _ocr_name(const cv::Mat& screen, const cv::Rect& region);
  std::vector<CardReading> discover_accounts(int max_swipes = 12);
  bool find_and_tap_account(const std::string& target_name, int max_swipes = 14);
  bool switch_to(const std::string& target_name, std::optional<double> max_wait_load = std::nullopt);
  bool reset_zoom(int pinches, int screen_w = 1920, int screen_h = 1080);

  // The accounts known from the listing: a card is tapped only when its reading is closer to
  // the target than to any of them (by name, else by avatar).
  void set_known_accounts(std::vector<KnownAccount> known) { known_ = std::move(known); }
  const Value& geometry() const { return geo_; }
  SwitchFailure last_failure() const { return last_failure_; }
  const SwitchTimings& timings() const { return timings_; }
  void clear_timings() { timings_.clear(); }

 private:
  bool stop_requested() const { return options_.should_stop && options_.should_stop(); }
  bool wait_ms(double ms);
  cv::Mat screenshot();
  // Waits up to `max_ms` for the screen (or `area` of it) to differ from `before` and settle;
  // the settled frame, or the last one seen when it did not change in time.
  cv::Mat wait_for_change(const cv::Mat& before, double max_ms, const cv::Rect& area = {});
  bool check_point(const std::string& label, int x, int y);
  std::optional<ScreenPoint> button(const std::string& name);
  bool tap_button(const std::string& name);
  bool tap_point(const std::string& label, int x, int y);
  bool drag(const std::string& label, int x1, int y1, int x2, int y2, int duration_ms);
  bool drag_one_row();
  bool sees_end_marker(const cv::Mat& screen);
  void scroll_to_top();
  // Follows a drag of the list from `before` to `after`: how far it moved; keeps the rows'
  // offset from their unscrolled places for the next reading.
  double follow_scroll(const cv::Mat& before, const cv::Mat& after, double& scrolled);
  cv::Rect list_area() const;
  double timing_ms(const char* key, double fallback) const;

  device::AdbClient& adb_;
  vision::Vision& vision_;
  SwitcherOptions options_;
  Value geo_;
  std::optional<std::pair<int, int>> size_;
  bool geo_fitted_ = false;
  bool geo_ok_ = false;
  std::pair<double, double> geo_ratio_{1.0, 1.0};
  bool size_error_logged_ = false;
  bool off_screen_logged_ = false;
  std::vector<KnownAccount> known_;
  SwitchTimings timings_;
  SwitchFailure last_failure_ = SwitchFailure::None;
  double row_phase_ = 0;
  bool last_scan_saw_marker_ = false;  // the last scan_visible_cards met the end-of-list row
};

// The fixed pinch of the zoom reset without a zoom function: one `sendevent` command line
// (protocol B on ZOOM_EVENT_DEVICE, 15 steps, two fingers coming together on the centre line).
std::string fallback_pinch_command(int screen_w, int screen_h);

}  // namespace sarvik::accounts
