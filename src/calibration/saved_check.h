// The check right after an element is saved: a template must be found again on the live
// screen, a number region must read as a number there.
#pragma once

#include <memory>
#include <string>

#include <opencv2/core.hpp>

#include "app/value.h"
#include "vision/region.h"

namespace sarvik::vision {
class Vision;
}

namespace sarvik::calibration {

struct SavedCheck {
  enum class Outcome { Found, NotFound, Read, Unread, NotChecked };
  Outcome outcome = Outcome::NotChecked;
  double score = 0.0;    // template matches
  std::string reading;   // region reads: the number as read
  bool failed() const { return outcome == Outcome::NotFound || outcome == Outcome::Unread; }
};

// How a region's content is read back: "number" (loot, trophies), "ratio" ("X/Y" counters),
// "text" (the training line) or "" (not a number: the league badge).
std::string region_reading_kind(const std::string& name);

// The mark printed after "[OK] name saqlandi — ".
std::string check_mark(const SavedCheck& check);

class SavedElementCheck {
 public:
  SavedElementCheck(const Value& config, std::string templates_dir);
  ~SavedElementCheck();

  // A template: matched at confidence 0.6 (its cache cleared first). Never throws: a failure
  // of the check itself is "not checked".
  SavedCheck check_template(const std::string& name, const cv::Mat& live);
  SavedCheck check_region(const std::string& name, const vision::Region& region, const cv::Mat& live);

 private:
  vision::Vision& vision();
  Value config_;
  std::string templates_dir_;
  std::unique_ptr<vision::Vision> vision_;
};

}  // namespace sarvik::calibration
