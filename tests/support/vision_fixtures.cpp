/*
 * Draws the synthetic pictures the vision tests run on: grassy scenes, labelled buttons and number
 * crops whose true value is known. Pseudo-random choices come from generators seeded by the
 * caller's seed, and some helpers derive further seeds from it, so adding, removing or reordering
 * a draw changes what is drawn after it. The noise helper supplies the grass for both the scenes
 * and the number crops, and the sample maker picks a value and its spelling before handing the
 * text to the number renderer. Colours are in OpenCV's blue, green, red order.
 */
#include "support/vision_fixtures.h"

#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>

#include <opencv2/freetype.hpp>
#include <opencv2/imgproc.hpp>

#include "image_codec/image_codec.h"

namespace sarvik::testsupport {

namespace fs = std::filesystem;

namespace {

const char* const FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

// Blurs uniform noise and stretches it so its extremes land on -1 and 1, which lets callers scale
// it in plain colour units. The tiny floor on the divisor covers a flat field.
cv::Mat smooth_noise(cv::Size size, double blur, uint64_t seed) {
  cv::RNG rng(seed);
  cv::Mat n(size, CV_32F);
  rng.fill(n, cv::RNG::UNIFORM, -1.0, 1.0);
  // GaussianBlur needs an odd kernel size, hence the `| 1`: a blur of 2.0 gives 6 and then 7, a
  // blur of 3.0 gives 9.
  const int k = static_cast<int>(blur * 3) | 1;
  cv::GaussianBlur(n, n, cv::Size(k, k), blur);
  double lo, hi;
  cv::minMaxLoc(n, &lo, &hi);
  n = (n - lo) / std::max(1e-9, hi - lo) * 2.0 - 1.0;
  return n;
}

}  // namespace

// The canvas height follows from the aspect ratio: 1280x720 and 1600x900 both give 1080 rows and
// so the same layout. A different ratio changes `rh`, and with it the ranges the positions are
// drawn from.
cv::Mat render_scene(int width, int height, uint64_t seed) {
  // Drawn on a fixed 1920-wide canvas and resized, so every size shows the same scene.
  const int rw = 1920, rh = static_cast<int>(std::lround(1920.0 * height / width));
  cv::Mat canvas(rh, rw, CV_8UC3);
  // The noise is made at an eighth of the canvas and enlarged, so its blur of 3 spreads over about
  // 24 canvas pixels and reads as broad light and dark patches.
  const cv::Mat low = smooth_noise(cv::Size(rw / 8, rh / 8), 3.0, seed);
  cv::Mat low_big;
  cv::resize(low, low_big, canvas.size(), 0, 0, cv::INTER_CUBIC);
  cv::RNG rng(seed * 7 + 1);
  cv::Mat fine(canvas.size(), CV_32F);
  rng.fill(fine, cv::RNG::NORMAL, 0.0, 9.0);
  for (int y = 0; y < rh; ++y) {
    cv::Vec3b* row = canvas.ptr<cv::Vec3b>(y);
    const float* a = low_big.ptr<float>(y);
    const float* b = fine.ptr<float>(y);
    for (int x = 0; x < rw; ++x) {
      const double l = a[x] * 35.0 + b[x];
      row[x] = cv::Vec3b(cv::saturate_cast<uint8_t>(45 + 0.4 * l), cv::saturate_cast<uint8_t>(140 + l),
                         cv::saturate_cast<uint8_t>(70 + 0.6 * l));
    }
  }
  // Buildings: shaded blocks with roofs.
  for (int i = 0; i < 28; ++i) {
    const int w = rng.uniform(50, 150), h = rng.uniform(50, 130);
    // Blocks stay 60 rows clear of the top and bottom edges; the upper bound of `uniform` is
    // exclusive.
    const int x = rng.uniform(0, rw - w), y = rng.uniform(60, rh - h - 60);
    const cv::Scalar c(rng.uniform(40, 200), rng.uniform(40, 200), rng.uniform(40, 220));
    cv::rectangle(canvas, cv::Rect(x, y, w, h), c * 0.6, cv::FILLED, cv::LINE_AA);
    cv::rectangle(canvas, cv::Rect(x + 4, y + 4, w - 8, h / 2), c, cv::FILLED, cv::LINE_AA);
    cv::circle(canvas, cv::Point(x + w / 2, y + h / 2), std::min(w, h) / 4, c * 1.3, cv::FILLED, cv::LINE_AA);
    cv::line(canvas, cv::Point(x, y + h), cv::Point(x + w, y), c * 0.3, 2, cv::LINE_AA);
  }
  // Stones and bushes.
  for (int i = 0; i < 120; ++i) {
    const cv::Point p(rng.uniform(0, rw), rng.uniform(0, rh));
    const int r = rng.uniform(4, 14);
    const int g = rng.uniform(60, 200);
    cv::circle(canvas, p, r, cv::Scalar(g * 0.8, g, g * 0.9), cv::FILLED, cv::LINE_AA);
  }
  cv::Mat out;
  // At 1920x1080 the canvas is already the wanted size and goes out without resampling.
  if (width == rw && height == rh) return canvas;
  cv::resize(canvas, out, cv::Size(width, height), 0, 0, cv::INTER_AREA);
  return out;
}

// Builds a shaded fill and a rounded mask separately, then copies the fill through the mask so the
// corners keep the dark background. The seed affects only the small dots.
cv::Mat render_button(int width, int height, const cv::Scalar& colour, const std::string& label, uint64_t seed) {
  cv::Mat b(height, width, CV_8UC3, cv::Scalar(30, 30, 30));
  const int r = std::max(2, std::min(width, height) / 5);
  const cv::Rect inner(2, 2, width - 4, height - 4);
  cv::Mat fill(height, width, CV_8UC3);
  for (int y = 0; y < height; ++y) {
    // Brightness falls from 1.25 times the colour in the top row to 0.65 in the bottom row; `max`
    // avoids a division by zero for a single row.
    const double t = 1.25 - 0.6 * y / std::max(1, height - 1);
    fill.row(y).setTo(colour * t);
  }
  cv::Mat mask = cv::Mat::zeros(b.size(), CV_8U);
  cv::rectangle(mask, cv::Rect(inner.x + r, inner.y, inner.width - 2 * r, inner.height), 255, cv::FILLED);
  cv::rectangle(mask, cv::Rect(inner.x, inner.y + r, inner.width, inner.height - 2 * r), 255, cv::FILLED);
  // Two crossed rectangles leave the four corners open and these discs round them. `br()` lies one
  // past the last pixel, hence the extra -1 on the right and bottom.
  for (const cv::Point c : {cv::Point(inner.x + r, inner.y + r), cv::Point(inner.br().x - r - 1, inner.y + r),
                            cv::Point(inner.x + r, inner.br().y - r - 1), cv::Point(inner.br().x - r - 1, inner.br().y - r - 1)}) {
    cv::circle(mask, c, r, 255, cv::FILLED, cv::LINE_AA);
  }
  fill.copyTo(b, mask);
  cv::RNG rng(seed);
  for (int i = 0; i < 6; ++i) {
    const cv::Point p(rng.uniform(r, width - r), rng.uniform(r, height - r));
    cv::circle(b, p, std::max(1, height / 12), colour * 0.7, cv::FILLED, cv::LINE_AA);
  }
  // Text size follows the height: 60 rows give scale 1, a white stroke of 2 and a dark stroke of
  // 5. The dark one is drawn first so that it shows only as a rim.
  const double scale = height / 60.0;
  int base = 0;
  const cv::Size ts = cv::getTextSize(label, cv::FONT_HERSHEY_DUPLEX, scale, std::max(1, static_cast<int>(2 * scale)), &base);
  const cv::Point org((width - ts.width) / 2, (height + ts.height) / 2);
  cv::putText(b, label, org, cv::FONT_HERSHEY_DUPLEX, scale, cv::Scalar(20, 20, 20), std::max(2, static_cast<int>(5 * scale)), cv::LINE_AA);
  cv::putText(b, label, org, cv::FONT_HERSHEY_DUPLEX, scale, cv::Scalar(255, 255, 255), std::max(1, static_cast<int>(2 * scale)), cv::LINE_AA);
  return b;
}

// The patch must lie wholly inside the frame, as OpenCV throws on a region that reaches past the
// edge.
void paste(cv::Mat& frame, const cv::Mat& patch, int x, int y) { patch.copyTo(frame(cv::Rect(x, y, patch.cols, patch.rows))); }

void write_template(const std::string& dir, const std::string& name, const cv::Mat& image) {
  fs::create_directories(dir);
  if (!sarvik::image_codec::write_file((fs::path(dir) / (name + ".png")).string(), image)) throw std::runtime_error("cannot write template " + name);
}

cv::Mat render_number(const std::string& text, cv::Size size, NumberGround ground, uint64_t seed) {
  // The font is loaded on a thread's first call and kept for its later ones; each thread has its
  // own FreeType object.
  static thread_local cv::Ptr<cv::freetype::FreeType2> ft;
  if (!ft) {
    ft = cv::freetype::createFreeType2();
    ft->loadFontData(FONT, 0);
  }
  cv::RNG rng(seed);
  cv::Mat img(size, CV_8UC3);
  if (ground == NumberGround::grass) {
    const cv::Mat n = smooth_noise(size, 2.0, seed);
    const double base = rng.uniform(110.0, 165.0);
    for (int y = 0; y < size.height; ++y) {
      for (int x = 0; x < size.width; ++x) {
        const double l = n.at<float>(y, x) * 22.0 + rng.gaussian(5.0);
        img.at<cv::Vec3b>(y, x) = cv::Vec3b(cv::saturate_cast<uint8_t>(40 + 0.3 * l), cv::saturate_cast<uint8_t>(base + l),
                                            cv::saturate_cast<uint8_t>(60 + 0.5 * l));
      }
    }
  } else {
    // A bright pill: light, saturated ground whose blue channel stays below the white cut.
    const cv::Scalar pills[] = {cv::Scalar(70, 205, 245), cv::Scalar(235, 140, 235), cv::Scalar(120, 225, 200)};
    const cv::Scalar c = pills[rng.uniform(0, 3)];
    img.setTo(cv::Scalar(40, 40, 40));
    cv::rectangle(img, cv::Rect(1, 2, size.width - 2, size.height - 4), c, cv::FILLED, cv::LINE_AA);
    for (int y = 0; y < size.height; ++y) {
      for (int x = 0; x < size.width; ++x) {
        cv::Vec3b& p = img.at<cv::Vec3b>(y, x);
        // One offset goes to all three channels, so the noise changes brightness and hardly the
        // hue.
        const int d = static_cast<int>(rng.gaussian(4.0));
        for (int k = 0; k < 3; ++k) p[k] = cv::saturate_cast<uint8_t>(p[k] + d);
      }
    }
  }
  const int margin = 4, outline = 3;
  const int height = static_cast<int>(size.height * rng.uniform(0.62, 0.72));
  int baseline = 0;
  cv::Size ts = ft->getTextSize(text, height, -1, &baseline);
  int h = height;
  // Shrinks the font until the text leaves 4 pixels free on both sides: a 100 pixel region allows
  // 92. It stops at height 8 even if the text is still wider.
  while (ts.width > size.width - 2 * margin && h > 8) {
    --h;
    ts = ft->getTextSize(text, h, -1, &baseline);
  }
  // The inner `max` keeps the range from being empty: when the text fills the width it becomes 4
  // to 5, which yields 4.
  const int x = std::max(margin, rng.uniform(margin, std::max(margin + 1, size.width - ts.width - margin)));
  const int y = (size.height + ts.height) / 2 + rng.uniform(-1, 2);
  const cv::Point org(x, y);
  // The outline has to come first, since the white fill then covers its inner half and leaves a
  // dark edge around the glyphs.
  ft->putText(img, text, org, h, cv::Scalar(25, 25, 25), outline, cv::LINE_AA, true);
  ft->putText(img, text, org, h, cv::Scalar(255, 255, 255), -1, cv::LINE_AA, true);
  return img;
}

std::vector<NumberSample> render_number_samples(int count, cv::Size size, NumberGround ground, uint64_t seed) {
  // Takes the engine's output by remainder instead of through a standard distribution, whose
  // results may differ between libraries.
  std::mt19937_64 rng(seed);
  auto spaced = [](int64_t v, char sep) {
    std::string digits = std::to_string(v), out;
    for (size_t i = 0; i < digits.size(); ++i) {
      // A separator goes in where the digits left are a multiple of three: 1234567 gets one before
      // the 2 and one before the 5. Testing `i` first prevents a leading separator, as in 123.
      if (i && (digits.size() - i) % 3 == 0 && sep) out += sep;
      out += digits[i];
    }
    return out;
  };
  std::vector<NumberSample> out;
  for (int i = 0; i < count; ++i) {
    NumberSample s;
    s.ground = ground;
    const int kind = static_cast<int>(rng() % 6);
    if (kind <= 2) {
      // Plain numbers with blank, comma or no separators: 3 to 7 digits.
      const int digits = 3 + static_cast<int>(rng() % 5);
      int64_t lo = 1;
      for (int d = 1; d < digits; ++d) lo *= 10;
      // With 3 digits `lo` is 100 and the value runs from 100 to 999, so the first digit is not
      // zero.
      s.value = lo + static_cast<int64_t>(rng() % static_cast<uint64_t>(9 * lo));
      s.text = spaced(s.value, kind == 0 ? ' ' : kind == 1 ? ',' : '\0');
    } else if (kind == 3) {
      const int64_t tenths = 10 + static_cast<int64_t>(rng() % 9990);  // 1.0K .. 999.9K
      // Counting in tenths keeps text and value exact: 125 gives 12500 and "12.5K", while 120
      // gives 12000 and "12K" without a decimal.
      s.value = tenths * 100;
      s.text = tenths % 10 ? std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + "K"
                           : std::to_string(tenths / 10) + "K";
    } else if (kind == 4) {
      const int64_t tenths = 10 + static_cast<int64_t>(rng() % 90);  // 1.0M .. 9.9M
      s.value = tenths * 100000;
      // Unlike the K form, this one keeps a zero decimal: 20 tenths give 2000000 and "2.0M".
      s.text = std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + "M";
    } else {
      s.value = 100 + static_cast<int64_t>(rng() % 900);
      s.text = std::to_string(s.value);
    }
    // Each crop has its own seed, and up to 1000 samples the seeds of neighbouring sets do not
    // overlap: set 4 ends at 4999 and set 5 starts at 5000.
    s.crop = render_number(s.text, size, ground, seed * 1000 + static_cast<uint64_t>(i));
    out.push_back(std::move(s));
  }
  return out;
}

// The random number separates processes and the counter separates calls within one. Removing the
// folder is left to the caller.
std::string make_temp_dir(const std::string& tag) {
  static int counter = 0;
  std::random_device rd;
  const fs::path p = fs::temp_directory_path() /
                     ("sarvik-" + tag + "-" + std::to_string(rd()) + "-" + std::to_string(++counter));
  fs::create_directories(p);
  return p.string();
}

}  // namespace sarvik::testsupport
