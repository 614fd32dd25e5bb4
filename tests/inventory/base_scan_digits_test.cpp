// The glyph readers: on constructed glyphs whose overlaps are known exactly, and on the
// simulated game's own badges and counters.
#include <filesystem>

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "image_codec/image_codec.h"
#include "inventory/base_scan_digits.h"
#include "inventory/base_scan_types.h"
#include "scan_fixture.h"
#include "support/temp_dir.h"

namespace sarvik::inventory {
namespace {

using testing::TempDir;

// Digit d: the pixels of a 30 x 30 square where (row + column) % 10 == d. The ten patterns
// are disjoint and each spans the whole square, so a glyph's overlap with them is exact.
cv::Mat stripes(int d) {
  cv::Mat m = cv::Mat::zeros(30, 30, CV_8U);
  for (int r = 0; r < 30; ++r)
    for (int c = 0; c < 30; ++c)
      if ((r + c) % 10 == d) m.at<uchar>(r, c) = 255;
  return m;
}

// The pattern with `drop` of its pixels removed, never one on the square's edge (the
// glyph's extent stays the same).
cv::Mat thinned(int d, int drop) {
  cv::Mat m = stripes(d);
  for (int r = 1; r < 29 && drop > 0; ++r)
    for (int c = 1; c < 29 && drop > 0; ++c)
      if (m.at<uchar>(r, c)) {
        m.at<uchar>(r, c) = 0;
        --drop;
      }
  return m;
}

void write_digits(const TempDir& dir, int count, bool slash) {
  for (int d = 0; d < count; ++d) sarvik::image_codec::write_file(dir.file("d" + std::to_string(d) + ".png"), stripes(d));
  if (slash) {
    cv::Mat s;
    cv::bitwise_or(stripes(0), stripes(1), s);
    sarvik::image_codec::write_file(dir.file("dslash.png"), s);
  }
}

// White glyph masks on a saturated blue badge, laid out left to right with the given gaps.
cv::Mat badge(const std::vector<std::pair<cv::Mat, int>>& glyphs_and_gaps_before) {
  int w = 4;
  for (const auto& [g, gap] : glyphs_and_gaps_before) w += gap + g.cols;
  cv::Mat out(34, w + 4, CV_8UC3, cv::Scalar(175, 95, 30));
  int x = 4;
  for (const auto& [g, gap] : glyphs_and_gaps_before) {
    x += gap;
    out(cv::Rect(x, 2, g.cols, g.rows)).setTo(cv::Scalar(255, 255, 255), g);
    x += g.cols;
  }
  return out;
}

// A word: letters 4 px wide, 2 px apart.
std::vector<std::pair<cv::Mat, int>> word() {
  const cv::Mat letter(30, 4, CV_8U, cv::Scalar(255));
  return {{letter, 0}, {letter, 2}, {letter, 2}, {letter, 1}};
}

TEST(DigitReader, ReadsTheNumberAfterTheWordAndNothingWithoutOne) {
  TempDir dir;
  write_digits(dir, 10, true);
  const DigitReader reader(dir.path());
  ASSERT_TRUE(reader.available());
  auto glyphs = word();
  glyphs.push_back({stripes(1), 7});
  glyphs.push_back({stripes(2), 3});
  const NumberReading r = reader.read_level(badge(glyphs));
  EXPECT_EQ(r.value, 12);
  EXPECT_DOUBLE_EQ(r.confidence, 1.0);
  EXPECT_EQ(reader.read_level(badge(word())).value, std::nullopt);
  // 21 is beyond a level badge's range.
  auto high = word();
  high.push_back({stripes(2), 7});
  high.push_back({stripes(1), 3});
  EXPECT_EQ(reader.read_level(badge(high)).value, std::nullopt);
  EXPECT_EQ(reader.read_number(badge(high)).value, 21);
}

TEST(DigitReader, OneDoubtfulGlyphFailsTheWholeNumber) {
  TempDir dir;
  write_digits(dir, 10, false);
  const DigitReader reader(dir.path());
  auto glyphs = word();
  glyphs.push_back({thinned(1, 9), 7});   // 81 of 90 pixels: 0.90
  glyphs.push_back({thinned(5, 41), 3});  // 49 of 90: 0.544
  EXPECT_EQ(reader.read_level(badge(glyphs)).value, std::nullopt);
  glyphs.back().first = thinned(5, 40);   // 50 of 90: 0.556
  const NumberReading r = reader.read_level(badge(glyphs));
  EXPECT_EQ(r.value, 15);
  EXPECT_NEAR(r.confidence, 50.0 / 90, 1e-9);
}

TEST(DigitReader, NineDigitTemplatesMakeItAvailableEightDoNot) {
  TempDir nine, eight, none;
  write_digits(nine, 9, false);
  write_digits(eight, 8, true);
  EXPECT_TRUE(DigitReader(nine.path()).available());
  EXPECT_FALSE(DigitReader(nine.path()).ratio_available());
  EXPECT_FALSE(DigitReader(eight.path()).available());
  EXPECT_FALSE(DigitReader(eight.path()).ratio_available());
  const DigitReader missing(none.file("nope"));
  EXPECT_FALSE(missing.available());
  EXPECT_EQ(missing.read_level(badge(word())).value, std::nullopt);
  EXPECT_EQ(missing.read_ratio(badge(word())).ratio, std::nullopt);
}

TEST(DigitReader, RatioTokensAndTheSlash) {
  EXPECT_EQ(tokens_to_ratio({"1", "1", "0", "/", "1", "1", "0"}), std::make_pair(int64_t(110), int64_t(110)));
  EXPECT_EQ(tokens_to_ratio({"1", "/", "2", "/", "3"}), std::nullopt);
  EXPECT_EQ(tokens_to_ratio({"/", "2"}), std::nullopt);
  EXPECT_EQ(tokens_to_ratio({"2", "/"}), std::nullopt);
  EXPECT_EQ(tokens_to_ratio({"2", "0"}), std::nullopt);

  TempDir dir;
  write_digits(dir, 10, true);
  const DigitReader reader(dir.path());
  ASSERT_TRUE(reader.ratio_available());
  // A glyph with all of stripe 0 and 72 of stripe 1: 0.9 as the slash (stripes 0 and 1),
  // 0.56 as the digit 0. The slash wins.
  cv::Mat slashy;
  cv::bitwise_or(stripes(0), thinned(1, 18), slashy);
  const RatioReading r = reader.read_ratio(badge({{stripes(2), 0}, {stripes(5), 3}, {slashy, 3}, {stripes(7), 3}}));
  ASSERT_TRUE(r.ratio.has_value());
  EXPECT_EQ(*r.ratio, std::make_pair(int64_t(25), int64_t(7)));
  EXPECT_NEAR(r.confidence, 0.9, 1e-9);
  // A total of 0 is no counter.
  EXPECT_EQ(reader.read_ratio(badge({{stripes(5), 0}, {slashy, 3}, {stripes(0), 3}})).ratio, std::nullopt);
}

TEST(DigitReader, MasksAndRuns) {
  EXPECT_TRUE(text_mask(cv::Mat()).empty());
  EXPECT_TRUE(text_mask(cv::Mat(5, 5, CV_8UC1, cv::Scalar(255))).empty());
  EXPECT_EQ(column_runs(std::vector<bool>{false, true, true, false, true}), (std::vector<ColumnRun>{{1, 3}, {4, 5}}));
  const auto clusters = cluster_runs({{0, 5}, {7, 9}, {40, 45}});
  ASSERT_EQ(clusters.size(), 2u);
  EXPECT_EQ(clusters[1].front(), (ColumnRun{40, 45}));
  EXPECT_EQ(segment_digit_runs({{0, 1}, {3, 6}}), (std::vector<ColumnRun>{{3, 6}}));
  EXPECT_EQ(glyph_iou(stripes(1), cv::Mat()), 0.0);
  EXPECT_TRUE(to_canvas(cv::Mat::zeros(10, 10, CV_8U)).empty());
  // A narrow glyph keeps its width.
  const cv::Mat one = to_canvas(cv::Mat(60, 10, CV_8U, cv::Scalar(255)));
  EXPECT_EQ(cv::countNonZero(one), 30 * 5);
}

TEST(DigitReader, ReadsTheGamesArmyCounters) {
  // Glyphs cut from the simulated game's level badges and counter at 1600x900, read on its
  // army counters at three sizes.
  const auto& set = testing::scan_set();
  const std::vector<std::pair<std::string, std::pair<int64_t, int64_t>>> armies = {
      {"troop_capacity: 240", {200, 240}},
      {"troop_capacity: 110\n    units: [{name: barbarian, count: 57}]", {57, 110}},
      {"troop_capacity: 103\n    units: [{name: giant, count: 19}, {name: archer, count: 8}]", {103, 103}},
      {"troop_capacity: 9\n    units: [{name: wizard, count: 1}]", {4, 9}},
  };
  for (cv::Size size : {cv::Size(1600, 900), cv::Size(1280, 720), cv::Size(1920, 1080)}) {
    for (const auto& [army, truth] : armies) {
      testing::WorldDevice dev("source: game\ngame:\n  army:\n    " + army + "\n", size);
      auto& w = dev.world();
      w.debug_open(vdevice::world::Screen::ArmyReview, 2.0);
      const cv::Mat frame = w.frame(2.5);
      const auto roi = w.element_rect("army_count_roi");
      ASSERT_TRUE(roi.has_value());
      const RatioReading r = set.digits->read_ratio(frame(*roi));
      ASSERT_TRUE(r.ratio.has_value()) << size << " " << army;
      EXPECT_EQ(*r.ratio, truth) << size << " " << army;
      EXPECT_GE(r.confidence, DEFAULT_MIN_DIGIT_SCORE);
    }
  }
}

TEST(TypeIdentifier, ThresholdAndVariantsOfOneType) {
  cv::Mat t(96, 96, CV_32F), noise(96, 96, CV_32F);
  cv::randn(t, 0, 1);
  cv::randn(noise, 0, 1);
  // Remove the template's part from the noise: then r*t + sqrt(1-r^2)*noise correlates r with t.
  const double proj = t.dot(noise) / t.dot(t);
  noise -= proj * t;
  noise *= std::sqrt(t.dot(t) / noise.dot(noise));
  auto icon = [&](double r) -> cv::Mat { return r * t + std::sqrt(1 - r * r) * noise; };
  const TypeTemplates templates{{"devor", {t}}};
  const TypeMatch low = classify_icon(icon(0.77), templates);
  EXPECT_FALSE(low.type.has_value());
  EXPECT_NEAR(low.score, 0.77, 1e-3);
  const TypeMatch ok = classify_icon(icon(0.7805), templates);
  EXPECT_EQ(ok.type, "devor");
  EXPECT_EQ(classify_icon(icon(0.9), {}).type, std::nullopt);
  EXPECT_EQ(icon_match_score(t, cv::Mat(10, 10, CV_32F)), 0.0);

  TempDir dir;
  cv::Mat a(40, 40, CV_8UC3), b(40, 40, CV_8UC3);
  cv::randu(a, 0, 255);
  cv::randu(b, 0, 255);
  sarvik::image_codec::write_file(dir.file("devor.png"), a);
  sarvik::image_codec::write_file(dir.file("devor_2.png"), b);
  sarvik::image_codec::write_file(dir.file("bomba.png"), b);
  dir.write("broken.png", "not a picture");
  const TypeIdentifier id(dir.path());
  ASSERT_TRUE(id.available());
  ASSERT_EQ(id.templates().size(), 2u);
  EXPECT_EQ(id.templates()[0].first, "bomba");
  EXPECT_EQ(id.templates()[1].first, "devor");
  EXPECT_EQ(id.templates()[1].second.size(), 2u);
  EXPECT_EQ(id.identify(a), "devor");
  EXPECT_EQ(id.identify(b), "bomba");  // the first found on ties: types in load order
  EXPECT_EQ(type_key_from_stem("qora_eliksir_burgu"), "qora_eliksir_burgu");
  EXPECT_EQ(type_key_from_stem("devor_12"), "devor");
  EXPECT_EQ(type_key_from_stem("_2"), "_2");
  EXPECT_FALSE(TypeIdentifier(dir.file("missing")).available());
  EXPECT_EQ(TypeIdentifier(dir.file("missing")).identify(a), std::nullopt);
}

TEST(TypeIdentifier, TellsEveryTrayIconOfTheGameApart) {
  // Each exported icon against every type: its own wins with a clear margin.
  const auto& set = testing::scan_set();
  for (const auto& entry : std::filesystem::directory_iterator(set.type_dir)) {
    const cv::Mat icon = sarvik::image_codec::read_file(entry.path().string());
    const TypeMatch m = set.types->identify_with_score(icon);
    EXPECT_EQ(m.type, type_key_from_stem(entry.path().stem().string())) << entry.path();
    double second = -1;
    for (const auto& [type, list] : set.types->templates()) {
      if (type == m.type) continue;
      for (const cv::Mat& tn : list) second = std::max(second, icon_match_score(norm_icon(icon), tn));
    }
    EXPECT_LT(second, m.score - 0.05) << entry.path();
  }
}

}  // namespace
}  // namespace sarvik::inventory
