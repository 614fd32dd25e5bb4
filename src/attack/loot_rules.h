// Loot verdict on a scouted base, sanity caps of the loot readings and the next-base step.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/value.h"

namespace sarvik::attack {

enum class LootDecision { ATTACK, SKIP };

// "attack" / "skip": the words the log and the dead-base correction use.
std::string_view loot_decision_value(LootDecision decision);

inline constexpr int64_t LOOT_SANITY_DEFAULT_GOLD = 3000000;
inline constexpr int64_t LOOT_SANITY_DEFAULT_ELIXIR = 3000000;
inline constexpr int64_t LOOT_SANITY_DEFAULT_DARK = 50000;

// Minimum loot per resource; a key missing from the configured map is 0.
struct LootThreshold {
  int64_t gold = 0;
  int64_t elixir = 0;
  int64_t dark_elixir = 0;
};

using LootReading = std::optional<int64_t>;  // absent = not readable

// "or" or "and"; any other word (and an empty one) acts as "or", case is ignored.
std::string normalize_loot_match(std::string_view match);

LootDecision evaluate_loot_decision(LootReading gold, LootReading elixir, LootReading dark,
                                    const LootThreshold& threshold, bool dark_enabled = false,
                                    std::string_view match = "or");

// A reading outside [0, cap] is rejected as unread; an absent, zero or negative cap keeps it.
LootReading sanitize_loot_reading(LootReading value, std::optional<int64_t> max_reasonable);

enum class NextStep { NEXT, FINISH, HOME };
std::string_view next_step_word(NextStep step);  // "next" / "finish" / "home"
NextStep decide_next_or_finish(bool next_visible, bool battle_in_progress);

// One step of waiting out the white frame before the scout screen. `attempts_done` counts
// the waits already made; `retries` is attack_control.scout_wait_retries.
enum class ScoutFrameStep {
  USE,             // read loot from this frame
  WAIT,            // log the wait line (attempt attempts_done + 1), sleep 1.2 s, take a new frame
  USE_UNRELIABLE,  // still white after every retry: warn, then read it anyway
};
ScoutFrameStep decide_scout_frame(bool frame_is_transition, int attempts_done, int retries);

inline constexpr double SCOUT_WAIT_DELAY_S = 1.2;
// A shadow or a spark over a number or the next button spoils one frame, not the next ones: an
// unread loot value or a missing next button is looked for again on this many fresh frames.
inline constexpr int SCOUT_RELOOKS = 2;
inline constexpr double SCOUT_RELOOK_DELAY_S = 0.3;

struct LootSettings {
  LootThreshold threshold{200000, 200000, 1000};
  std::string loot_match = "or";  // lower-cased as configured; the log line shows this word
  bool dark_elixir_enabled = true;
  std::optional<int64_t> max_reasonable_gold = LOOT_SANITY_DEFAULT_GOLD;
  std::optional<int64_t> max_reasonable_elixir = LOOT_SANITY_DEFAULT_ELIXIR;
  std::optional<int64_t> max_reasonable_dark = LOOT_SANITY_DEFAULT_DARK;
  int scout_wait_retries = 4;
  double next_delay = 2.5;

  static LootSettings from_config(const Value& config);
};

// The pure core of judging one scouted base: sanity caps on the raw OCR readings, then the
// loot rule. `raw_dark` is ignored (and `dark` absent) when dark elixir is disabled.
struct LootEvaluation {
  LootReading gold, elixir, dark;
  bool gold_rejected = false, elixir_rejected = false, dark_rejected = false;  // log the impossible-value line
  bool unread_fallback = false;  // gold and elixir both unread: log the fallback warning
  LootDecision decision = LootDecision::ATTACK;
};
LootEvaluation evaluate_scouted_loot(LootReading raw_gold, LootReading raw_elixir, LootReading raw_dark,
                                     const LootSettings& settings);

// Reads a sanity cap: absent key -> fallback; null, zero, negative or not a number -> off.
std::optional<int64_t> read_loot_cap(const Value& config, std::string_view dotted, int64_t fallback);

}  // namespace sarvik::attack
