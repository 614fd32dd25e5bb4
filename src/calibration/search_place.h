// Where the bot searches a template the user has just cut: the `<name>_search_roi` entry of the
// region file. Pure functions over plain values.
#pragma once

#include <optional>
#include <string>

#include <opencv2/core.hpp>

namespace sarvik::calibration {

// How an element's place on the screen is fixed.
enum class SearchPlace {
  Anywhere,  // drawn where the village or the window puts it (buildings, bubbles, badges, the
             // OK button of several windows): searched on the whole screen
  Row,       // a card whose slot depends on the army: anywhere along the row it was cut in
  Fixed,     // a button or window part the screen keeps at one place: around the cut
};

SearchPlace element_search_place(const std::string& name);

// The search region to keep for an element of `place` cut at `cut` on a screen of `screen` size
// (all in the region file's pixels), given the one the file has: that one while it holds the
// cut (it may be wider on purpose); otherwise the row or the neighbourhood of the cut; absent
// for an element that can be anywhere.
std::optional<cv::Rect> search_region_after_cut(SearchPlace place, const cv::Rect& cut, cv::Size screen,
                                                const std::optional<cv::Rect>& existing);

}  // namespace sarvik::calibration
