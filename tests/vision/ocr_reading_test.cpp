// Reading rendered game-style numbers through the whole pipeline (preparations, Tesseract
// modes and the vote), on the ground kinds the game shows them on.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/vision_fixtures.h"
#include "vision/vision.h"

namespace sarvik::vision {
namespace {

using testsupport::NumberGround;
using testsupport::NumberSample;

Vision& reading_vision() {
  static Vision v(std::string("templates"));
  return v;
}

struct ReadCase {
  const char* name;
  NumberGround ground;
  cv::Size size;
  bool white_reader;
  int count;
  uint64_t seed;
};

class NumberReading : public ::testing::TestWithParam<ReadCase> {};

TEST_P(NumberReading, ReadsAtLeast98PercentExactly) {
  const ReadCase c = GetParam();
  Vision& v = reading_vision();
  ASSERT_TRUE(v.ocr_available());
  const auto samples = testsupport::render_number_samples(c.count, c.size, c.ground, c.seed);
  int exact = 0;
  std::vector<std::string> misses;
  for (const NumberSample& s : samples) {
    // The crop sits in a frame at a realistic place; the reader cuts it out again.
    cv::Mat frame(900, 1600, CV_8UC3, cv::Scalar(30, 90, 40));
    testsupport::paste(frame, s.crop, 60, 120);
    const Region roi{60, 120, c.size.width, c.size.height};
    const auto got = c.white_reader ? v.ocr_number_white(frame, roi) : v.ocr_number(frame, roi);
    if (got && *got == s.value) {
      ++exact;
    } else {
      misses.push_back(s.text + " -> " + (got ? std::to_string(*got) : "absent"));
    }
  }
  std::string report;
  for (const auto& m : misses) report += m + "; ";
  EXPECT_GE(exact * 100, 98 * c.count) << c.name << ": " << exact << "/" << c.count << " exact; misses: " << report;
}

INSTANTIATE_TEST_SUITE_P(
    RenderedNumbers, NumberReading,
    ::testing::Values(ReadCase{"loot_on_grass", NumberGround::grass, {180, 34}, false, 60, 11},
                      ReadCase{"loot_on_grass_small", NumberGround::grass, {150, 28}, false, 40, 12},
                      ReadCase{"own_resource_on_pill", NumberGround::pill, {185, 36}, true, 60, 14}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sarvik::vision
