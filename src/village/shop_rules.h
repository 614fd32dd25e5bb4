// Pure decisions of the shop and the home-screen village tasks: whether a card is in colour or
// priced in gems, which card to buy, the card geometry on this screen, and whether to start a
// research or ask the clan for troops.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace sarvik::village {

// The shop's four cards on a 1920x1080 reference screen.
inline constexpr int SHOP_CARD_REF_W = 1920;
inline constexpr int SHOP_CARD_REF_H = 1080;
inline const std::vector<int> SHOP_CARD_CENTERS_X = {242, 687, 1132, 1577};
inline constexpr std::pair<int, int> SHOP_CARD_IMG_Y = {500, 720};
inline constexpr int SHOP_CARD_IMG_HALFW = 140;
inline constexpr std::pair<int, int> SHOP_CARD_PRICE_Y = {825, 920};
inline constexpr int SHOP_CARD_PRICE_HALFW = 190;

// Shop category key -> element database category; a key without an entry is looked up as is.
const std::map<std::string, std::string>& SHOP_TO_ELEMENT_CATEGORY();
std::string element_category_of(const std::string& shop_category);

// The picture is in colour (the building can still be built) when at least
// `min_saturated_ratio` of its pixels have a channel spread above `sat_diff`; false for
// anything but a non-empty colour image.
bool card_region_is_colored(const cv::Mat& crop, int sat_diff = 25, double min_saturated_ratio = 0.15);
// Gem green (G > 110, G - R > 30, G - B > 30) on at least `min_green_ratio` of the price.
bool price_region_is_gems(const cv::Mat& crop, double min_green_ratio = 0.01);
// The share of gem-green pixels; absent for anything but a non-empty colour image.
std::optional<double> gem_green_ratio(const cv::Mat& crop);

struct CardVerdict {
  bool colored = false;
  bool is_gems = false;
};
// The first card, left to right, in colour and (unless gems are allowed) not priced in gems.
std::optional<int> select_shop_build_card(const std::vector<CardVerdict>& cards, bool allow_gems = false);

struct ShopCardGeometry {
  std::vector<int> centers_x;
  std::pair<int, int> img_y;
  int img_halfw = 0;
  std::pair<int, int> price_y;
  int price_halfw = 0;
  bool operator==(const ShopCardGeometry&) const = default;
};
ShopCardGeometry reference_shop_card_geometry();
// x by width / ref_w, y by height / ref_h, each rounded half to even; half widths at least 1;
// unusable sizes give the geometry unchanged.
ShopCardGeometry scale_shop_card_geometry(int screen_w, int screen_h, const ShopCardGeometry& geometry,
                                          int ref_w = SHOP_CARD_REF_W, int ref_h = SHOP_CARD_REF_H);

// Picture and price crops of each card on a frame, clipped to it; empty without a frame.
struct CardCrops {
  cv::Rect picture;
  cv::Rect price;
};
std::vector<CardCrops> shop_card_crops(cv::Size screen, const ShopCardGeometry& geometry);
std::vector<CardVerdict> judge_shop_cards(const cv::Mat& screen, const ShopCardGeometry& geometry);

// Two frames of the shop show the same page (a drag that moved nothing: the end of the
// category): on every card's picture and price the mean absolute difference stays below
// `max_mean_diff`.
bool same_shop_page(const cv::Mat& before, const cv::Mat& after, const ShopCardGeometry& geometry,
                    double max_mean_diff = 3.0);

// False when disabled or either input is unknown; else the lab is idle and a research is offered.
bool should_start_research(std::optional<bool> lab_busy, std::optional<bool> research_available, bool enabled = true);
// False when disabled or either input is unknown; else both hold.
bool should_request_donation(std::optional<bool> army_space_available, std::optional<bool> cooldown_elapsed,
                             bool enabled = true);
// No request yet, or at least `cooldown_s` since the last one.
bool donation_cooldown_elapsed(std::optional<double> last_request_ts, double now, double cooldown_s);

}  // namespace sarvik::village
