// Bots of one process share what does not change while they run: template pixels, template
// spectra and the OCR engines; each keeps its own matches and readings.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "support/vision_fixtures.h"
#include "vision/ocr_engine.h"
#include "vision/shared_templates.h"
#include "vision/vision.h"

namespace sarvik::vision {
namespace {

namespace ts = sarvik::testsupport;

// Two screens of one size with the same button at different places, and the button on disk.
struct SharedVisionScreens {
  std::string dir = ts::make_temp_dir("shared_tpl");
  cv::Mat button = ts::render_button(90, 60, cv::Scalar(40, 170, 230), "GO", 21);
  cv::Mat left = ts::render_scene(640, 360, 4);
  cv::Mat right = ts::render_scene(640, 360, 5);
  SharedVisionScreens() {
    ts::paste(left, button, 40, 250);    // centre (85, 280)
    ts::paste(right, button, 500, 30);   // centre (545, 60)
    ts::write_template(dir, "go_button", button);
  }
};

TEST(SharedVision, TwoVisionsHoldOneCopyOfATemplateAndItsSpectra) {
  SharedVisionScreens s;
  Vision first(s.dir);
  Vision second(s.dir);
  const auto a = first.load_template("go_button");
  const auto b = second.load_template("go_button");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->data, b->data);

  const auto hit = first.template_match(s.left, "go_button");
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->x, 85);
  EXPECT_EQ(hit->y, 280);
  // The second bot's first search on a screen of that size finds the spectrum the first one kept.
  EXPECT_EQ(second.stats().spectra_reused, 0);
  const auto other = second.template_match(s.right, "go_button");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->x, 545);
  EXPECT_EQ(other->y, 60);
  EXPECT_GT(second.stats().spectra_reused, 0);
}

TEST(SharedVision, AChangedTemplateFileIsReadAgainAfterClearCache) {
  SharedVisionScreens s;
  Vision v(s.dir);
  ASSERT_TRUE(v.template_match(s.left, "go_button"));
  // A calibration cuts the template anew (same size, other pixels) and reloads.
  const cv::Mat replacement = ts::render_button(90, 60, cv::Scalar(200, 60, 90), "NO", 22);
  ts::write_template(s.dir, "go_button", replacement);
  v.clear_cache();
  const auto now = v.load_template("go_button");
  ASSERT_TRUE(now);
  EXPECT_EQ(cv::norm(*now, replacement, cv::NORM_INF), 0.0);
  EXPECT_FALSE(v.template_match(s.left, "go_button", 0.9));
}

TEST(SharedVision, TemplatesAreFreedWithTheLastVisionUsingThem) {
  SharedVisionScreens s;
  const size_t before = shared_template_count();
  {
    Vision v(s.dir);
    ASSERT_TRUE(v.load_template("go_button"));
    EXPECT_EQ(shared_template_count(), before + 1);
  }
  EXPECT_EQ(shared_template_count(), before);
}

TEST(SharedVision, BotsOnTwoThreadsMatchAndReadTheirOwnScreens) {
  SharedVisionScreens s;
  const auto data = find_tesseract("auto");
  if (!data) GTEST_SKIP() << "no Tesseract language data on this machine";
  const cv::Mat number = ts::render_number("12345", {180, 34}, ts::NumberGround::grass, 3);
  const cv::Mat other_number = ts::render_number("678", {180, 34}, ts::NumberGround::grass, 4);
  // Keeps the process's engines for this data alive across both bots.
  OcrEngine keeper(*data);
  ASSERT_TRUE(keeper.available());
  std::atomic<int> wrong{0};
  auto bot = [&](const cv::Mat& screen, cv::Point centre, const cv::Mat& crop, int64_t value) {
    Vision v(s.dir);
    cv::Mat frame = screen.clone();
    ts::paste(frame, crop, 300, 150);
    for (int i = 0; i < 6; ++i) {
      const auto m = v.template_match(frame, "go_button");
      if (!m || m->x != centre.x || m->y != centre.y) ++wrong;
      const auto read = v.ocr_number(frame, Region{300, 150, crop.cols, crop.rows});
      if (!read || *read != value) ++wrong;
    }
  };
  std::thread one(bot, s.left, cv::Point(85, 280), number, 12345);
  std::thread two(bot, s.right, cv::Point(545, 60), other_number, 678);
  one.join();
  two.join();
  EXPECT_EQ(wrong.load(), 0);
  // Both bots read through the engines of one pool: at most one each for two readers at once.
  EXPECT_GE(ocr_engines_made(*data), 1u);
  EXPECT_LE(ocr_engines_made(*data), 2u);
}

TEST(SharedVision, ReadersInTurnUseOneEngine) {
  const auto data = find_tesseract("auto");
  if (!data) GTEST_SKIP() << "no Tesseract language data on this machine";
  OcrEngine first(*data);
  OcrEngine second(*data);
  const cv::Mat crop = ts::render_number("4096", {180, 34}, ts::NumberGround::pill, 9);
  cv::Mat grey;
  cv::cvtColor(crop, grey, cv::COLOR_BGR2GRAY);
  ASSERT_TRUE(first.read(grey, 7, OCR_WHITELIST));
  const size_t made = ocr_engines_made(*data);
  ASSERT_TRUE(second.read(grey, 7, OCR_WHITELIST));
  EXPECT_EQ(ocr_engines_made(*data), made);
}

}  // namespace
}  // namespace sarvik::vision
