// Configuration of the army gate, the composition and its rotation, and applying the
// chosen composition to the configuration at start-up.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core/types.hpp>

#include "app/value.h"
#include "army/army_comps.h"
#include "army/army_ready.h"

namespace sarvik::army {

struct ThLevel {
  std::optional<int64_t> level;
  std::string source;  // "config", "snapshot" or "noma'lum"
};
// A configured level (any true value that reads as a whole number) wins over the snapshot's.
ThLevel resolve_army_th_level(const Value& configured_th, std::optional<int64_t> snapshot_th);

struct ArmyCompSettings {
  bool enabled = false;
  std::string name;
  Value th_level;  // as configured (null: take it from the base snapshot)
  bool train_before_attack = false;
  bool scale_to_capacity = true;
  static ArmyCompSettings from_config(const Value& config);
};

struct RotationSettings {
  bool enabled = false;  // rotation.enabled and army_comp.enabled
  int64_t every = 1;
  std::string mode = "round_robin";
  std::optional<uint64_t> seed;
  std::vector<std::string> names;
  Value th_level;  // rotation.th_level, else army_comp.th_level
  bool scale = true;
  static RotationSettings from_config(const Value& config);
};

struct ArmyGateSettings {
  bool skip_army_check = true;
  double army_ready_ratio = 1.0;
  double spell_ready_ratio = 1.0;
  bool require_spells = false;
  int64_t army_ocr_fail_warn_after = 3;
  double army_check_interval = 60;
  // Fall-backs from ocr_regions.* when the region file has no entry.
  std::optional<cv::Rect> army_count_fallback;
  std::optional<cv::Rect> spell_count_fallback;
  std::optional<cv::Rect> army_training_fallback;
  static ArmyGateSettings from_config(const Value& config);
};

// The pure core of one army check: the verdict with the gate's ratios, then (only when OCR was
// attempted: a frame and at least one count region) the unreadable streak.
struct ArmyGateStep {
  ArmyVerdict verdict;
  int64_t streak = 0;           // new value of the unreadable streak
  bool streak_warning = false;  // the streak turned the verdict to not ready: log the warning
};
ArmyGateStep army_gate_step(std::optional<ArmyCount> troops, std::optional<ArmyCount> spells, bool training_active,
                            bool ocr_attempted, const ArmyGateSettings& settings, int64_t streak);

// [x, y, w, h] of four numbers, else absent.
std::optional<cv::Rect> rect_from_list(const Value* list);

// The army composition applied when the bot was built (absent when none), and the town-hall
// level the base snapshot gave for it (absent when unknown).
struct StartupArmy {
  std::optional<Composition> comp;
  std::optional<int64_t> snapshot_th;
};

struct AppliedComp {
  Value config;                      // merged configuration (unchanged when no composition)
  std::optional<Composition> comp;  // the active composition, with `key`
};
// Applies army_comp.name to the (defaults-completed) configuration, scaled to the camp of
// the resolved town-hall level, logging under "bot". `table` null loads the composition files.
AppliedComp apply_army_comp(const Value& config, std::optional<int64_t> snapshot_th = std::nullopt,
                            const CompTable* table = nullptr);

}  // namespace sarvik::army
