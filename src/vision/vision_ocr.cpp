// The number readers of Vision: preparations, Tesseract modes and the votes.
#include <algorithm>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "app/log.h"
#include "vision/frame_util.h"
#include "vision/ocr_engine.h"
#include "vision/vision.h"

namespace sarvik::vision {

namespace {

const logging::Logger log("vision");

// The preparations enlarge the crop (x4, x3) so thin strokes survive the threshold; the
// engine's line model then reads the leading digit of such tall lines badly (5 -> 9, 8 -> 3),
// so it is handed the prepared image at half that size.
constexpr double kEnlargedInputScale = 0.5;

std::vector<int> unique_modes(std::initializer_list<int> modes) {
  std::vector<int> out;
  for (int m : modes) {
    if (std::find(out.begin(), out.end(), m) == out.end()) out.push_back(m);
  }
  return out;
}

// The crop of a region from a screenshot of any supported format; empty when nothing is left.
cv::Mat region_crop(const cv::Mat& screen, const Region& roi) {
  const cv::Mat bgr = to_bgr8(screen);
  if (bgr.empty()) return cv::Mat();
  const cv::Rect r = clip_region(bgr.size(), roi);
  if (r.empty()) return cv::Mat();
  return bgr(r);
}

cv::Mat white_mask(const cv::Mat& crop, int white_thr, double enlarge) {
  cv::Mat mask, big, thick, out;
  const double lo = std::clamp(white_thr + 1, 0, 256);
  cv::inRange(crop, cv::Scalar(lo, lo, lo), cv::Scalar(255, 255, 255), mask);
  cv::resize(mask, big, cv::Size(), enlarge, enlarge, cv::INTER_NEAREST);
  cv::dilate(big, thick, cv::Mat::ones(2, 2, CV_8U));
  cv::bitwise_not(thick, out);
  return out;
}

const char* const TESSERACT_MISSING = "Tesseract topilmadi — o'rnatilganligini tekshiring (README ga qarang)";

}  // namespace

std::vector<cv::Mat> Vision::_ocr_preprocess_variants(const cv::Mat& crop, int ocr_threshold) {
  std::vector<cv::Mat> out;
  const cv::Mat bgr = to_bgr8(crop);
  if (bgr.empty()) return out;
  cv::Mat grey, binary, inverted, big;
  cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
  cv::threshold(grey, binary, ocr_threshold, 255, cv::THRESH_BINARY);
  cv::bitwise_not(binary, inverted);
  cv::resize(inverted, big, cv::Size(), 4, 4, cv::INTER_CUBIC);
  out.push_back(big);
  out.push_back(white_mask(bgr, 175, 4));
  return out;
}

std::vector<int> Vision::ocr_modes() const { return unique_modes({tesseract_psm_, 7, 6, 8}); }

bool Vision::ocr_available() { return ocr_->available(); }

void Vision::set_army_reader_factory(std::function<std::unique_ptr<ArmyRatioReader>()> factory) {
  army_reader_factory_ = std::move(factory);
  army_reader_.reset();
  army_reader_made_ = false;
}

std::optional<int64_t> Vision::ocr_number(const cv::Mat& screen, const Region& roi, const std::string& debug_save) {
  if (!ocr_->has_data()) {
    log.error("OCR dvigateli (Tesseract) o'rnatilmagan — OCR imkonsiz");
    return std::nullopt;
  }
  const cv::Mat crop = region_crop(screen, roi);
  if (crop.empty()) return std::nullopt;
  const std::vector<cv::Mat> preparations = _ocr_preprocess_variants(crop, ocr_threshold_);
  if (!debug_save.empty()) {
    try {
      if (cv::imwrite(debug_save, preparations[0])) log.debug("OCR debug rasm saqlandi: %s", debug_save);
    } catch (const cv::Exception&) {
      // A diagnostic picture that cannot be written changes nothing in the reading.
    }
  }
  const std::string roi_text = to_string(roi);
  std::vector<std::optional<int64_t>> candidates;
  for (const cv::Mat& prepared : preparations) {
    for (int mode : ocr_modes()) {
      const auto text = ocr_->read(prepared, mode, OCR_WHITELIST, kEnlargedInputScale);
      if (!text) {
        log.error(TESSERACT_MISSING);
        return std::nullopt;
      }
      candidates.push_back(parse_loot_number(*text));
    }
    const auto winner = pick_loot_value(candidates);
    if (winner && std::count(candidates.begin(), candidates.end(), winner) >= 2) {
      log.debug("OCR o'qildi (konsensus): %d (ROI=%s)", *winner, roi_text);
      return winner;
    }
  }
  const auto winner = pick_loot_value(candidates);
  if (winner) {
    log.debug("OCR o'qildi: %d (ROI=%s)", *winner, roi_text);
  } else {
    log.debug("OCR raqam o'qib bo'lmadi (ROI=%s)", roi_text);
  }
  return winner;
}

std::optional<int64_t> Vision::ocr_number_white(const cv::Mat& screen, const Region& roi, int white_thr) {
  if (!ocr_->has_data()) return std::nullopt;
  const cv::Mat crop = region_crop(screen, roi);
  if (crop.empty()) return std::nullopt;
  const cv::Mat prepared = white_mask(crop, white_thr, 3);
  std::vector<std::optional<int64_t>> candidates;
  for (int mode : {7, 6, 8}) {
    const auto text = ocr_->read(prepared, mode, OCR_WHITELIST, kEnlargedInputScale);
    if (!text) {
      log.error("Tesseract topilmadi");
      return std::nullopt;
    }
    candidates.push_back(parse_loot_number(*text));
  }
  return pick_loot_value(candidates);
}

std::optional<ArmyCount> Vision::ocr_army_count(const cv::Mat& screen, const Region& roi) {
  const cv::Mat crop = region_crop(screen, roi);
  if (crop.empty()) return std::nullopt;
  const std::string roi_text = to_string(roi);

  // The game-font reader first: Tesseract reads the army font badly.
  if (!army_reader_made_) {
    army_reader_made_ = true;
    if (army_reader_factory_) {
      try {
        army_reader_ = army_reader_factory_();
      } catch (const std::exception& e) {
        log.debug("Raqam-template bilan X/Y o'qish xatosi: %s", e.what());
      }
    }
  }
  if (army_reader_) {
    try {
      if (army_reader_->ratio_available()) {
        if (auto r = army_reader_->read_ratio(crop)) {
          log.debug("Qo'shin sanog'i (raqam-template): %s/%s ishonch=%.3f", r->current, r->capacity, r->confidence);
          return ArmyCount{r->current, r->capacity};
        }
      }
    } catch (const std::exception& e) {
      log.debug("Raqam-template bilan X/Y o'qish xatosi: %s", e.what());
    }
  }

  if (!ocr_->has_data()) return std::nullopt;
  std::vector<ArmyCount> readings;
  for (const cv::Mat& prepared : _ocr_preprocess_variants(crop, ocr_threshold_)) {
    for (int mode : unique_modes({tesseract_psm_, 7, 6})) {
      const auto text = ocr_->read(prepared, mode, ARMY_WHITELIST, kEnlargedInputScale);
      if (!text) {
        log.error("Tesseract topilmadi — qo'shin sanog'i o'qilmadi");
        return std::nullopt;
      }
      if (auto pair = parse_army_count(*text)) readings.push_back(*pair);
    }
  }
  const auto best = pick_army_count(readings);
  if (!best) {
    log.debug("Qo'shin sanog'i o'qilmadi (ROI=%s)", roi_text);
    return std::nullopt;
  }
  log.debug("Qo'shin sanog'i o'qildi: %s/%s (ROI=%s)", best->current, best->capacity, roi_text);
  return best;
}

std::optional<std::string> Vision::ocr_raw_text(const cv::Mat& image, const std::string& whitelist) {
  if (!ocr_->has_data()) return std::nullopt;
  try {
    if (image.empty()) return std::nullopt;
    const cv::Mat as_is = image.depth() == CV_8U && image.channels() != 2 ? image : to_bgr8(image);
    if (as_is.empty()) return std::nullopt;
    for (int mode : {7, 6, 8}) {
      const auto text = ocr_->read(as_is, mode, whitelist.empty() ? TEXT_WHITELIST : whitelist);
      if (!text) return std::nullopt;
      const size_t a = text->find_first_not_of(" \t\r\n\f\v");
      if (a == std::string::npos) continue;
      const size_t b = text->find_last_not_of(" \t\r\n\f\v");
      return text->substr(a, b - a + 1);
    }
  } catch (const std::exception& e) {
    log.debug("ocr_raw_text xatosi: %s", e.what());
  }
  return std::nullopt;
}

}  // namespace sarvik::vision
