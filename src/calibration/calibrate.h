// Manual calibration: screen by screen the user opens a game screen, the tool takes one
// screenshot, and on it the user drags a rectangle around every element of that screen. Each
// rectangle becomes `templates/<name>.png`; number regions also become entries of
// `roi_config.yaml`. Every saved element is checked at once on the live screen.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "app/value.h"
#include "calibration/calibrate_vocabulary.h"
#include "calibration/calibration_files.h"
#include "calibration/calibration_window.h"
#include "calibration/saved_check.h"

namespace sarvik::device {
class AdbClient;
class Interruptor;
}  // namespace sarvik::device

namespace sarvik::calibration {

// For a front end that follows the session (the GUI bridge).
struct ManualProgress {
  std::string stage;    // "intro", "screen", "element", "saved", "skipped", "done"
  std::string screen;
  std::string element;
  int index = 0;        // element counter, 1-based
  int total = 0;
  std::string mark;     // check mark of a saved element
};

struct ManualCalibrationHooks {
  std::function<void(const std::string&)> print;  // console lines; empty: the safe console print
  std::function<void(const ManualProgress&)> progress;
  // "Overwrite the existing template?" on a console; absent answer or empty function: there
  // is no interactive console.
  std::function<std::optional<bool>(const std::string& question)> ask_overwrite;
  std::shared_ptr<device::Interruptor> stop;  // interrupt() ends the session as cancelled
};

struct ManualCalibrationResult {
  std::string status;  // "completed", "cancelled", "device_lost" (and "no_connect" from the entries)
  int completed = 0;
  int skipped = 0;
  std::vector<std::string> saved;
  std::vector<std::string> failed_checks;  // saved, then not found again / not read
  std::map<std::string, std::string> marks;
  std::string error;
};

class Calibrator {
 public:
  // `screencap` gives a fresh BGR screenshot of the device (and throws when it is gone).
  Calibrator(std::function<cv::Mat()> screencap, const Value& config, CalibrationWindow& window,
             ManualCalibrationHooks hooks = {}, CalibrationPaths paths = {});
  ~Calibrator();

  void save_resolution(int width, int height);
  ManualCalibrationResult run(const std::vector<std::string>& items = default_item_names(), bool force = false);

 private:
  void print(const std::string& line) const;
  void notify(const ManualProgress& p) const;
  bool stop_requested() const;
  // Saves the rectangle; returns false (with the reason printed) when nothing could be cut.
  bool save_selection(const std::string& name, const cv::Mat& screenshot, const cv::Rect& rect);
  SavedCheck verify_saved(const std::string& name, const cv::Rect& rect, const cv::Mat& screenshot);

  std::function<cv::Mat()> screencap_;
  Value config_;
  CalibrationWindow& window_;
  ManualCalibrationHooks hooks_;
  CalibrationPaths paths_;
  RegionFile regions_;
  SavedElementCheck checker_;
  std::pair<int, int> resolution_{0, 0};
};

// The resolution the session records: the device's own size when `resolution` is `auto`,
// else the WIDTHxHEIGHT of the setting.
std::pair<int, int> calibration_resolution(const Value& config, device::AdbClient& adb);

// The command line's entry: connects (printing the hint lines when it cannot), records the
// resolution, runs the session with force off, disconnects. Returns the process exit code:
// 0 completed or cancelled by the user, 1 no device or the device lost.
int run_calibration(const Value& config, CalibrationWindow* window = nullptr, ManualCalibrationHooks hooks = {});

// The GUI's entry: never ends the process; "completed", "cancelled", "device_lost" or
// "no_connect".
ManualCalibrationResult run_calibration_gui(const Value& config, bool force = true, CalibrationWindow* window = nullptr,
                                            ManualCalibrationHooks hooks = {});

}  // namespace sarvik::calibration
