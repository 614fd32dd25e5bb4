// Calibrated screen regions (roi_config.yaml) and their scaling to the device's screen size.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "app/value.h"
#include "vision/region.h"

namespace sarvik::vision {

class Vision;

inline const std::string ROI_CONFIG_FILE = "roi_config.yaml";
// Suffix of the regions that say where a template can be on the screen.
inline const std::string SEARCH_ROI_SUFFIX = "_search_roi";

struct ScaleRatios {
  double ratio_w = 1.0;
  double ratio_h = 1.0;
  bool needs_scaling = false;
};

// Width and height ratios from a reference size to the current one; no scaling when the
// sizes match within `tol` or their shapes differ by more than `max_aspect_diff`.
ScaleRatios resolution_scale_ratios(double ref_w, double ref_h, double cur_w, double cur_h, double tol = 0.02,
                                    double max_aspect_diff = 0.15);
// The same over configuration values; anything not numeric means "no scaling".
ScaleRatios resolution_scale_ratios(const Value& ref_w, const Value& ref_h, const Value& cur_w, const Value& cur_h,
                                    double tol = 0.02, double max_aspect_diff = 0.15);

// A mapping with x, y, w, h, or a list of four numbers, scaled and rounded half to even;
// anything else comes back unchanged.
Value scale_roi_box(const Value& box, double ratio_w, double ratio_h);
Region scale_roi_box(const Region& box, double ratio_w, double ratio_h);

// Every region of the mapping scaled from its `screen_resolution` to (cur_w, cur_h); other
// keys copied. The flag says whether scaling was applied.
std::pair<Value, bool> scale_roi_config(const Value& roi_config, double cur_w, double cur_h, double tol = 0.02,
                                        double max_aspect_diff = 0.15);

// A region entry: a mapping whose x, y, w and h are all numbers.
bool is_roi_entry(const Value& v);
std::optional<Region> region_from_entry(const Value& v);
// A list of exactly four numbers.
std::optional<Region> region_from_list(const Value& v);

// The region file as a mapping (empty when missing, with a warning; empty file -> empty).
// Throws yaml::YamlError for a malformed file.
Value load_roi_config(const std::string& path = ROI_CONFIG_FILE);
// Written atomically, block style, key order kept.
void save_roi_config(const Value& roi_config, const std::string& path = ROI_CONFIG_FILE);

// The regions one bot reads, kept scaled to the connected device.
class ScreenRegions {
 public:
  // Reads `vision.scale_rois`, the `ocr_regions` fall-backs and the own-resource regions
  // of `attack_control`, and loads the region file.
  explicit ScreenRegions(const Value& config, std::string roi_path = ROI_CONFIG_FILE);
  // For callers that already hold the mapping.
  ScreenRegions(const Value& config, Value roi_config);

  const Value& roi_config() const { return roi_config_; }
  std::optional<Region> roi_from(const std::string& name, const Value* fallback_list = nullptr) const;

  // The `resolution` setting: absent for `auto` (ask the device), else WIDTHxHEIGHT. A value
  // of another form is reported once and treated as `auto`.
  std::optional<std::pair<int, int>> fixed_resolution() const;

  // After every connect: the device size (from AdbClient::wm_size or fixed_resolution()).
  // Logs the connect line with `log_connect`, retunes the vision's scale steps, scales the
  // regions or checks the match. Returns whether the size differs from the previous call.
  bool detect_and_apply_resolution(int width, int height, bool log_connect, const std::string& emulator_label,
                                   Vision* vision);
  bool apply_resolution_scaling(int width, int height);
  bool check_resolution_match(int width, int height);

  // Template search regions: the entries named `<template>_search_roi`, by template name.
  std::map<std::string, Region> template_search_regions() const;

  int screen_w() const { return screen_w_; }
  int screen_h() const { return screen_h_; }

  const std::optional<Region>& army_count_roi() const { return army_count_roi_; }
  const std::optional<Region>& spell_count_roi() const { return spell_count_roi_; }
  const std::optional<Region>& army_training_roi() const { return army_training_roi_; }
  const std::optional<Region>& own_gold_roi() const { return own_gold_roi_; }
  const std::optional<Region>& own_elixir_roi() const { return own_elixir_roi_; }
  const std::optional<Region>& own_dark_roi() const { return own_dark_roi_; }

 private:
  void derive_regions();

  Value roi_config_;
  bool scale_rois_ = true;
  Value resolution_setting_;
  Value army_fallback_, spell_fallback_, training_fallback_;
  std::optional<Region> army_count_roi_, spell_count_roi_, army_training_roi_;
  std::optional<Region> own_gold_roi_, own_elixir_roi_, own_dark_roi_;
  int screen_w_ = 0;
  int screen_h_ = 0;
};

}  // namespace sarvik::vision
