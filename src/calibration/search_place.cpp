/*
 * Decides which part of the screen a freshly cut template is searched in. The element's name is
 * first sorted into a placement class. That class, with the cut, the screen size and any stored
 * region, then gives a rectangle or none.
 */
#include "calibration/search_place.h"

#include <algorithm>
#include <array>

namespace sarvik::calibration {

namespace {

bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

bool ends_with(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

SearchPlace element_search_place(const std::string& name) {
  static const std::array<const char*, 7> anywhere{"gold_collector", "elixir_collector", "dark_elixir_drill",
                                                   "gold_storage",   "elixir_storage",   "upgrade_arrow_badge",
                                                   "ok_button"};
  // Variants ("attack_button__tight") are placed like their element.
  const std::string base = name.substr(0, name.find("__"));
  if (std::find(anywhere.begin(), anywhere.end(), base) != anywhere.end()) return SearchPlace::Anywhere;
  if (starts_with(base, "collector_") && ends_with(base, "_bubble")) return SearchPlace::Anywhere;
  if (starts_with(base, "hero_") || ends_with(base, "_card")) return SearchPlace::Row;
  return SearchPlace::Fixed;
}

std::optional<cv::Rect> search_region_after_cut(SearchPlace place, const cv::Rect& cut, cv::Size screen,
                                                const std::optional<cv::Rect>& existing) {
  // Tested before the class, so even an Anywhere element keeps a stored region that wholly covers
  // the cut; partial overlap is not enough.
  if (existing && (*existing & cut) == cut) return existing;
  if (place == SearchPlace::Anywhere || cut.empty() || screen.width <= 0 || screen.height <= 0) return std::nullopt;
  const cv::Rect frame(0, 0, screen.width, screen.height);
  // Enough slack for the small shifts of another device's layout (a notch, a rounded size),
  // a few times less than the whole screen.
  const int side = std::max(cut.width, cut.height);
  // The bounds follow screen width: at 1280 they are 38 and 76, so a 200x80 cut gets 50 and a
  // 40x40 one 38.
  const int margin = std::clamp(side / 4, screen.width * 3 / 100, screen.width * 6 / 100);
  if (place == SearchPlace::Row) {
    const int m = std::max(cut.height / 4, screen.height * 3 / 100);
    const cv::Rect row(0, cut.y - m, screen.width, cut.height + 2 * m);
    // With height 720, a cut at y 600, 100 high, gives m = 25: the row spans 575 to 725, trimmed
    // to 720.
    return row & frame;
  }
  const cv::Rect around(cut.x - margin, cut.y - margin, cut.width + 2 * margin, cut.height + 2 * margin);
  return around & frame;
}

}  // namespace sarvik::calibration
