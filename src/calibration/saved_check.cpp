/*
 * Tries a template or a region on a live screenshot and reports the outcome as a SavedCheck, which
 * check_mark turns into a line for the user. Both checks share one Vision object, built on first
 * use. A std::exception thrown during a check is logged and becomes NotChecked, so one failing
 * element does not stop the caller.
 */
#include "calibration/saved_check.h"

#include "app/text_format.h"
#include "app/text_util.h"
#include "calibration/calibrate_log.h"
#include "vision/vision.h"

namespace sarvik::calibration {

namespace {
constexpr double CHECK_CONFIDENCE = 0.6;
}  // namespace

// The order decides when a name holds several of the words: "training" wins over "count".
// "army_count_roi" is read as a ratio, "trophy_roi" as a number, and an empty kind means the
// region is not read.
std::string region_reading_kind(const std::string& name) {
  if (name.find("shield") != std::string::npos) return "";
  if (name.find("training") != std::string::npos) return "text";
  if (name.find("count") != std::string::npos) return "ratio";
  return "number";
}

std::string check_mark(const SavedCheck& c) {
  switch (c.outcome) {
    case SavedCheck::Outcome::Found: return "✓ topildi";
    case SavedCheck::Outcome::NotFound: return "✗ TOPILMADI (qayta belgilang?)";
    case SavedCheck::Outcome::Read: return "✓ o'qildi: " + c.reading;
    case SavedCheck::Outcome::Unread: return "✗ RAQAM O'QILMADI (qayta belgilang?)";
    case SavedCheck::Outcome::NotChecked: break;
  }
  return "(tekshirilmadi)";
}

SavedElementCheck::SavedElementCheck(const Value& config, std::string templates_dir)
    : config_(config), templates_dir_(std::move(templates_dir)) {}

SavedElementCheck::~SavedElementCheck() = default;

vision::Vision& SavedElementCheck::vision() {
  // Called inside the try blocks of the checks, so a failing constructor ends as NotChecked;
  // vision_ then stays empty and the next check tries again.
  if (!vision_) vision_ = std::make_unique<vision::Vision>(config_, templates_dir_);
  return *vision_;
}

SavedCheck SavedElementCheck::check_template(const std::string& name, const cv::Mat& live) {
  SavedCheck out;
  if (live.empty()) return out;
  try {
    vision::Vision& v = vision();
    // The Vision object lives on between checks, so its cache is emptied before each match.
    v.clear_cache();
    v.set_screen_width(live.cols);
    const std::optional<vision::Match> m = v.template_match(live, name, CHECK_CONFIDENCE);
    out.outcome = m ? SavedCheck::Outcome::Found : SavedCheck::Outcome::NotFound;
    // A miss carries a score as well, the best one reached anywhere.
    out.score = m ? m->score : v.best_match_score(live, name);
  } catch (const std::exception& e) {
    calibrate_log.debug("Tekshiruv xatosi (%s): %s", name, e.what());
    out.outcome = SavedCheck::Outcome::NotChecked;
  }
  return out;
}

SavedCheck SavedElementCheck::check_region(const std::string& name, const vision::Region& region, const cv::Mat& live) {
  SavedCheck out;
  const std::string kind = region_reading_kind(name);
  if (live.empty() || kind.empty()) return out;
  try {
    vision::Vision& v = vision();
    if (kind == "number") {
      if (const auto n = v.ocr_number(live, region)) out.reading = std::to_string(*n);
    } else if (kind == "ratio") {
      if (const auto c = v.ocr_army_count(live, region)) out.reading = format("%d/%d", c->current, c->capacity);
    } else if (const auto text = v.ocr_raw_text(vision::Vision::crop_roi(live, region))) {
      out.reading = trim(*text);
    }
    // The text alone decides: a number 0 gives "0" and counts as read, while text of nothing but
    // blanks is trimmed to empty and counts as unread.
    out.outcome = out.reading.empty() ? SavedCheck::Outcome::Unread : SavedCheck::Outcome::Read;
  } catch (const std::exception& e) {
    calibrate_log.debug("Tekshiruv xatosi (%s): %s", name, e.what());
    out.outcome = SavedCheck::Outcome::NotChecked;
  }
  return out;
}

}  // namespace sarvik::calibration
