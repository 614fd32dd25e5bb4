// The number readers of Vision: preparations, Tesseract modes and the votes.
#include <algorithm>

#include <opencv2/imgproc.hpp>

#include "image_codec/image_codec.h"
#include "vision/frame_util.h"
#include "vision/ocr_check.h"
#include "vision/ocr_engine.h"
#include "vision/ocr_prepare.h"
#include "vision/vision.h"
#include "vision/vision_log.h"

namespace sarvik::vision {

namespace {


std::vector<int> unique_modes(const std::vector<int>& modes) {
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

// The preparations in the order they are read. The first two fail in unrelated ways (a local
// step from the outline; one cut for the whole crop), so their agreement usually settles a
// reading after two engine calls; the others are asked only when those two disagree.
const std::vector<TextPreparation> READ_ORDER{TextPreparation::Levelled, TextPreparation::GroundToTop,
                                              TextPreparation::LocalContrast, TextPreparation::WhiteMask,
                                              TextPreparation::FixedGrey};

const char* preparation_name(TextPreparation p) {
  switch (p) {
    case TextPreparation::Levelled: return "levelled";
    case TextPreparation::GroundToTop: return "cut";
    case TextPreparation::LocalContrast: return "local";
    case TextPreparation::FixedGrey: return "fixed";
    case TextPreparation::WhiteMask: return "white";
  }
  return "?";
}

std::string vote_text(const std::optional<int64_t>& v) { return v ? std::to_string(*v) : "-"; }
std::string vote_text(const std::optional<ArmyCount>& v) {
  return v ? std::to_string(v->current) + "/" + std::to_string(v->capacity) : "-";
}

struct ConsensusRead {
  bool engine_missing = false;
  bool uncovered = false;  // an agreement was refused: another preparation saw more characters
  bool shaded = false;     // an agreement was refused: a hard-edged shade lies over a character
  std::string votes;  // "levelled=12500 otsu=- ..." for the log
};

// Reads the crop through the preparations until two of them agree: each preparation gives at
// most one reading, the first of its page modes whose text fits the glyphs it shows.
template <class T, class Check>
std::optional<T> read_by_consensus(OcrEngine& engine, const cv::Mat& crop, const PreparationParams& params,
                                   const std::vector<int>& modes, const std::string& whitelist, Check check,
                                   ConsensusRead& info) {
  // Every preparation's glyphs first (cheap): the agreement of two must cover what any of
  // them saw, whether or not its own reading was needed.
  std::vector<cv::Mat> masks;
  std::vector<GlyphLayout> layouts;
  for (TextPreparation p : READ_ORDER) {
    masks.push_back(text_mask(crop, p, params));
    layouts.push_back(glyph_layout(masks.back()));
  }
  const std::vector<cv::Rect> outlines = outline_boxes(crop);
  std::vector<std::optional<T>> votes;
  // The agreed value, provided the glyphs behind it cover what every preparation saw.
  auto settled = [&]() -> std::optional<T> {
    const std::optional<T> v = agreed_value(votes);
    if (!v) return std::nullopt;
    std::vector<GlyphLayout> agreeing, others;
    for (size_t k = 0; k < layouts.size(); ++k) {
      const bool agrees = k < votes.size() && votes[k] && *votes[k] == *v;
      if (agrees) {
        agreeing.push_back(layouts[k]);
      } else if (layouts[k].usable) {
        others.push_back(layouts[k]);
      }
    }
    if (!agreement_covers(agreeing, others) || !outlines_covered(agreeing, outlines)) {
      info.uncovered = true;
      return std::nullopt;
    }
    // A character cut by a hard shade can read as another one in every preparation alike.
    if (glyph_partly_shaded(crop, agreeing.front())) {
      info.shaded = true;
      return std::nullopt;
    }
    return v;
  };
  for (size_t i = 0; i < READ_ORDER.size(); ++i) {
    const cv::Mat& mask = masks[i];
    const GlyphLayout& layout = layouts[i];
    std::optional<T> vote;
    if (layout.usable) {
      const cv::Mat image = engine_image(mask, layout);
      // A lone character is read as one (line mode returns nothing for it), in block mode as
      // a second try, and a lone zero by its shape when the engine still sees nothing.
      const bool lone = layout.count() == 1;
      std::vector<int> tried = lone ? std::vector<int>{10, 6} : modes;
      for (int mode : unique_modes(tried)) {
        const auto text = engine.read(image, mode, whitelist);
        if (!text) {
          info.engine_missing = true;
          return std::nullopt;
        }
        vote = check(*text, layout);
        if (vote) break;
      }
      if (!vote && lone && glyph_is_zero(mask, layout.glyphs[0])) vote = check("0", layout);
    }
    votes.push_back(vote);
    info.votes += std::string(info.votes.empty() ? "" : " ") + preparation_name(READ_ORDER[i]) + "=" + vote_text(vote);
    // Two agreeing of the first two, or two of three against one, settle it; otherwise ask
    // the remaining preparations and take the clear majority, if any.
    if (votes.size() >= 2 && votes.size() <= 3) {
      if (const auto v = settled()) return v;
    }
  }
  return settled();
}

const char* const TESSERACT_MISSING = "Tesseract topilmadi — o'rnatilganligini tekshiring (README ga qarang)";

}  // namespace

std::vector<cv::Mat> Vision::_ocr_preprocess_variants(const cv::Mat& crop, int ocr_threshold) {
  std::vector<cv::Mat> out;
  const cv::Mat bgr = to_bgr8(crop);
  if (bgr.empty()) return out;
  PreparationParams params;
  params.fixed_grey = ocr_threshold;
  for (TextPreparation p : READ_ORDER) {
    const cv::Mat mask = text_mask(bgr, p, params);
    const cv::Mat image = engine_image(mask, glyph_layout(mask));
    if (!image.empty()) out.push_back(image);
  }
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
  return ocr_number(screen, roi, NumberShape{}, debug_save);
}

std::optional<int64_t> Vision::ocr_number(const cv::Mat& screen, const Region& roi, const NumberShape& shape,
                                          const std::string& debug_save) {
  if (!ocr_->has_data()) {
    vision_log.error("OCR dvigateli (Tesseract) o'rnatilmagan — OCR imkonsiz");
    return std::nullopt;
  }
  const cv::Mat crop = region_crop(screen, roi);
  if (crop.empty()) return std::nullopt;
  if (!debug_save.empty()) {
    try {
      const std::vector<cv::Mat> prepared = _ocr_preprocess_variants(crop, ocr_threshold_);
      if (!prepared.empty() && sarvik::image_codec::write_file(debug_save, prepared[0])) vision_log.debug("OCR debug rasm saqlandi: %s", debug_save);
    } catch (const cv::Exception&) {
      // A diagnostic picture that cannot be written changes nothing in the reading.
    }
  }
  return read_number(crop, roi, shape, PreparationParams{ocr_threshold_, 175});
}

std::optional<int64_t> Vision::ocr_number_white(const cv::Mat& screen, const Region& roi, int white_thr) {
  return ocr_number_white(screen, roi, NumberShape{}, white_thr);
}

std::optional<int64_t> Vision::ocr_number_white(const cv::Mat& screen, const Region& roi, const NumberShape& shape,
                                                int white_thr) {
  if (!ocr_->has_data()) return std::nullopt;
  const cv::Mat crop = region_crop(screen, roi);
  if (crop.empty()) return std::nullopt;
  return read_number(crop, roi, shape, PreparationParams{ocr_threshold_, white_thr});
}

std::optional<int64_t> Vision::read_number(const cv::Mat& crop, const Region& roi, const NumberShape& shape,
                                           const PreparationParams& params) {
  ConsensusRead info;
  const auto value = read_by_consensus<int64_t>(
      *ocr_, crop, params, ocr_number_modes(), OCR_WHITELIST,
      [&shape](std::string_view text, const GlyphLayout& layout) { return checked_number(text, layout, shape); }, info);
  if (info.engine_missing) {
    vision_log.error(TESSERACT_MISSING);
    return std::nullopt;
  }
  const std::string roi_text = to_string(roi);
  if (value) {
    vision_log.debug("OCR o'qildi (konsensus): %d (ROI=%s; %s)", *value, roi_text, info.votes);
  } else {
    vision_log.debug("OCR raqam o'qib bo'lmadi (ROI=%s; %s%s%s)", roi_text, info.votes,
                     info.uncovered ? "; boshqa tayyorlovda ko'proq belgi ko'rindi" : "",
                     info.shaded ? "; belgi qisman soyada" : "");
  }
  return value;
}

std::vector<int> Vision::ocr_number_modes() const { return unique_modes({tesseract_psm_, 7, 8}); }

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
        vision_log.debug("Raqam-template bilan X/Y o'qish xatosi: %s", e.what());
      }
    }
  }
  if (army_reader_) {
    try {
      if (army_reader_->ratio_available()) {
        if (auto r = army_reader_->read_ratio(crop)) {
          vision_log.debug("Qo'shin sanog'i (raqam-template): %s/%s ishonch=%.3f", r->current, r->capacity, r->confidence);
          return ArmyCount{r->current, r->capacity};
        }
      }
    } catch (const std::exception& e) {
      vision_log.debug("Raqam-template bilan X/Y o'qish xatosi: %s", e.what());
    }
  }

  if (!ocr_->has_data()) return std::nullopt;
  ConsensusRead info;
  const auto best = read_by_consensus<ArmyCount>(
      *ocr_, crop, PreparationParams{ocr_threshold_, 175}, unique_modes({tesseract_psm_, 7, 6}), ARMY_WHITELIST,
      [](std::string_view text, const GlyphLayout& layout) { return checked_army_count(text, layout); }, info);
  if (info.engine_missing) {
    vision_log.error("Tesseract topilmadi — qo'shin sanog'i o'qilmadi");
    return std::nullopt;
  }
  if (!best) {
    vision_log.debug("Qo'shin sanog'i o'qilmadi (ROI=%s; %s)", roi_text, info.votes);
    return std::nullopt;
  }
  vision_log.debug("Qo'shin sanog'i o'qildi: %s/%s (ROI=%s)", best->current, best->capacity, roi_text);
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
    vision_log.debug("ocr_raw_text xatosi: %s", e.what());
  }
  return std::nullopt;
}

}  // namespace sarvik::vision
