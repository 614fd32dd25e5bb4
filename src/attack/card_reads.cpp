/*
 * Turns card rectangles into readings: a unit count, hero hits and a used-up flag. Each function
 * first limits its search to a box derived from the cards, and an empty frame yields nullopt, no
 * hits or false.
 */
#include "attack/card_reads.h"

#include "attack/deploy_bar.h"
#include "vision/vision.h"

namespace sarvik::attack {

std::optional<int> read_card_count(vision::Vision& vision, const cv::Mat& frame, const cv::Rect& card) {
  if (frame.empty()) return std::nullopt;
  const cv::Rect r = card_badge_rect(card, frame.cols, frame.rows);
  if (r.empty()) return std::nullopt;
  const vision::Region roi{r.x, r.y, r.width, r.height};
  // The badge is white digits with a dark outline over the card's own colours: the white mask
  // sees only the digits, the grey threshold also bright card paint.
  if (auto n = sane_troop_count(vision.ocr_number_white(frame, roi))) return n;
  return sane_troop_count(vision.ocr_number(frame, roi));
}

std::vector<HeroHit> match_hero_cards(vision::Vision& vision, const cv::Mat& frame, const BarLayout& layout,
                                      double confidence, const std::vector<std::string>& templates) {
  std::vector<HeroHit> hits;
  if (frame.empty() || layout.cards.empty()) return hits;
  cv::Rect row = layout.cards.front();
  for (const cv::Rect& c : layout.cards) row |= c;
  // The margin leaves room for a template that reaches past the card rims: a row 120 px high gets
  // 20 px, a very low one at least 4. Intersecting with the frame keeps the region inside the
  // image.
  const int pad = std::max(4, row.height / 6);
  row = cv::Rect(row.x - pad, row.y - pad, row.width + 2 * pad, row.height + 2 * pad) & cv::Rect(0, 0, frame.cols, frame.rows);
  const vision::Region roi{row.x, row.y, row.width, row.height};
  for (const std::string& name : templates) {
    if (!vision.load_template(name)) continue;
    const auto m = vision.template_match(frame, name, confidence, cv::TM_CCOEFF_NORMED, roi);
    if (!m) continue;
    // Card ranges are half-open, so cards that touch share no column and the hit goes to the first
    // card holding m->x. Two templates on one card give two hits with the same card_x.
    for (const cv::Rect& c : layout.cards)
      if (m->x >= c.x && m->x < c.x + c.width) {
        hits.push_back({name, c.x + c.width / 2});
        break;
      }
  }
  return hits;
}

bool card_used_up(const cv::Mat& frame, const cv::Rect& card) {
  if (frame.empty()) return false;
  const cv::Rect body = card_body_rect(card, frame.cols, frame.rows);
  if (body.empty()) return false;
  return slot_is_empty(frame(body));
}

}  // namespace sarvik::attack
