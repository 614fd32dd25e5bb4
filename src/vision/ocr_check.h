// Whether an OCR reading can be what the screen shows, and the vote between readings of
// independent preparations. Pure functions over plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "vision/ocr_parse.h"
#include "vision/ocr_prepare.h"

namespace sarvik::vision {

// What a number region can show; a reading of another shape is refused.
struct NumberShape {
  int64_t min_value = 0;
  std::optional<int64_t> max_value;  // absent: no upper bound
  bool suffixes = true;              // "12.5K", "1.2M" allowed
};

// The value of one reading when its text fits the glyphs seen in the same preparation (one
// character per glyph, thousands in groups of three after the first, no leading zero, a K/M/B
// suffix only at the end) and the shape's range; absent otherwise.
std::optional<int64_t> checked_number(std::string_view text, const GlyphLayout& layout, const NumberShape& shape);

// "X/Y" read from the glyphs seen: one character per glyph, the slash among them, no leading
// zeros, a capacity above 0.
std::optional<ArmyCount> checked_army_count(std::string_view text, const GlyphLayout& layout);

// The reading at least two preparations agree on, provided no other reading has as many
// votes; absent otherwise ("unread" rather than a guess).
std::optional<int64_t> agreed_value(const std::vector<std::optional<int64_t>>& votes);
std::optional<ArmyCount> agreed_value(const std::vector<std::optional<ArmyCount>>& votes);

// Whether the glyphs of the preparations that agreed cover every glyph another preparation
// saw on the same line: a part of the number lost to a shadow in two preparations must not
// pass as a shorter number when a third one still sees it.
bool agreement_covers(const std::vector<GlyphLayout>& agreeing, const std::vector<GlyphLayout>& others);
// The same for the characters' dark outlines (outline_boxes): an outline on the line reaching
// well beyond the agreed glyphs surrounds a character they do not hold.
bool outlines_covered(const std::vector<GlyphLayout>& agreeing, const std::vector<cv::Rect>& outlines);

}  // namespace sarvik::vision
