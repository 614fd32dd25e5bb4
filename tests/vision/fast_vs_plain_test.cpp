// The spectral matcher must agree with the plain resize + cv::matchTemplate form: the same
// accept/reject decisions and scores within 1e-4, on a set of screens and templates.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "support/vision_fixtures.h"
#include "vision/correlation.h"
#include "vision/vision.h"
#include "vision/worker_pool.h"

namespace sarvik::vision {
namespace {

namespace ts = sarvik::testsupport;

// Runs the spectral matcher and the plain one side by side on the same generated scenes and
// compares their results. The first two tests work on raw score maps, including flat areas where
// the normalised score has no variance to divide by. The last one goes through two complete
// matchers, which see the same frames and templates in the same order, so their remembered hits
// can be compared at the end.
TEST(SpectralScores, AgreeWithMatchTemplate) {
  WorkerPool pool(2);
  for (uint64_t seed : {21, 22}) {
    const cv::Mat frame = ts::render_scene(960, 540, seed);
    // Prepared once per scene and reused for 15 templates, three cuts at five scales. Each
    // template is prepared with this image's DFT size, because spectra can only be multiplied at
    // equal size.
    const PreparedImage prepared(frame, &pool);
    const cv::Rect cuts[] = {{100, 100, 110, 70}, {500, 300, 60, 40}, {20, 400, 90, 90}};
    for (const cv::Rect& cut : cuts) {
      const cv::Mat templ = frame(cut).clone();
      for (double scale : {0.8, 0.9322, 1.0, 1.1489, 1.25}) {
        cv::Mat scaled;
        // The cast truncates: the 110 x 70 cut at 0.9322 becomes 102 x 65, which gives a score map
        // of 859 x 476.
        cv::resize(templ, scaled, cv::Size(static_cast<int>(templ.cols * scale), static_cast<int>(templ.rows * scale)), 0,
                   0, cv::INTER_AREA);
        const cv::Mat fast = correlation_scores(prepared, *prepare_template(scaled, prepared.dft_size()));
        const cv::Mat plain = plain_correlation_scores(frame, scaled);
        // Must stop the test on a mismatch, since the lookup at the other map's peak and the
        // difference below need equal sizes.
        ASSERT_EQ(fast.size(), plain.size());
        double fmax, pmax;
        cv::Point floc, ploc;
        cv::minMaxLoc(fast, nullptr, &fmax, nullptr, &floc);
        cv::minMaxLoc(plain, nullptr, &pmax, nullptr, &ploc);
        EXPECT_NEAR(fmax, pmax, 1e-4) << "seed " << seed << " cut " << cut << " scale " << scale;
        // Read at the plain map's peak, so an equally high peak in another place does not pass.
        EXPECT_NEAR(fast.at<float>(ploc), pmax, 1e-4);
        // Everywhere the window has texture the maps agree closely too.
        cv::Mat diff;
        cv::absdiff(fast, plain, diff);
        EXPECT_LT(cv::mean(diff)[0], 5e-5);
      }
    }
  }
}

TEST(SpectralScores, FlatTemplatesAndFlatWindowsFollowOpenCV) {
  cv::Mat frame = ts::render_scene(320, 180, 5);
  frame(cv::Rect(40, 40, 80, 60)).setTo(cv::Scalar(30, 160, 60));
  const PreparedImage prepared(frame, nullptr);
  const cv::Mat flat(20, 20, CV_8UC3, cv::Scalar(30, 160, 60));
  cv::Mat diff;
  cv::absdiff(correlation_scores(prepared, *prepare_template(flat, prepared.dft_size())), plain_correlation_scores(frame, flat), diff);
  // Every position is checked, not just the peak: a flat template has zero variance, so its score
  // comes from a special case.
  EXPECT_EQ(cv::countNonZero(diff.reshape(1) > 1e-6), 0);
  const cv::Mat textured = frame(cv::Rect(150, 100, 30, 30)).clone();
  const cv::Mat fast = correlation_scores(prepared, *prepare_template(textured, prepared.dft_size()));
  const cv::Mat plain = plain_correlation_scores(frame, textured);
  // Inside the flat block both call the score 0.
  EXPECT_EQ(fast.at<float>(50, 50), 0.0f);
  // The 30 x 30 window at (50, 50) covers 50 to 79 on both axes, wholly inside the flat block. The
  // score must be exactly 0, not rounding noise divided by a tiny variance.
  EXPECT_EQ(plain.at<float>(50, 50), 0.0f);
}

struct Case {
  std::string name;
  std::optional<double> confidence;
};

TEST(SpectralVision, SameDecisionsAndScoresAsThePlainForm) {
  const std::string dir = ts::make_temp_dir("tpl");
  std::vector<cv::Mat> frames;
  for (uint64_t seed : {31, 32, 33}) frames.push_back(ts::render_scene(800, 450, seed));
  const cv::Mat a = ts::render_button(70, 44, cv::Scalar(40, 170, 230), "A", 1);
  const cv::Mat b = ts::render_button(56, 56, cv::Scalar(200, 120, 60), "B", 2);
  const cv::Mat c = ts::render_button(64, 40, cv::Scalar(90, 60, 200), "C", 3);
  ts::paste(frames[0], a, 40, 380);
  cv::Mat b_small;
  // 56 pixels shrink to 50, while the template is stored at full size, so a hit here depends on
  // the scale search.
  cv::resize(b, b_small, cv::Size(), 0.9, 0.9, cv::INTER_AREA);
  ts::paste(frames[1], b_small, 700, 20);
  ts::paste(frames[2], a, 300, 200);
  ts::paste(frames[2], a, 500, 200);
  ts::write_template(dir, "a_button", a);
  ts::write_template(dir, "b_button", b);
  // Never pasted into a frame, so this template supplies the expected misses.
  ts::write_template(dir, "c_button", c);
  ts::write_template(dir, "patch_icon", frames[1](cv::Rect(200, 150, 48, 36)).clone());

  Vision fast(dir, 0.8, DEFAULT_SCALE_STEPS, 150, 7, "auto", 1600, std::nullopt, DEFAULT_MAX_SCALE_GAP, MatchTuning{2});
  MatchTuning plain_tuning;
  plain_tuning.plain = true;
  // Same settings as the fast matcher apart from the tuning, so a difference can only come from
  // the way scores are computed.
  Vision plain(dir, 0.8, DEFAULT_SCALE_STEPS, 150, 7, "auto", 1600, std::nullopt, DEFAULT_MAX_SCALE_GAP, plain_tuning);
  const std::vector<Case> cases{{"a_button", std::nullopt}, {"b_button", std::nullopt}, {"b_button", 0.95},
                                {"c_button", std::nullopt}, {"patch_icon", 0.7}, {"a_button", 0.6}};
  int found = 0;
  for (size_t f = 0; f < frames.size(); ++f) {
    for (const Case& c : cases) {
      const auto x = fast.template_match(frames[f], c.name, c.confidence);
      const auto y = plain.template_match(frames[f], c.name, c.confidence);
      ASSERT_EQ(x.has_value(), y.has_value()) << "frame " << f << " " << c.name;
      if (x) {
        ++found;
        EXPECT_NEAR(x->score, y->score, 1e-4);
        EXPECT_NEAR(x->x, y->x, 1);
        EXPECT_NEAR(x->y, y->y, 1);
      }
      // Compared on misses too, where the decision alone would hide a drift in score.
      EXPECT_NEAR(fast.best_match_score(frames[f], c.name), plain.best_match_score(frames[f], c.name), 1e-4);
      const auto xs = fast.find_all(frames[f], c.name, c.confidence);
      const auto ys = plain.find_all(frames[f], c.name, c.confidence);
      ASSERT_EQ(xs.size(), ys.size()) << "frame " << f << " " << c.name;
      // Pairing by index also requires both lists to come in the same score order.
      for (size_t i = 0; i < xs.size(); ++i) EXPECT_NEAR(xs[i].score, ys[i].score, 1e-4);
    }
  }
  // Two matchers that found nothing would agree everywhere. The a_button cases alone can give 4
  // hits: two thresholds on the two frames that hold it.
  EXPECT_GE(found, 4);  // the set holds hits as well as misses
  EXPECT_EQ(fast.last_hit("a_button"), plain.last_hit("a_button"));
}

}  // namespace
}  // namespace sarvik::vision
