// Reading the deploy bar from pixels: card slots from the dashed frames of empty slots,
// used-up cards by saturation, the heuristic kind split and the card-row geometry.
#pragma once

#include <opencv2/core.hpp>

#include <optional>
#include <string>
#include <vector>

namespace sarvik::attack {

inline constexpr double DASHED_FILL_MIN = 0.2;
inline constexpr double DASHED_FILL_MAX = 0.6;
inline constexpr int DASHED_MIN_RUNS = 3;
inline constexpr int HERO_SLOT_TOL_PX = 55;
inline constexpr int TROOP_COUNT_SANE_MIN = 1;
inline constexpr int TROOP_COUNT_SANE_MAX = 320;

struct RectOffset {
  int dx, dy, w, h;
};
inline constexpr RectOffset TROOP_BADGE_ROI_OFFSET{-45, -70, 120, 40};

// Hero card templates in matching order.
inline const std::vector<std::string> HERO_CARD_TEMPLATES = {
    "hero_barbarian_king", "hero_archer_queen", "hero_grand_warden", "hero_royal_champion"};

enum class CardKind { Troop, Siege, Hero, Spell };
const char* card_kind_name(CardKind kind);  // "troop", "siege", "hero", "spell"

// A grey (used-up) card or a transparent empty slot; unknown images count as not empty.
bool slot_is_empty(const cv::Mat& crop, int sat_diff = 25, double min_saturated_ratio = 0.12);

struct WhiteProfile {
  std::vector<int> counts;  // white pixels per column
  int band_height = 0;
};
std::optional<WhiteProfile> deploy_bar_white_profile(const cv::Mat& band, int bright_min = 150,
                                                     int max_chroma = 60);
// Separate vertical white runs per column (a dashed edge gives many, a bright spot few).
std::optional<std::vector<int>> deploy_bar_dash_runs(const cv::Mat& band, int bright_min = 150,
                                                     int max_chroma = 60);

std::vector<int> _column_clusters(std::vector<int> cols, int max_gap = 4);

std::vector<int> find_dashed_slot_columns(const std::vector<int>& counts, int band_height,
                                          double fill_min = DASHED_FILL_MIN,
                                          double fill_max = DASHED_FILL_MAX,
                                          const std::vector<int>* runs = nullptr,
                                          int min_runs = DASHED_MIN_RUNS);

struct GridPitch {
  std::optional<int> pitch;
  std::vector<int> grid_columns;
};
GridPitch _vote_grid_pitch(std::vector<int> cols, int min_pitch = 40, int max_pitch = 400, int tol = 4);

// Card centres left of the first dashed frame, ascending; nullopt when no frame grid is seen.
std::optional<std::vector<int>> deploy_bar_card_slots(const std::vector<int>& counts, int band_height,
                                                      int bar_left = 0, int min_pitch = 40,
                                                      int max_slots = 12,
                                                      const std::vector<int>* runs = nullptr);

// Card row y: whole part of 0.9 x screen height.
int card_row_y(int screen_h);

// The oversampling fallback grid of slot x centres for a screen width.
struct SlotGrid {
  std::vector<int> xs;
  int step = 1;
};
SlotGrid dense_slot_grid(int screen_w);

// Band of rows around the card row used for the dashed-frame search.
cv::Rect dashed_band_rect(int frame_w, int frame_h, int slot_y);
// Runs the dashed-frame detection on a whole frame; nullopt when nothing reliable is found.
std::optional<std::vector<int>> detect_bar_card_slots(const cv::Mat& frame, int slot_y);

// The slot list used before a deploy: the dashed-frame result when it has entries, else the
// dense grid. The step comes from the first two detected centres (the grid step for one).
struct BarSlots {
  std::vector<int> xs;
  int step = 1;
  bool from_dashes = false;
  std::string log_line;  // "Deploy bar: PUNKTIR-aniqlash ..." or the dense-grid fallback line
};
BarSlots choose_bar_slots(const SlotGrid& dense, const std::optional<std::vector<int>>& detected);

// Clipped rectangles of the card crop, the unit-count badge and the card-row strip.
std::optional<cv::Rect> slot_crop_rect(int frame_w, int frame_h, int sx, int sy, int half_w = 45,
                                       int half_h = 40);
cv::Rect troop_badge_rect(int sx, int slot_y);
// The strip is the row's left 62%, stretched to take in the card at `card_x` (with its badge)
// when that card lies further right, so that a hold on it can show its effect.
std::optional<cv::Rect> bar_strip_rect(int frame_w, int frame_h, int slot_y,
                                       std::optional<int> card_x = std::nullopt);
// Views/copies of the above on a frame; empty Mat when nothing is left.
cv::Mat slot_crop(const cv::Mat& frame, int sx, int sy, int half_w = 45, int half_h = 40);
cv::Mat bar_strip(const cv::Mat& frame, int slot_y, std::optional<int> card_x = std::nullopt);

// A badge reading is trusted only within 1..320.
std::optional<int> sane_troop_count(std::optional<long long> reading);

struct DeployEntry {
  CardKind kind;
  int x;
  bool operator==(const DeployEntry&) const = default;
};
// Heuristic split: hero slots by template hits, spells counted from the right edge, sieges
// carved from the right-most spells. Ordered by kind (troop, spell, hero, siege), then x.
std::vector<DeployEntry> plan_deploy_sequence(std::vector<int> all_x, std::vector<int> hero_xs = {},
                                              int hero_tol = 60, int right_spell_count = 0,
                                              int siege_count = 0);

// "[188, 309, 430]": list text as the log lines print it.
std::string format_int_list(const std::vector<int>& xs);

}  // namespace sarvik::attack
