// Masters of unknown scale found on one shared analysis of a frame: on every staged screen of
// the simulated game each master lands on the element's own place; the shared form agrees with
// the exhaustive one.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "app/yaml_io.h"
#include "calibration/auto_calibrate_rules.h"
#include "calibration/master_set.h"
#include "image_codec/image_codec.h"
#include "vdevice/world/game_world.h"
#include "vision/scaled_search.h"
#include "vision/worker_pool.h"

namespace sarvik::calibration {
namespace {

const std::string MASTERS = std::string(SARVIK_SOURCE_DIR) + "/master_templates";

TEST(ScaledSearch, EveryShippedMasterIsFoundAtItsPlaceOnTheGamesScreens) {
  const cv::Size size(1280, 720);
  // The scenario the masters were cut from.
  const Value scenario = yaml::load_file(std::string(SARVIK_SOURCE_DIR) + "/tools/vdevice/examples/default_game.yaml");
  const auto sc = vdevice::world::parse_scenario(scenario);
  const std::vector<double> scales = build_scale_steps(resolution_ratios(1280, 720, 1920, 1080).ratio);
  vision::WorkerPool pool(2);
  int checked = 0;
  for (const auto& shot : vdevice::world::calibration_shots(sc, size, 3.0)) {
    std::vector<cv::Mat> masters;
    std::vector<std::pair<std::string, cv::Rect>> truth;
    for (const auto& [name, rect] : shot.elements) {
      // Loot numbers differ from base to base: their masters are regions, never matched.
      if (is_auto_region_element(name) || name.rfind("battle_loot_", 0) == 0) continue;
      masters.push_back(sarvik::image_codec::read_file(MASTERS + "/" + name + ".png"));
      ASSERT_FALSE(masters.back().empty()) << name;
      truth.emplace_back(name, rect);
    }
    vision::FrameAnalysis analysis(shot.frame);
    const auto hits = vision::find_best_scaled_many(analysis, masters, scales, &pool);
    EXPECT_LE(analysis.stats().levels_prepared, 3);  // one analysis per level, shared by all
    for (size_t i = 0; i < hits.size(); ++i) {
      const auto& [name, rect] = truth[i];
      ASSERT_TRUE(hits[i]) << name;
      EXPECT_GE(hits[i]->score, 0.85) << name;
      // Several look-alikes (badges, bubbles of one type) may stand on one screen.
      if (name == "upgrade_arrow_badge" || name.find("bubble") != std::string::npos) continue;
      EXPECT_LE(std::abs(hits[i]->box.x - rect.x) + std::abs(hits[i]->box.y - rect.y), 4) << name;
      EXPECT_LE(std::abs(hits[i]->box.width - rect.width), 3) << name;
      ++checked;
    }
  }
  EXPECT_GT(checked, 50);
}

// A frame of noise with three pictures pasted at other sizes: the shared search and the
// exhaustive one agree on place, scale and score, and on an absent picture.
TEST(ScaledSearch, AgreesWithTheExhaustiveSearch) {
  cv::RNG rng(7);
  cv::Mat frame(360, 640, CV_8UC3);
  rng.fill(frame, cv::RNG::UNIFORM, 0, 255);
  cv::GaussianBlur(frame, frame, {0, 0}, 3);
  auto picture = [&](int w, int h) {
    cv::Mat p(h, w, CV_8UC3);
    rng.fill(p, cv::RNG::UNIFORM, 0, 255);
    cv::GaussianBlur(p, p, {0, 0}, 1.5);
    cv::circle(p, {w / 2, h / 2}, std::min(w, h) / 3, cv::Scalar(255, 220, 0), -1);
    return p;
  };
  cv::Mat absent(80, 80, CV_8UC3, cv::Scalar(200, 0, 200));
  cv::line(absent, {0, 0}, {79, 79}, cv::Scalar(0, 255, 0), 9);
  cv::line(absent, {79, 0}, {0, 79}, cv::Scalar(0, 255, 0), 9);
  const std::vector<cv::Mat> pictures = {picture(120, 90), picture(60, 60), picture(200, 70), absent};
  const std::vector<double> scales = build_scale_steps(0.8);
  const std::vector<std::pair<cv::Point, double>> pasted = {{{40, 30}, 0.8}, {{400, 50}, 0.7}, {{200, 240}, 1.1}};
  for (size_t i = 0; i < pasted.size(); ++i) {
    cv::Mat scaled;
    cv::resize(pictures[i], scaled, vision::scaled_size(pictures[i].size(), pasted[i].second), 0, 0, cv::INTER_AREA);
    scaled.copyTo(frame(cv::Rect(pasted[i].first, scaled.size())));
  }
  vision::FrameAnalysis analysis(frame);
  const auto fast = vision::find_best_scaled_many(analysis, pictures, scales, nullptr);
  for (size_t i = 0; i < pictures.size(); ++i) {
    const auto plain = vision::find_best_scaled_plain(frame, pictures[i], scales);
    ASSERT_TRUE(fast[i] && plain) << i;
    if (i < pasted.size()) {
      EXPECT_NEAR(fast[i]->score, plain->score, 1e-3) << i;
      EXPECT_EQ(fast[i]->box, plain->box) << i;
      EXPECT_EQ(fast[i]->scale, pasted[i].second) << i;
      EXPECT_GE(fast[i]->score, 0.99) << i;
    } else {
      EXPECT_LT(fast[i]->score, 0.75);  // not on the frame
      EXPECT_LE(fast[i]->score, plain->score + 1e-4);
    }
  }
  // An empty picture or frame, and scales that never fit.
  EXPECT_FALSE(vision::find_best_scaled(analysis, cv::Mat(), scales));
  EXPECT_FALSE(vision::find_best_scaled(analysis, pictures[0], {5.0, 9.0}));
  EXPECT_FALSE(vision::find_best_scaled_plain(cv::Mat(), pictures[0], scales));
}

}  // namespace
}  // namespace sarvik::calibration
