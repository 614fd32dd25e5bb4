// Reads on the cards of the deploy bar: the count badge from the box on the card found, the
// hero templates matched on the card row and given to the card they fall on, and whether a
// card is used up (grey).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "attack/bar_cards.h"

namespace sarvik::vision {
class Vision;
}

namespace sarvik::attack {

// The unit count printed on the card, trusted within 1..320; nullopt when unread.
std::optional<int> read_card_count(vision::Vision& vision, const cv::Mat& frame, const cv::Rect& card);

// The hero templates matched once on the card row: the centre x of each card a template fell
// on, in template order (a template hit between cards is dropped).
struct HeroHit {
  std::string templ;
  int card_x = 0;
};
std::vector<HeroHit> match_hero_cards(vision::Vision& vision, const cv::Mat& frame, const BarLayout& layout,
                                      double confidence, const std::vector<std::string>& templates);

// A grey (used-up) card or an empty slot: the card body's saturation.
bool card_used_up(const cv::Mat& frame, const cv::Rect& card);

}  // namespace sarvik::attack
