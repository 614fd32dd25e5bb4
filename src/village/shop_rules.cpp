/*
 * Turns shop pixels into buying decisions and holds the yes/no rules for research and donations;
 * it takes no screenshots and taps nothing. A card geometry is scaled to the screen,
 * shop_card_crops cuts it into picture and price areas, and judge_shop_cards makes one verdict per
 * card for select_shop_build_card to choose from. same_shop_page compares two frames over the same
 * areas. An unknown input to the yes/no rules means no.
 */
#include "village/shop_rules.h"

#include <algorithm>
#include <cmath>

#include <opencv2/core.hpp>

#include "app/text_util.h"
#include "vision/saturation.h"

namespace sarvik::village {

const std::map<std::string, std::string>& SHOP_TO_ELEMENT_CATEGORY() {
  static const std::map<std::string, std::string> map = {
      {"troops", "qo_shin_binosi"}, {"resources", "resurs_bino"}, {"defense", "mudofaa"}, {"heroes", "qahramon"}};
  return map;
}

std::string element_category_of(const std::string& shop_category) {
  auto it = SHOP_TO_ELEMENT_CATEGORY().find(shop_category);
  return it == SHOP_TO_ELEMENT_CATEGORY().end() ? shop_category : it->second;
}

bool card_region_is_colored(const cv::Mat& crop, int sat_diff, double min_saturated_ratio) {
  auto ratio = vision::saturated_ratio(crop, sat_diff);
  return ratio && *ratio >= min_saturated_ratio;
}

bool price_region_is_gems(const cv::Mat& crop, double min_green_ratio) {
  const auto ratio = gem_green_ratio(crop);
  return ratio && *ratio >= min_green_ratio;
}

std::optional<double> gem_green_ratio(const cv::Mat& crop) {
  // The rows are read as three bytes per pixel in blue, green, red order, so any other image type
  // has to be turned away first.
  if (crop.empty() || crop.type() != CV_8UC3) return std::nullopt;
  long green = 0;
  for (int y = 0; y < crop.rows; ++y) {
    const cv::Vec3b* row = crop.ptr<cv::Vec3b>(y);
    for (int x = 0; x < crop.cols; ++x) {
      const int b = row[x][0], g = row[x][1], r = row[x][2];
      // The channels are held as int, so a difference may go below zero. B 60, G 160, R 90 counts;
      // B 150, G 170, R 90 does not, since green leads blue by only 20.
      if (g > 110 && g - r > 30 && g - b > 30) ++green;
    }
  }
  return double(green) / double(crop.total());
}

// The result is an index into `cards`, so it fits the geometry's centres only while both keep the
// same order and length.
std::optional<int> select_shop_build_card(const std::vector<CardVerdict>& cards, bool allow_gems) {
  for (size_t i = 0; i < cards.size(); ++i)
    if (cards[i].colored && (allow_gems || !cards[i].is_gems)) return int(i);
  return std::nullopt;
}

ShopCardGeometry reference_shop_card_geometry() {
  return {SHOP_CARD_CENTERS_X, SHOP_CARD_IMG_Y, SHOP_CARD_IMG_HALFW, SHOP_CARD_PRICE_Y, SHOP_CARD_PRICE_HALFW};
}

ShopCardGeometry scale_shop_card_geometry(int screen_w, int screen_h, const ShopCardGeometry& g, int ref_w, int ref_h) {
  if (screen_w <= 0 || screen_h <= 0 || ref_w <= 0 || ref_h <= 0) return g;
  // On 1280x720 both factors are 2/3: the centre 242 becomes 161, the picture rows 500 to 720
  // become 333 to 480, and the half width 140 becomes 93.
  const double sx = double(screen_w) / ref_w, sy = double(screen_h) / ref_h;
  auto x = [&](int v) { return int(round_half_even(v * sx)); };
  auto y = [&](int v) { return int(round_half_even(v * sy)); };
  ShopCardGeometry out;
  for (int c : g.centers_x) out.centers_x.push_back(x(c));
  out.img_y = {y(g.img_y.first), y(g.img_y.second)};
  out.img_halfw = std::max(1, x(g.img_halfw));
  out.price_y = {y(g.price_y.first), y(g.price_y.second)};
  out.price_halfw = std::max(1, x(g.price_halfw));
  return out;
}

std::vector<CardCrops> shop_card_crops(cv::Size screen, const ShopCardGeometry& g) {
  std::vector<CardCrops> out;
  if (screen.width <= 0 || screen.height <= 0) return out;
  const cv::Rect frame(0, 0, screen.width, screen.height);
  auto band = [&](int cx, int halfw, std::pair<int, int> rows) {
    // The sides are cut to the screen here and the rows by the intersection below. A card wholly
    // outside gets width 0 rather than a negative one, and so an empty rectangle.
    const int x0 = std::max(0, cx - halfw), x1 = std::min(screen.width, cx + halfw);
    return cv::Rect(x0, rows.first, std::max(0, x1 - x0), std::max(0, rows.second - rows.first)) & frame;
  };
  for (int cx : g.centers_x) out.push_back({band(cx, g.img_halfw, g.img_y), band(cx, g.price_halfw, g.price_y)});
  return out;
}

std::vector<CardVerdict> judge_shop_cards(const cv::Mat& screen, const ShopCardGeometry& g) {
  std::vector<CardVerdict> out;
  if (screen.empty()) return out;
  // A card whose crop is empty still gets an entry, neither coloured nor in gems, so that later
  // cards keep their index.
  for (const CardCrops& c : shop_card_crops(screen.size(), g))
    out.push_back({!c.picture.empty() && card_region_is_colored(screen(c.picture)),
                   !c.price.empty() && price_region_is_gems(screen(c.price))});
  return out;
}

bool same_shop_page(const cv::Mat& before, const cv::Mat& after, const ShopCardGeometry& g, double max_mean_diff) {
  // Frames that cannot be compared count as different pages, so a failed screenshot is not taken
  // for the end of the category.
  if (before.empty() || after.empty() || before.size() != after.size() || before.type() != after.type()) return false;
  const auto crops = shop_card_crops(before.size(), g);
  if (crops.empty()) return false;
  // Card by card: one card that changed (a grey one in colour now) is a new page.
  for (const CardCrops& c : crops)
    for (const cv::Rect& r : {c.picture, c.price}) {
      if (r.empty()) continue;
      cv::Mat diff;
      cv::absdiff(before(r), after(r), diff);
      const cv::Scalar mean = cv::mean(diff);
      // The three channel means are averaged per crop: 2, 3 and 5 give 3.33, which reaches the
      // default limit of 3.0 and means a new page. Averaging over all cards instead would dilute a
      // change on a single one.
      if ((mean[0] + mean[1] + mean[2]) / 3.0 >= max_mean_diff) return false;
    }
  return true;
}

bool should_start_research(std::optional<bool> lab_busy, std::optional<bool> research_available, bool enabled) {
  if (!enabled || !lab_busy || !research_available) return false;
  return !*lab_busy && *research_available;
}

bool should_request_donation(std::optional<bool> army_space_available, std::optional<bool> cooldown_elapsed,
                             bool enabled) {
  if (!enabled || !army_space_available || !cooldown_elapsed) return false;
  return *army_space_available && *cooldown_elapsed;
}

// `now`, the last request and the cooldown must share one clock and unit. After a request at 1000
// with a cooldown of 900, the answer turns true at exactly 1900.
bool donation_cooldown_elapsed(std::optional<double> last_request_ts, double now, double cooldown_s) {
  return !last_request_ts || now - *last_request_ts >= cooldown_s;
}

}  // namespace sarvik::village
