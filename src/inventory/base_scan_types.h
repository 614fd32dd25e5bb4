// A building's type from its tray icon: the icon, greyed and resized to 96 x 96, against type
// templates cut from the game (several per type, as a building changes its look with its
// level). Without templates the identifier is unavailable and the type stays unknown.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

namespace sarvik::inventory {

constexpr int ICON_NORM = 96;
constexpr double DEFAULT_MATCH_THRESHOLD = 0.78;

// templates/base_types beside the program.
std::string default_type_template_dir();

// "devor_2" and "devor" both name the type "devor".
std::string type_key_from_stem(const std::string& stem);

// Grey, 96 x 96, area averaging; empty for an empty or malformed image.
cv::Mat norm_icon(const cv::Mat& image);
// TM_CCOEFF_NORMED of two normalised icons of the same size; 0.0 for anything else.
double icon_match_score(const cv::Mat& icon_norm, const cv::Mat& template_norm);

// Templates per type, in load order.
using TypeTemplates = std::vector<std::pair<std::string, std::vector<cv::Mat>>>;

struct TypeMatch {
  std::optional<std::string> type;  // absent below the threshold
  double score = 0.0;
};
TypeMatch classify_icon(const cv::Mat& icon_norm, const TypeTemplates& templates,
                        double threshold = DEFAULT_MATCH_THRESHOLD);

class TypeIdentifier {
 public:
  // Every *.png of the folder in file-name order; none given: the default folder. Never throws.
  explicit TypeIdentifier(std::optional<std::string> template_dir = std::nullopt,
                          double threshold = DEFAULT_MATCH_THRESHOLD);

  bool available() const { return template_count_ > 0; }
  const std::string& template_dir() const { return template_dir_; }
  double threshold() const { return threshold_; }
  const TypeTemplates& templates() const { return templates_; }

  std::optional<std::string> identify(const cv::Mat& icon_bgr) const { return identify_with_score(icon_bgr).type; }
  TypeMatch identify_with_score(const cv::Mat& icon_bgr) const;

 private:
  std::string template_dir_;
  double threshold_;
  TypeTemplates templates_;
  int template_count_ = 0;
};

}  // namespace sarvik::inventory
