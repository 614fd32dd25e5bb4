/*
 * Recognises a building's type by comparing its icon with a folder of template images. The
 * constructor loads the templates once, grouped by the type in their file names, and
 * identify_with_score compares an icon with each of them. Both sides pass through norm_icon, which
 * gives them the same size and a single grey channel, so that their pixels can be correlated
 * directly. The best score decides, provided it reaches the threshold.
 */
#include "inventory/base_scan_types.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>

#include <opencv2/imgproc.hpp>

#include "app/app_paths.h"
#include "app/log.h"
#include "image_codec/image_codec.h"

namespace sarvik::inventory {

namespace {
const logging::Logger base_scan_types_log("base_scan_types");
}

std::string default_type_template_dir() {
  return (std::filesystem::path(program_data_dir()) / "templates" / "base_types").string();
}

// Lets several templates share a type: "cannon_2" gives "cannon", while "gold_mine" stays whole
// because its last part is not a number. Only the last number is cut, so "a_1_2" gives "a_1".
std::string type_key_from_stem(const std::string& stem) {
  const size_t us = stem.rfind('_');
  // A leading underscore would leave an empty key, and a trailing one an empty range, for which
  // all_of answers true; both stems are kept whole.
  if (us == std::string::npos || us == 0 || us + 1 >= stem.size()) return stem;
  const bool digits = std::all_of(stem.begin() + long(us) + 1, stem.end(), [](char c) { return c >= '0' && c <= '9'; });
  return digits ? stem.substr(0, us) : stem;
}

// Accepts 8-bit images with 1, 3 or 4 channels and returns an empty image for others. The result
// is always square, so the icon's proportions are not kept.
cv::Mat norm_icon(const cv::Mat& image) {
  if (image.empty() || image.depth() != CV_8U) return {};
  cv::Mat grey;
  switch (image.channels()) {
    case 1: grey = image; break;
    case 3: cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY); break;
    case 4: cv::cvtColor(image, grey, cv::COLOR_BGRA2GRAY); break;
    default: return {};
  }
  cv::Mat out;
  cv::resize(grey, out, cv::Size(ICON_NORM, ICON_NORM), 0, 0, cv::INTER_AREA);
  return out;
}

namespace {

// An icon as the correlation needs it: pixel values less their mean, and their spread.
struct Centred {
  cv::Mat values;  // CV_64F
  double norm = 0;
};

std::optional<Centred> centred(const cv::Mat& icon) {
  if (icon.empty() || icon.channels() != 1) return std::nullopt;
  Centred c;
  icon.convertTo(c.values, CV_64F);
  // Taking out the mean makes the score independent of overall brightness. Pixels 10 and 30 become
  // -10 and 10, with a norm of about 14.1.
  c.values -= cv::mean(c.values)[0];
  c.norm = std::sqrt(c.values.dot(c.values));
  return c;
}

double correlation(const Centred& a, const Centred& b) {
  // Mat::dot needs equal sizes, so unequal ones are answered with 0 beforehand.
  if (a.values.size() != b.values.size()) return 0.0;
  const double denom = a.norm * b.norm;
  // Flat images: OpenCV answers 1 for two identical flat ones and 0 otherwise; a flat icon is
  // never a building, so 0 either way.
  if (!(denom > 1e-12)) return 0.0;
  // Dividing by both norms also removes contrast: the score runs from -1 for an inverted image to
  // 1 for the same pattern.
  const double v = a.values.dot(b.values) / denom;
  return std::isfinite(v) ? v : 0.0;
}

}  // namespace

// TM_CCOEFF_NORMED of two images of the same size is the single correlation coefficient of
// their pixels; it is computed here directly, which for one value is far cheaper than
// OpenCV's transform-based matchTemplate.
double icon_match_score(const cv::Mat& icon_norm, const cv::Mat& template_norm) {
  // Images that cannot be compared score 0, the same as images without any correlation.
  if (icon_norm.empty() || template_norm.empty() || icon_norm.size() != template_norm.size() ||
      icon_norm.type() != template_norm.type())
    return 0.0;
  const auto a = centred(icon_norm), b = centred(template_norm);
  if (!a || !b) return 0.0;
  return correlation(*a, *b);
}

TypeMatch classify_icon(const cv::Mat& icon_norm, const TypeTemplates& templates, double threshold) {
  std::optional<std::string> best_type;
  double best = 0.0;
  bool any = false;
  // Centred once outside the loops, as it is the same for each template. If that fails, the
  // templates all score 0.
  const auto icon = centred(icon_norm);
  for (const auto& [type, list] : templates)
    for (const cv::Mat& t : list) {
      const auto tc = icon && t.type() == icon_norm.type() ? centred(t) : std::nullopt;
      const double s = tc ? correlation(*icon, *tc) : 0.0;
      // The any flag lets the first template count even with a negative score. Ties keep the
      // earlier template, so the order of loading matters.
      if (!any || s > best) {
        best = s;
        best_type = type;
        any = true;
      }
    }
  if (!any) return {};
  // The score is returned even without a type, so a caller can see how near the match was: 0.6
  // against a threshold of 0.7 gives no type and 0.6. A score equal to the threshold is accepted.
  if (best < threshold) return {std::nullopt, best};
  return {best_type, best};
}

// A missing folder or a std::exception while loading is only logged, so construction still
// succeeds. Templates loaded before an exception stay in use.
TypeIdentifier::TypeIdentifier(std::optional<std::string> template_dir, double threshold)
    : template_dir_(template_dir ? *template_dir : default_type_template_dir()), threshold_(threshold) {
  namespace fs = std::filesystem;
  try {
    std::error_code ec;
    if (!fs::is_directory(template_dir_, ec)) {
      base_scan_types_log.debug("base_scan_types: template papka yo'q (%s) — NO-OP", template_dir_);
      return;
    }
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(template_dir_, ec))
      if (entry.path().extension() == ".png") files.push_back(entry.path());
    // Directory order is unspecified; sorting by name keeps the order of types, and so the winner
    // of a tie, the same on each run.
    std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
      return a.filename().string() < b.filename().string();
    });
    for (const fs::path& f : files) {
      const cv::Mat n = norm_icon(sarvik::image_codec::read_file(f.string()));
      // Images that norm_icon cannot use are skipped before their type is entered, so no type has
      // an empty list.
      if (n.empty()) continue;
      const std::string type = type_key_from_stem(f.stem().string());
      auto it = std::find_if(templates_.begin(), templates_.end(), [&](const auto& e) { return e.first == type; });
      if (it == templates_.end()) {
        templates_.emplace_back(type, std::vector<cv::Mat>{});
        it = templates_.end() - 1;
      }
      it->second.push_back(n);
      ++template_count_;
    }
    base_scan_types_log.debug("base_scan_types: %d tur, %d template yuklandi", templates_.size(), template_count_);
  } catch (const std::exception& e) {
    base_scan_types_log.debug("base_scan_types: template o'qib bo'lmadi (%s): %s", template_dir_, e.what());
  }
}

TypeMatch TypeIdentifier::identify_with_score(const cv::Mat& icon_bgr) const {
  const cv::Mat n = norm_icon(icon_bgr);
  if (n.empty()) return {};
  // With no templates loaded, classify_icon returns a default TypeMatch, the same answer as for an
  // unusable icon above.
  return classify_icon(n, templates_, threshold_);
}

}  // namespace sarvik::inventory
