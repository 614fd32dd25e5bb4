/*
 * Draws panels of text and a selection rectangle onto copies of images. load_unicode_font supplies
 * a font per size; one without a face sends both measuring and drawing down the bitmap branch,
 * where text is reduced to ASCII. text_panel_rect and draw_text_panel rely on the same measure(),
 * so a caller that asks for the rectangle first gets the one that is drawn, provided lines, style,
 * font and image size are the same.
 */
#include "calibration/overlay_text.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>

#include <opencv2/freetype.hpp>
#include <opencv2/imgproc.hpp>

#include "app/log.h"

namespace sarvik::calibration {

namespace {
const logging::Logger& overlay_text_log() {
  static const logging::Logger l("overlay_text");
  return l;
}

// Styles hold red first while OpenCV images hold blue first: {255, 0, 0} becomes {0, 0, 255}.
cv::Scalar bgr(const cv::Scalar& rgb) { return {rgb[2], rgb[1], rgb[0]}; }

// The bitmap font draws ASCII only.
std::string ascii_only(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so only the lead byte
      // leaves a mark: the two bytes C3 A9 become one "?".
      out += static_cast<char>(c);
    } else if ((c & 0xC0) != 0x80) {
      out += '?';  // one mark per character, not per byte
    }
  }
  return out;
}

constexpr int BITMAP_FACE = cv::FONT_HERSHEY_SIMPLEX;
double bitmap_scale(int size) { return size / 30.0; }

// Height of one text line and the width of each line.
struct Measure {
  int line_height = 0;
  std::vector<int> widths;
  std::vector<int> baselines;
};

Measure measure(const std::vector<std::string>& lines, const UnicodeFont& font) {
  Measure m;
  // An empty list is measured as one blank line, so `widths` has at least one entry for the
  // std::max_element in text_panel_rect.
  const std::vector<std::string> shown = lines.empty() ? std::vector<std::string>{" "} : lines;
  for (const std::string& raw : shown) {
    // An empty line still gets its entry, which keeps `baselines[i]` in step with `lines[i]` when
    // drawing.
    const std::string text = raw.empty() ? " " : raw;
    int baseline = 0;
    cv::Size s;
    if (font.bitmap()) {
      s = cv::getTextSize(ascii_only(text), BITMAP_FACE, bitmap_scale(font.size), 1, &baseline);
    } else {
      s = font.face->getTextSize(text, font.size, -1, &baseline);
    }
    m.widths.push_back(s.width);
    m.baselines.push_back(baseline);
    m.line_height = std::max(m.line_height, s.height + baseline);
  }
  // Lines of one panel share a pitch whatever letters they hold.
  m.line_height = std::max(m.line_height, font.size);
  return m;
}
}  // namespace

const std::vector<std::string>& UNICODE_FONT_CANDIDATES() {
  static const std::vector<std::string> fonts = {
      "C:\\Windows\\Fonts\\segoeui.ttf", "C:\\Windows\\Fonts\\arial.ttf", "C:\\Windows\\Fonts\\tahoma.ttf",
      "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "/Library/Fonts/Arial.ttf", "DejaVuSans.ttf"};
  return fonts;
}

UnicodeFont load_unicode_font_from(int size, const std::vector<std::string>& candidates) {
  UnicodeFont font;
  font.size = std::max(1, size);
  for (const std::string& path : candidates) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) continue;
    try {
      // Each candidate gets a fresh object, so a file that fails to load leaves nothing behind for
      // the next one.
      cv::Ptr<cv::freetype::FreeType2> face = cv::freetype::createFreeType2();
      face->loadFontData(path, 0);
      font.face = face;
      font.path = path;
      overlay_text_log().debug("Unicode shrift: %s (%d px)", path, font.size);
      return font;
    } catch (const cv::Exception& e) {
      overlay_text_log().debug("Shrift yuklanmadi (%s): %s", path, e.what());
    }
  }
  return font;
}

const UnicodeFont& load_unicode_font(int size) {
  // A std::map does not move its entries when it grows, so a returned reference stays valid while
  // later sizes are added, for as long as the thread lives.
  thread_local std::map<int, UnicodeFont> cache;
  auto it = cache.find(size);
  if (it != cache.end()) return it->second;
  UnicodeFont font = load_unicode_font_from(size, UNICODE_FONT_CANDIDATES());
  // The fallback is cached like a real font, so the candidates are not tried again for this size
  // on this thread. The `warned` set is shared by all threads, hence the mutex; with the
  // per-thread cache alone, each thread would repeat the warning.
  if (font.bitmap()) {
    static std::mutex warned_mutex;
    static std::set<int> warned;
    std::lock_guard<std::mutex> lock(warned_mutex);
    if (warned.insert(size).second) overlay_text_log().warning("Unicode TTF shrift topilmadi — bitmap default ishlatiladi");
  }
  return cache.emplace(size, std::move(font)).first->second;
}

PanelStyle element_panel_style() { return PanelStyle{}; }

PanelStyle message_panel_style() {
  PanelStyle s;
  s.origin = {26, 22};
  s.font_size = 23;
  return s;
}

cv::Rect text_panel_rect(const cv::Size& image, const std::vector<std::string>& lines, const PanelStyle& style,
                         const UnicodeFont& font) {
  const Measure m = measure(lines, font);
  const int n = std::max<int>(1, static_cast<int>(lines.size()));
  const int width = *std::max_element(m.widths.begin(), m.widths.end()) + 2 * style.padding;
  // Three lines of pitch 28 with gap 6 and padding 12 give 84 + 12 + 24 = 120. From y 12 that ends
  // at 132, so an image 125 high moves the panel up to y 5.
  const int height = m.line_height * n + style.line_gap * (n - 1) + 2 * style.padding;
  int x = style.origin.x, y = style.origin.y;
  if (x + width > image.width) x = std::max(0, image.width - width);
  if (y + height > image.height) y = std::max(0, image.height - height);
  return {x, y, width, height};
}

cv::Mat draw_text_panel(const cv::Mat& image, const std::vector<std::string>& lines, const PanelStyle& style) {
  if (image.empty()) return image;
  return draw_text_panel(image, lines, style, load_unicode_font(style.font_size));
}

cv::Mat draw_text_panel(const cv::Mat& image, const std::vector<std::string>& lines, const PanelStyle& style,
                        const UnicodeFont& font) {
  if (image.empty()) return image;
  cv::Mat out = image.clone();
  const cv::Rect panel = text_panel_rect(image.size(), lines, style, font);
  // A panel larger than the image still sticks out after the move, and cv::Mat refuses a
  // sub-rectangle beyond its edges.
  const cv::Rect visible = panel & cv::Rect(0, 0, out.cols, out.rows);
  if (visible.area() > 0) {
    const double opacity = std::clamp(style.opacity, 0.0, 1.0);
    // Opacity is cut to a step of 1/255: 0.72 gives 183/255, about 0.718.
    const double alpha = static_cast<int>(opacity * 255) / 255.0;
    // `area` is a view into `out`, so the blend writes straight into the result; `colour` takes
    // its size and type because addWeighted needs matching inputs.
    cv::Mat area = out(visible);
    cv::Mat colour(area.size(), area.type(), bgr(style.panel_rgb));
    cv::addWeighted(colour, alpha, area, 1.0 - alpha, 0.0, area);
  }
  const Measure m = measure(lines, font);
  const cv::Scalar colour = bgr(style.text_rgb);
  for (size_t i = 0; i < lines.size(); ++i) {
    // Nothing is drawn, but the position comes from `i`, so an empty line still leaves its gap.
    if (lines[i].empty()) continue;
    const int top = panel.y + style.padding + static_cast<int>(i) * (m.line_height + style.line_gap);
    // Each line sits on a common baseline inside its pitch.
    const int baseline_y = top + m.line_height - m.baselines[i];
    const cv::Point at(panel.x + style.padding, baseline_y);
    if (font.bitmap()) {
      cv::putText(out, ascii_only(lines[i]), at, BITMAP_FACE, bitmap_scale(font.size), colour, 1, cv::LINE_AA);
    } else {
      font.face->putText(out, lines[i], at, font.size, colour, -1, cv::LINE_AA, true);
    }
  }
  return out;
}

cv::Mat draw_selection_hint(const cv::Mat& image, const std::optional<cv::Rect>& rect) {
  // The returned cv::Mat shares its pixels with `image` here, so writing into the result would
  // change the input.
  if (!rect || image.empty()) return image;
  cv::Mat out = image.clone();
  cv::rectangle(out, *rect, cv::Scalar(0, 255, 0), 3);
  return out;
}

}  // namespace sarvik::calibration
