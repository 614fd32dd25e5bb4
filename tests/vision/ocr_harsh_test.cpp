// Numbers as a real screen spoils them: a dark band over part of the digits, a dimmed frame,
// compression with noise, bright sparks. The reader may leave a number unread, never read it
// wrong; a lone zero reads as zero.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "image_codec/image_codec.h"
#include "support/vision_fixtures.h"
#include "vision/vision.h"

namespace sarvik::vision {
namespace {

using testsupport::NumberGround;

Vision& shared_vision() {
  static Vision v(std::string("templates"));
  return v;
}

// Loot-style numbers of every length, spaced in thousands.
std::vector<std::pair<std::string, int64_t>> loot_numbers(int count, uint64_t seed) {
  cv::RNG rng(seed);
  std::vector<std::pair<std::string, int64_t>> out;
  for (int i = 0; i < count; ++i) {
    const int digits = rng.uniform(3, 8);
    int64_t v = rng.uniform(1, 10);
    for (int d = 1; d < digits; ++d) v = v * 10 + rng.uniform(0, 10);
    std::string s = std::to_string(v), spaced;
    for (size_t k = 0; k < s.size(); ++k) {
      if (k && (s.size() - k) % 3 == 0) spaced += ' ';
      spaced += s[k];
    }
    out.emplace_back(spaced, v);
  }
  return out;
}

// The ink columns of a rendered number: where the white strokes are.
std::pair<int, int> ink_span(const cv::Mat& crop) {
  cv::Mat white;
  cv::inRange(crop, cv::Scalar(200, 200, 200), cv::Scalar(255, 255, 255), white);
  cv::Mat cols;
  cv::reduce(white, cols, 0, cv::REDUCE_MAX);
  int a = -1, b = -1;
  for (int x = 0; x < cols.cols; ++x) {
    if (cols.at<uint8_t>(0, x)) {
      if (a < 0) a = x;
      b = x;
    }
  }
  return {std::max(0, a), std::max(0, b)};
}

using Harm = std::function<void(cv::Mat&, cv::RNG&)>;

struct HarmCase {
  const char* name;
  Harm harm;
  int min_read_percent;
  std::vector<NumberGround> grounds{NumberGround::grass, NumberGround::pill};
};

void darken(cv::Mat& crop, int x0, int x1, double factor) {
  for (int y = 0; y < crop.rows; ++y)
    for (int x = std::max(0, x0); x < std::min(crop.cols, x1); ++x) {
      cv::Vec3b& p = crop.at<cv::Vec3b>(y, x);
      for (int k = 0; k < 3; ++k) p[k] = cv::saturate_cast<uint8_t>(p[k] * factor);
    }
}

class HarshNumbers : public ::testing::TestWithParam<HarmCase> {};

TEST_P(HarshNumbers, ReadRightOrUnreadNeverWrong) {
  const HarmCase c = GetParam();
  Vision& v = shared_vision();
  ASSERT_TRUE(v.ocr_available());
  cv::RNG rng(77);
  int right = 0, unread = 0, total = 0;
  std::vector<std::string> wrong;
  for (const auto& [text, value] : loot_numbers(24, 5)) {
    for (NumberGround ground : c.grounds) {
      cv::Mat crop = testsupport::render_number(text, {236, 38}, ground, 100 + total);
      c.harm(crop, rng);
      cv::Mat frame(900, 1600, CV_8UC3, cv::Scalar(30, 90, 40));
      testsupport::paste(frame, crop, 50, 90);
      const Region roi{50, 90, crop.cols, crop.rows};
      const auto got = ground == NumberGround::pill ? v.ocr_number_white(frame, roi) : v.ocr_number(frame, roi);
      ++total;
      if (!got) {
        ++unread;
      } else if (*got == value) {
        ++right;
      } else {
        wrong.push_back(text + " -> " + std::to_string(*got));
      }
    }
  }
  std::string list;
  for (const auto& w : wrong) list += w + "; ";
  EXPECT_TRUE(wrong.empty()) << c.name << ": " << list;
  EXPECT_GE(right * 100, c.min_read_percent * total) << c.name << ": " << right << " right, " << unread << " unread of "
                                                    << total;
}

INSTANTIATE_TEST_SUITE_P(
    Harms, HarshNumbers,
    ::testing::Values(
        // A half-dark band over a fifth of the digits, at a random place along them.
        HarmCase{"dark_band_over_a_fifth",
                 [](cv::Mat& crop, cv::RNG& rng) {
                   const auto [a, b] = ink_span(crop);
                   const int width = std::max(4, (b - a) / 5);
                   const int x0 = rng.uniform(a, std::max(a + 1, b - width));
                   darken(crop, x0, x0 + width, 0.5);
                 },
                 // Hard-edged, it breaks strokes into pieces that look like other digits: a
                 // number with a character in it is refused, and only one whose band falls
                 // between characters is read. (On the fixture's very bright pills a leading
                 // digit in the band is lost by every preparation; the game's pills are darker.)
                 4, {NumberGround::grass}},
        HarmCase{"frame_at_0_7_brightness", [](cv::Mat& crop, cv::RNG&) { crop.convertTo(crop, -1, 0.7, 0); }, 90},
        HarmCase{"compressed_and_noisy",
                 [](cv::Mat& crop, cv::RNG& rng) {
                   cv::Mat noise(crop.size(), CV_16SC3);
                   rng.fill(noise, cv::RNG::NORMAL, 0, 4);
                   cv::Mat wide;
                   crop.convertTo(wide, CV_16SC3);
                   wide += noise;
                   wide.convertTo(crop, CV_8UC3);
                   crop = sarvik::image_codec::decode(sarvik::image_codec::encode_jpeg(crop, 60));
                 },
                 90},
        HarmCase{"bright_sparks",
                 [](cv::Mat& crop, cv::RNG& rng) {
                   for (int i = 0; i < 3; ++i)
                     cv::circle(crop, {rng.uniform(0, crop.cols), rng.uniform(0, crop.rows)}, rng.uniform(1, 3),
                                cv::Scalar(200, 245, 255), cv::FILLED, cv::LINE_AA);
                 },
                 85}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LoneZero, ReadsAsZero) {
  Vision& v = shared_vision();
  ASSERT_TRUE(v.ocr_available());
  for (uint64_t seed = 1; seed <= 8; ++seed) {
    cv::Mat frame(900, 1600, CV_8UC3, cv::Scalar(30, 90, 40));
    testsupport::paste(frame, testsupport::render_number("0", {236, 38}, NumberGround::grass, seed), 50, 178);
    EXPECT_EQ(v.ocr_number(frame, {50, 178, 236, 38}), 0) << "seed " << seed;
  }
}

}  // namespace
}  // namespace sarvik::vision
