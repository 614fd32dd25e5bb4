// Per-battle image rules: the bar reading and the point filter run once per battle, the
// emptiness test before and after every round, the world transform once per probed pinch.
#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

#include "attack/deploy_bar.h"
#include "attack/deploy_points.h"
#include "device/zoom_verify.h"

namespace {

// Draws three solid red cards and, to their right, slots marked only by dashed vertical edges.
// Cards are 107 px wide at a pitch of 121, and the outlines carry on from 369 + 121 = 490. The
// last one starts at 1337, since 1458 + 107 would pass 1500.
cv::Mat bar_frame() {
  cv::Mat img(900, 1600, CV_8UC3, cv::Scalar(40, 160, 60));
  cv::rectangle(img, {0, 740}, {1599, 899}, cv::Scalar(60, 60, 60), cv::FILLED);
  for (int left : {127, 248, 369}) cv::rectangle(img, {left, 760}, {left + 107, 860}, cv::Scalar(30, 40, 210), cv::FILLED);
  for (int left = 490; left + 107 < 1500; left += 121) {
    for (int x : {left, left + 107}) {
      // Dashes are 8 px tall with 6 px gaps, because the rectangle includes both corners.
      for (int y = 760; y < 860; y += 14) cv::rectangle(img, {x - 1, y}, {x + 1, y + 7}, cv::Scalar(245, 245, 245), cv::FILLED);
    }
  }
  return img;
}

// The fixed seed repeats the same picture on every run. Corners may start at -20, so rectangles
// also cut across the left and top edges.
cv::Mat textured(int w, int h) {
  cv::Mat img(h, w, CV_8UC3, cv::Scalar(70, 140, 60));
  cv::RNG rng(12345);
  for (int i = 0; i < 2500; ++i) {
    const cv::Scalar c(rng.uniform(0, 256), rng.uniform(0, 256), rng.uniform(0, 256));
    const cv::Point p(rng.uniform(-20, w), rng.uniform(-20, h));
    cv::rectangle(img, p, p + cv::Point(rng.uniform(4, 30), rng.uniform(4, 30)), c, cv::FILLED);
  }
  return img;
}

void BM_DetectBarCardSlots(benchmark::State& state) {
  const cv::Mat frame = bar_frame();
  for (auto _ : state) benchmark::DoNotOptimize(sarvik::attack::detect_bar_card_slots(frame, 810));
}
BENCHMARK(BM_DetectBarCardSlots)->Unit(benchmark::kMicrosecond);

void BM_SlotIsEmpty(benchmark::State& state) {
  const cv::Mat frame = bar_frame();
  // x = 188 lies inside the first red card (127 to 234) and 810 is its middle height, so an
  // occupied slot is tested; cropping is timed as well.
  for (auto _ : state) benchmark::DoNotOptimize(sarvik::attack::slot_is_empty(sarvik::attack::slot_crop(frame, 188, 810)));
}
BENCHMARK(BM_SlotIsEmpty)->Unit(benchmark::kMicrosecond);

void BM_FilterDeployPoints(benchmark::State& state) {
  const cv::Mat frame(900, 1600, CV_8UC3, cv::Scalar(60, 200, 80));
  for (auto _ : state) benchmark::DoNotOptimize(sarvik::attack::filter_deploy_points(frame, 1600, 900, true));
}
BENCHMARK(BM_FilterDeployPoints)->Unit(benchmark::kMicrosecond);

void BM_WorldTransform1600x900(benchmark::State& state) {
  const cv::Mat before = textured(1600, 900);
  // No rotation, scale 0.9 about the centre: the corner (0, 0) lands on (80, 45), and warpAffine
  // fills the freed border with black. The warp stays outside the timed loop.
  cv::Mat m = cv::getRotationMatrix2D(cv::Point2f(800, 450), 0.0, 0.9), after;
  cv::warpAffine(before, after, m, before.size());
  for (auto _ : state) benchmark::DoNotOptimize(sarvik::zoom::world_transform(before, after));
}
BENCHMARK(BM_WorldTransform1600x900)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
