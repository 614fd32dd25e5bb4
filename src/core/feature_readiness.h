// Which features will work with the calibrated templates and regions and the settings.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "app/value.h"

namespace sarvik {

struct FeatureRequirement {
  enum class Kind { AnyRegion, AllTemplates, AnyTemplate, Ocr, None };
  std::string name;
  Kind kind = Kind::None;
  std::vector<std::string> names;  // regions or templates, per kind
  std::string gate;                // configuration key that must be true; empty: no gate
  bool optional = false;
  std::string screen;              // the game screen to open for calibration
};

const std::vector<FeatureRequirement>& FEATURE_REQUIREMENTS();

struct FeatureReadiness {
  std::string name;
  std::string status;  // "ready", "not_calibrated" or "disabled"
  bool ready = false;
  std::string message;
  std::vector<std::string> missing;  // raw template and region names, for diagnostics only
  bool ocr = false;
};

std::vector<FeatureReadiness> feature_readiness(const std::set<std::string>& available_templates,
                                                const std::set<std::string>& available_rois,
                                                const Value& config);

std::string feature_status_message(const std::string& name, const std::string& status,
                                   const std::string& screen, bool optional = false, bool ocr = false);

struct ReadinessCounts {
  int ready = 0;
  int not_calibrated = 0;
  int disabled = 0;
  int total = 0;
};
ReadinessCounts count_readiness(const std::vector<FeatureReadiness>& features);

// Template names as the store sees them: `.png` files of the folder without extension,
// variants included; empty when the folder is missing.
std::set<std::string> list_template_names(const std::string& templates_dir);

// Region names: the top-level keys of a region mapping.
std::set<std::string> region_names(const Value& roi_config);

}  // namespace sarvik
