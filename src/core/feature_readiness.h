// Which features will work with the calibrated templates and regions and the settings.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "app/value.h"

namespace sarvik {

// What a build can carry out, one key per feature unit. The composition root declares the keys
// of the units it wires in; a feature whose unit is not there is reported as not available in
// this build, whatever its calibration and settings. Features of the core itself have no key.
namespace capability {
inline constexpr const char* SEARCH = "search";                    // loot, navigation, dead base, trophies
inline constexpr const char* ARMY = "army";                        // readiness gate and compositions
inline constexpr const char* ARMY_TRAIN = "army_train";
inline constexpr const char* STORAGE = "storage";                  // own resources, storage full
inline constexpr const char* DEPLOY = "deploy";                    // deploy bar, points, heroes
inline constexpr const char* BATTLE_END = "battle_end";
inline constexpr const char* COLLECT = "collect";
inline constexpr const char* COLLECTOR_ESTIMATE = "collector_estimate";
inline constexpr const char* LAB_RESEARCH = "lab_research";
inline constexpr const char* DONATION = "donation";
inline constexpr const char* ZOOM = "zoom";
inline constexpr const char* ACCOUNT_ROTATION = "account_rotation";
inline constexpr const char* VILLAGE_UPGRADE = "village_upgrade";
inline constexpr const char* NEW_BUILDING = "new_building";
inline constexpr const char* TELEGRAM_NOTIFY = "telegram_notify";    // Telegram messages
inline constexpr const char* TELEGRAM_CONTROL = "telegram_control";  // Telegram commands
}  // namespace capability

struct FeatureRequirement {
  enum class Kind { AnyRegion, AllTemplates, AnyTemplate, Ocr, None };
  std::string name;
  Kind kind = Kind::None;
  std::vector<std::string> names;  // regions or templates, per kind
  std::string gate;                // configuration key that must be true; empty: no gate
  bool optional = false;
  std::string screen;              // the game screen to open for calibration
  std::string capability;          // the unit that carries the feature out; empty: the core
};

const std::vector<FeatureRequirement>& FEATURE_REQUIREMENTS();

struct FeatureReadiness {
  std::string name;
  std::string status;  // "ready", "not_calibrated", "disabled" or "unavailable" (not in this build)
  bool ready = false;
  std::string message;
  std::vector<std::string> missing;  // raw template and region names, for diagnostics only
  bool ocr = false;
};

// `capabilities`: the units this build carries (see `capability`); a feature whose unit is not
// among them is "unavailable" before its gate and calibration are looked at.
std::vector<FeatureReadiness> feature_readiness(const std::set<std::string>& available_templates,
                                                const std::set<std::string>& available_rois,
                                                const Value& config, const std::set<std::string>& capabilities);

// Every key the table names: judges the table alone, as if every unit were built.
const std::set<std::string>& all_feature_capabilities();

std::string feature_status_message(const std::string& name, const std::string& status,
                                   const std::string& screen, bool optional = false, bool ocr = false);

struct ReadinessCounts {
  int ready = 0;
  int not_calibrated = 0;
  int disabled = 0;
  int unavailable = 0;
  int total = 0;
};
ReadinessCounts count_readiness(const std::vector<FeatureReadiness>& features);

// Template names as the store sees them: `.png` files of the folder without extension,
// variants included; empty when the folder is missing.
std::set<std::string> list_template_names(const std::string& templates_dir);

// Region names: the top-level keys of a region mapping.
std::set<std::string> region_names(const Value& roi_config);

}  // namespace sarvik
