// Automatic calibration: the master templates are searched on the live screen at many scales;
// where one is found the matching area of the screen becomes the template, where not a copy
// resized by the resolution ratio stands in, and regions come from the master metadata scaled
// to the screen. The staged flow also reaches the attack screen by itself and asks the user
// for the screens it cannot reach.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "app/value.h"
#include "calibration/auto_calibrate_rules.h"
#include "calibration/calibration_files.h"
#include "calibration/master_set.h"

namespace sarvik::device {
class Interruptor;
}
namespace sarvik::vision {
class WorkerPool;
}

namespace sarvik::calibration {

// Where the time of one sweep went.
struct SweepTiming {
  std::string kind;    // "current", "navigation", "user", "single"
  std::string screen;  // the screen being handled ("" for the first sweep)
  int searched = 0;    // masters matched on this screenshot
  int resolved = 0;    // found or region
  double seconds = 0.0;           // the whole sweep, screenshot included
  double seconds_capture = 0.0;   // taking the screenshot
  double seconds_analysis = 0.0;  // the screenshot's shared analysis
  double seconds_matching = 0.0;  // per-master matching (wall time)
  double seconds_writing = 0.0;   // templates and regions written
};

struct AutoCalibrationReport {
  std::pair<int, int> resolution{0, 0};
  std::vector<std::pair<std::string, double>> matched;  // score rounded to 3 decimals
  std::vector<std::string> via_nav;
  std::vector<std::string> via_user;
  std::vector<std::string> copied;
  std::vector<std::string> roi;
  std::vector<std::string> missing;
  std::vector<std::pair<std::string, std::vector<std::string>>> needs_screen;  // screen order
  // Besides what the flows report by name:
  std::vector<std::string> kept;        // not found, and a template of that name was already there
  std::vector<std::string> unreadable;  // masters that are not images
  std::vector<std::string> warnings;    // master folder and metadata problems
  bool staged = false;
  bool stopped = false;  // the stop flag ended the run early
  std::string error;     // what ended the run early (device lost, unwritable folder); empty: none
  std::vector<SweepTiming> sweeps;
  double seconds_total = 0.0;

  bool ok() const { return error.empty() && !stopped; }
  // Anything written at all.
  bool produced_something() const { return !matched.empty() || !copied.empty() || !roi.empty(); }
};

// The report as the map the GUI receives.
Value report_to_value(const AutoCalibrationReport& report);

// Progress for a front end: one call per resolved element and per stage.
struct AutoProgress {
  std::string stage;    // "sweep", "element", "navigate", "ask", "copy", "done"
  std::string screen;
  std::string element;
  std::string status;   // "matched", "roi", "copied", "kept" for elements
  int done = 0;         // elements resolved so far
  int total = 0;        // masters
};

using LogFn = std::function<void(const std::string& line)>;
using AskFn = std::function<bool(const std::string& title, const std::string& message)>;

struct AutoCalibrationHooks {
  LogFn log;  // every progress line; its failures are ignored
  std::function<void(const AutoProgress&)> progress;
  std::shared_ptr<device::Interruptor> stop;  // interrupt() ends the run between steps
  int threads = 2;                             // matching workers, the caller included
};

// What the staged flow does with the device.
struct StagedDevice {
  std::function<cv::Mat()> screenshot;   // a fresh BGR screenshot; throws when the device is gone
  std::function<void(int, int)> tap;     // may be empty: no navigation
  AskFn ask;                             // may be empty: no questions
  std::function<bool(double)> wait;      // sleeps; false when stopped. Empty: the stop flag's sleep
};

class AutoCalibrator {
 public:
  AutoCalibrator(std::string master_dir = MASTER_DIR, CalibrationPaths paths = {}, AutoCalibrationHooks hooks = {});
  ~AutoCalibrator();
  AutoCalibrator(const AutoCalibrator&) = delete;
  AutoCalibrator& operator=(const AutoCalibrator&) = delete;

  std::pair<int, int> master_resolution() const { return {meta_.width, meta_.height}; }
  const std::vector<std::string>& list_masters() const { return masters_; }
  const MasterMeta& meta() const { return meta_; }

  // One screenshot, every master processed, copies where not found.
  AutoCalibrationReport calibrate(const cv::Mat& screenshot, double confidence = AUTO_MATCH_CONFIDENCE);
  AutoCalibrationReport calibrate_staged(const StagedDevice& device, double confidence = AUTO_MATCH_CONFIDENCE);

 private:
  struct Run;
  enum class Outcome { NotFound, Matched, Region, Copied, Kept };
  struct ElementResult {
    Outcome outcome = Outcome::NotFound;
    double score = 0.0;
  };

  void say(const std::string& line, int level = 20) const;
  void progress(Run& run, const std::string& stage, const std::string& screen, const std::string& element = "",
                const std::string& status = "") const;
  bool stopped() const;
  void begin(Run& run, const cv::Size& live);
  // Matches the pending masters on one screenshot; returns the names resolved.
  std::vector<std::string> sweep(Run& run, const cv::Mat& frame, const std::string& kind, const std::string& screen,
                                 bool allow_copy, double confidence, double capture_seconds);
  ElementResult save_region(Run& run, const std::string& name, const cv::Mat& frame);
  ElementResult save_copy(Run& run, const std::string& name);
  // A copy saved (or an existing template kept), counted, logged and reported.
  void copy_and_record(Run& run, const std::string& name, const std::string& stage, const std::string& screen,
                       const std::string& copied_line, const std::string& kept_line);
  void finish(Run& run, AutoCalibrationReport& report);

  std::string master_dir_;
  CalibrationPaths paths_;
  AutoCalibrationHooks hooks_;
  std::vector<std::string> masters_;
  MasterMeta meta_;
  std::map<std::string, cv::Mat> images_;  // readable masters
  std::vector<std::string> unreadable_;
  std::unique_ptr<vision::WorkerPool> pool_;
};

// The master folder a calibration uses: `master_templates` in the working folder when it is
// there, else the one installed with the program.
std::string resolve_master_dir();

// The report's closing lines ("── HISOBOT ──" ...), as the user reads them.
std::vector<std::string> report_lines(const AutoCalibrationReport& report);
// Where the time went, one line per sweep and a total.
std::vector<std::string> timing_lines(const AutoCalibrationReport& report);

// The whole run on the configured device: connect, the staged flow (or the single-shot one),
// the report logged, disconnect in every case. Absent when the device cannot be reached.
std::optional<AutoCalibrationReport> run_auto_calibration(const Value& config, const LogFn& log, const AskFn& ask,
                                                          bool staged = true, AutoCalibrationHooks hooks = {},
                                                          std::string master_dir = "");

}  // namespace sarvik::calibration
