// Rotation between army compositions: candidates, when to rotate, which preset comes next.
#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "army/army_comps.h"

namespace sarvik::army {

// The rotation generator: std::mt19937_64 (its output sequence is fixed by the standard) with
// our own bounded draw, so a seed picks the same presets on every platform and library.
class RotationRng {
 public:
  explicit RotationRng(std::optional<uint64_t> seed = std::nullopt);
  // Uniform in [0, n); n must be above 0.
  uint64_t below(uint64_t n);

 private:
  std::mt19937_64 engine_;
};

// Seed from the configuration: a whole number as it is, a text through FNV-1a; absent or
// anything else -> absent (seed from entropy).
std::optional<uint64_t> rotation_seed(const Value& seed);

// With names: those of them in the table, normalised, in order, without repeats. Without
// names: nothing when the level is unknown (the deploy-bar split would break), else
// comps_for_th of the level.
std::vector<std::string> rotation_candidates(const std::vector<std::string>& names, std::optional<int64_t> th_level,
                                             const CompTable* comps = nullptr, bool bot_suitable_only = true);

// every <= 0 never rotates.
bool should_rotate_comp(int64_t attacks_since_rotation, int64_t every);

// The next key, never the current one; absent when there is nothing to change to.
// `rng` may be null: random mode then falls back to round robin.
std::optional<std::string> select_next_comp(const std::vector<std::string>& candidates,
                                            std::optional<std::string_view> current = std::nullopt,
                                            std::string_view mode = "round_robin", RotationRng* rng = nullptr);

// One attack press with rotation on: count it, and when due pick the next preset. The
// handler resets the counter to 0 once the chosen preset has been applied.
struct RotationStep {
  int64_t attacks = 0;         // the counter after this press
  bool due = false;            // should_rotate_comp held
  bool no_candidates = false;  // due, but nothing to rotate through: warn once
  std::optional<std::string> next;
};
RotationStep rotation_step(int64_t attacks_since_rotation, int64_t every, const std::vector<std::string>& candidates,
                           std::optional<std::string_view> current, std::string_view mode, RotationRng* rng);

}  // namespace sarvik::army
