// The base scanner: through the game's layout editor, without changing anything, it reads
// which buildings, walls and traps the village has and at which levels. It opens the editor,
// edits the empty spare layout (the active village stays untouched and every building shows
// as a slot in the tray), scrolls the tray end to end, reads every slot and always leaves by
// cancelling. No code path presses a save or select button: the geometry has none.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "inventory/base_scan_geometry.h"
#include "inventory/base_scan_rules.h"

namespace sarvik::device {
class AdbClient;
}

namespace sarvik::inventory {

class DigitReader;
class TypeIdentifier;

// Tesseract's text of one image with a page-segmentation mode and the allowed characters.
using OcrFunction = std::function<std::optional<std::string>(const cv::Mat& image, int psm, const std::string& whitelist)>;

// The group count of an "xN" badge crop by Tesseract (1 when there is no badge or it cannot
// be read).
int ocr_count_robust(const cv::Mat& count_crop, const OcrFunction& ocr);

// What reads a slot. Each is optional: without a type identifier the type stays unknown,
// without the digit reader the level and count fall back to Tesseract, without Tesseract
// they stay unread (count 1).
struct ScanReaders {
  const TypeIdentifier* types = nullptr;
  const DigitReader* digits = nullptr;
  OcrFunction ocr;
};

// How the scroll ended.
enum class TrayEnd { NotScanned, TrayEnd, MaxSwipes, Stopped, NoScreenshot, NoTray };
const char* tray_end_name(TrayEnd end);

// Where the time of a scan went, in seconds.
struct ScanTimings {
  double navigation_s = 0;   // opening, entering edit mode and leaving, pauses included
  double scrolling_s = 0;    // swipes and the pauses after them
  double screenshots_s = 0;  // tray frames
  double recognition_s = 0;  // strip shifts and slot reading
  double recognition_slots_s = 0;  // the slot reading alone, part of recognition_s
  int slots_read = 0;
  double per_slot_ms() const { return slots_read > 0 ? recognition_slots_s * 1000.0 / slots_read : 0.0; }
};

struct ScanProgress {
  std::string stage;  // "open", "edit", "scroll", "read", "exit"
  int swipes = 0;
  int frames = 0;
  int slots = 0;
};

struct ScanResult {
  bool ok = false;
  std::string reason;
  Aggregation inventory;
  std::vector<SlotRecord> slots;
  TrayEnd tray_end = TrayEnd::NotScanned;
  bool editor_opened = false;
  bool editor_left = false;  // the leaving steps ran and the tray was gone afterwards
  ScanTimings timings;
};

struct ScannerOptions {
  std::function<bool()> should_stop;
  // Every pause of the scanner; none: a real sleep. Tests pass a virtual clock.
  std::function<void(double seconds)> sleep;
  std::function<void(const ScanProgress&)> progress;
};

class BaseScanner {
 public:
  BaseScanner(device::AdbClient& device, ScanGeometry geometry, ScanReaders readers, ScannerOptions options = {});

  bool open_layout_editor();
  bool enter_edit_mode();
  std::vector<SlotRecord> scan_tray();
  // Leaves the editor without saving; runs to the end whatever fails, and returns true.
  bool cancel_and_exit();
  ScanResult run_scan();

  // Whether a frame shows the editing tray (its cyan tiles along the bottom).
  bool tray_visible(const cv::Mat& frame) const;
  const ScanGeometry& geometry() const { return geo_; }
  TrayEnd last_tray_end() const { return tray_end_; }
  const ScanTimings& timings() const { return timings_; }

 private:
  struct Frame {
    cv::Mat band;  // the tray rows of the frame
    double offset = 0;
  };
  bool stop_requested() const;
  // Stop-aware pause in 50 ms steps; `whole` ignores a stop (leaving the editor).
  void pause_ms(int ms, bool whole = false);
  bool tap_button(const std::optional<cv::Point2d>& p, const char* name);
  void leave_sequence();
  bool ensure_device();
  std::optional<cv::Mat> screenshot();
  cv::Mat strip_of(const cv::Mat& band) const;
  std::vector<SlotRecord> extract_slots(const std::vector<Frame>& frames);
  SlotRecord read_slot(const cv::Mat& band, int abs_index, int x);
  void report(const std::string& stage, int swipes, int frames, int slots) const;

  device::AdbClient& device_;
  ScanGeometry geo_;
  ScanReaders readers_;
  ScannerOptions options_;
  int band_y0_ = 0;
  int band_y1_ = 0;
  int screen_w_ = 0;
  TrayEnd tray_end_ = TrayEnd::NotScanned;
  bool last_left_ = false;
  std::string screenshot_error_;
  ScanTimings timings_;
};

}  // namespace sarvik::inventory
