// Preparing a number's crop for the OCR engine: several independent ways of telling the
// digits from their ground, the layout of the glyphs found, and the image the engine reads.
#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace sarvik::vision {

// The game's digits are light (white) strokes inside a dark outline, on grounds of any colour
// and brightness. Each preparation gives a mask of the strokes (255) at `OCR_ENLARGE` times
// the crop's size, and fails in its own way: that is what makes two of them agreeing worth
// more than one reading.
inline constexpr double OCR_ENLARGE = 4.0;

enum class TextPreparation {
  Levelled,       // whiteness far up from its neighbourhood's darkest towards its brightest value
  GroundToTop,    // whiteness above one cut between the crop's ground level and its brightest strokes
  LocalContrast,  // whiteness above its neighbourhood's mean: strokes against their own outline
  FixedGrey,      // grey above a fixed level (`vision.ocr_threshold`)
  WhiteMask,      // all three channels above a fixed level (bright pills)
};

struct PreparationParams {
  int fixed_grey = 150;  // FixedGrey
  int white_level = 175; // WhiteMask
};

// The stroke mask of one preparation of an 8-bit BGR crop; empty for an empty crop.
cv::Mat text_mask(const cv::Mat& bgr_crop, TextPreparation how, const PreparationParams& params = {});

// The glyphs of a stroke mask: the connected strokes as tall as a character, in reading order,
// and how the gaps between them group them (a space between thousands is wider than the gap
// between two digits).
struct GlyphLayout {
  std::vector<cv::Rect> glyphs;  // character-height components, left to right
  std::vector<cv::Rect> marks;   // small components on the baseline: points and commas
  std::vector<int> groups;       // glyph counts of the groups, left to right
  int glyph_height = 0;          // height of a character, pixels of the mask
  bool gapped = false;           // a step between two glyphs wide enough for a missing one
  bool usable = false;           // glyphs, no clutter on the line, no missing character
  int count() const { return static_cast<int>(glyphs.size()); }
};

GlyphLayout glyph_layout(const cv::Mat& mask);

// The dark outlines drawn around the characters, as boxes in the masks' pixels, on a ground
// bright enough for them to stand out (empty otherwise). A character whose light strokes every
// preparation lost to a shadow still shows its outline.
std::vector<cv::Rect> outline_boxes(const cv::Mat& bgr_crop);

// Whether a hard-edged shade (the edge of a window, a band of shadow) lies over part of a
// glyph: its strokes much darker in some of its columns than in others, or, just beside it,
// strokes at a shaded level over a ground darkened by the same share (the part of the character
// every preparation lost). What a preparation keeps of a character cut that way can be another
// digit (a half-dark "4" kept as "1"); a soft shadow changes the level only slowly over a
// character.
bool glyph_partly_shaded(const cv::Mat& bgr_crop, const GlyphLayout& layout);

// Whether a glyph is a "0": one closed counter, tall and centred (a 6, 9 or 4 has its counter
// off centre or small, an 8 has two). The engine often returns nothing for a lone zero.
bool glyph_is_zero(const cv::Mat& mask, const cv::Rect& glyph);

// The image handed to the engine: only the layout's glyphs and marks, dark on light, scaled so
// that a character is `glyph_px` tall, with a margin around it. Empty when the layout has no glyph.
cv::Mat engine_image(const cv::Mat& mask, const GlyphLayout& layout, int glyph_px = 32);

}  // namespace sarvik::vision
