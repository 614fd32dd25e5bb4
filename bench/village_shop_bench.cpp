// The shop's card verdicts on frames the simulated game draws: the saturated share of each
// card's picture and the gem-green share of its price (the figures the thresholds stand on),
// and the time of one scan of the four cards, at three screen sizes. Run by hand:
//   build/bin/village_shop_bench --benchmark_repetitions=1
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include "app/yaml_io.h"
#include "vdevice/world/game_world.h"
#include "vdevice/world/layout.h"
#include "village/shop_rules.h"
#include "vision/saturation.h"

namespace {

using namespace sarvik;
namespace world = vdevice::world;

// The resources category: gold mine and elixir collector in colour, the storage at its
// maximum count (grey), the builder's hut priced in gems.
cv::Mat resources_cards(cv::Size size) {
  auto w = world::make_game_world(
      yaml::parse("player: {resources: {gold: 1500000, elixir: 1500000}, free_builders: 2}\neconomy: {gems: 600}\n"), size);
  double t = 1.0;
  w->frame(t);
  auto tap = [&](const cv::Rect& r) {
    const cv::Point p = w->scaler().pt(r.x + r.width / 2, r.y + r.height / 2);
    t += 0.5;
    w->touch({vdevice::Gesture::Kind::Tap, {{p.x, p.y}}, {{p.x, p.y}}, 60, 1.0}, t);
    w->frame(t);
  };
  tap(world::ref::SHOP_BUTTON);
  tap(world::ref::BUILD_BUILDINGS_TAB);
  tap(world::ref::build_category_button(1));
  t += 0.5;
  return w->frame(t).clone();
}

void BM_ShopCardScan(benchmark::State& state) {
  const cv::Size size(int(state.range(0)), int(state.range(1)));
  const cv::Mat frame = resources_cards(size);
  const auto g = village::scale_shop_card_geometry(size.width, size.height, village::reference_shop_card_geometry());
  for (auto _ : state) benchmark::DoNotOptimize(village::judge_shop_cards(frame, g));
  const auto crops = village::shop_card_crops(size, g);
  const auto verdicts = village::judge_shop_cards(frame, g);
  for (size_t i = 0; i < crops.size(); ++i) {
    const std::string k = std::to_string(i);
    state.counters["sat" + k] = vision::saturated_ratio(frame(crops[i].picture), 25).value_or(-1);
    state.counters["gem" + k] = village::gem_green_ratio(frame(crops[i].price)).value_or(-1);
    state.counters["pick" + k] = verdicts[i].colored && !verdicts[i].is_gems;
  }
}
BENCHMARK(BM_ShopCardScan)->Args({1600, 900})->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
