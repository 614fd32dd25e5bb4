// Drawing primitives of the simulated game: text through FreeType, buttons, pills and icons.
// Everything is drawn procedurally; sizes are in screen pixels of the image drawn on.
#pragma once

#include <string>

#include <opencv2/core.hpp>

namespace vdevice::world {

// Colours shared by the game's panels and buttons.
namespace palette {
inline const cv::Scalar PANEL_BG{62, 54, 48};
inline const cv::Scalar PANEL_RIM{30, 26, 22};
inline const cv::Scalar GREEN_BTN{40, 170, 70};
inline const cv::Scalar RED_BTN{40, 50, 200};
inline const cv::Scalar BLUE_BTN{200, 130, 40};
}  // namespace palette

enum class Align { Left, Center, Right };

struct TextStyle {
  int height = 24;
  cv::Scalar color{255, 255, 255};
  int outline = 0;  // dark outline thickness in pixels, 0 for none
  cv::Scalar outline_color{20, 20, 20};
  bool bold = true;
  bool mono = false;  // DejaVu Sans Mono: even digit widths, for numbers read by OCR
  Align align = Align::Left;
};

// Draws UTF-8 text whose box is vertically centred on `box` and aligned inside it.
void draw_text(cv::Mat& img, const std::string& text, const cv::Rect& box, const TextStyle& style);
// Text width in pixels for a style.
int text_width(const std::string& text, const TextStyle& style);

void fill_rounded(cv::Mat& img, const cv::Rect& r, int radius, const cv::Scalar& color);
void stroke_rounded(cv::Mat& img, const cv::Rect& r, int radius, const cv::Scalar& color, int thickness);
// Blends a flat colour over a rectangle.
void shade(cv::Mat& img, const cv::Rect& r, const cv::Scalar& color, double alpha);

// A raised game button: rounded body with a lighter top half, dark rim, label in outlined text.
void draw_button(cv::Mat& img, const cv::Rect& r, const cv::Scalar& color, const std::string& label,
                 int text_height);

// Icons, centred at `c` with radius `r`.
void icon_coin(cv::Mat& img, cv::Point c, int r);
void icon_elixir(cv::Mat& img, cv::Point c, int r);
void icon_dark(cv::Mat& img, cv::Point c, int r);
void icon_trophy(cv::Mat& img, cv::Point c, int r);
void icon_gem(cv::Mat& img, cv::Point c, int r);
void icon_sword(cv::Mat& img, cv::Point c, int r, const cv::Scalar& color);
void icon_hammer(cv::Mat& img, cv::Point c, int r);
void icon_flag(cv::Mat& img, cv::Point c, int r);
void icon_star(cv::Mat& img, cv::Point c, int r, const cv::Scalar& fill,
               const cv::Scalar& rim = cv::Scalar(20, 60, 90));
void icon_arrow_up(cv::Mat& img, cv::Point c, int r);
void icon_check(cv::Mat& img, cv::Point c, int r, const cv::Scalar& color, int thickness);
void icon_cross(cv::Mat& img, cv::Point c, int r, const cv::Scalar& color, int thickness);
// League badge: a shield with a crest; `grey` draws the inactive form.
void icon_league_badge(cv::Mat& img, const cv::Rect& r, int league, bool grey);

// Thousands separated by spaces, as the game prints loot ("1 937 287").
std::string group_thousands(long long value, const char* sep = " ");

}  // namespace vdevice::world
