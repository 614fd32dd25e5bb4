// Readable Unicode instructions drawn onto calibration images: a half-transparent panel with
// lines of text in a system TrueType font (FreeType through OpenCV's freetype module), and the
// user's selection rectangle.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace cv::freetype {
class FreeType2;
}

namespace sarvik::calibration {

// Font files tried in order; the first that loads is used.
const std::vector<std::string>& UNICODE_FONT_CANDIDATES();

// A loaded font of one pixel size; without a face the built-in bitmap font is used.
struct UnicodeFont {
  cv::Ptr<cv::freetype::FreeType2> face;
  int size = 22;
  std::string path;  // empty for the bitmap font
  bool bitmap() const { return face.empty(); }
};

// Cached per size (and per thread: FreeType faces are not shared between threads). When no
// candidate loads, the bitmap font is used and one warning per size is logged.
const UnicodeFont& load_unicode_font(int size);
// The same over other candidates (not cached).
UnicodeFont load_unicode_font_from(int size, const std::vector<std::string>& candidates);

// Colours are red, green, blue.
struct PanelStyle {
  cv::Point origin{12, 12};
  int font_size = 22;
  cv::Scalar text_rgb{255, 255, 255};
  cv::Scalar panel_rgb{0, 0, 0};
  double opacity = 0.72;
  int padding = 12;
  int line_gap = 6;
};
// The element window's panel and the message window's panel.
PanelStyle element_panel_style();
PanelStyle message_panel_style();

// A new image with the lines on a blended panel, kept inside the image (moved left or up, not
// beyond 0). An empty image comes back unchanged; the input is never changed.
cv::Mat draw_text_panel(const cv::Mat& image, const std::vector<std::string>& lines, const PanelStyle& style = {});
cv::Mat draw_text_panel(const cv::Mat& image, const std::vector<std::string>& lines, const PanelStyle& style,
                        const UnicodeFont& font);

// The panel rectangle draw_text_panel would use.
cv::Rect text_panel_rect(const cv::Size& image, const std::vector<std::string>& lines, const PanelStyle& style,
                         const UnicodeFont& font);

// A new image with the rectangle in bright green, 3 px; the input itself when there is none.
cv::Mat draw_selection_hint(const cv::Mat& image, const std::optional<cv::Rect>& rect);

}  // namespace sarvik::calibration
