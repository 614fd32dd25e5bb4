// The bot's own time from a decoded scout frame to the search verdict: the three loot reads,
// the sanity caps and the loot rule, and the league-badge correction. Baseline: the same
// reads done by running the `tesseract` program once per read.
//
// Frames are drawn by the simulated game (1600x900, its calibration set exported to a
// scratch folder). Run on two cores, e.g.:
//   taskset -c 0,1 build/bin/search_verdict_bench --benchmark_repetitions=1
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "app/log.h"
#include "app/migrations.h"
#include "app/yaml_io.h"
#include "attack/search_cycle.h"
#include "app/compose/bot_assembly.h"
#include "device/process.h"
#include "image_codec/image_codec.h"
#include "vdevice/world/game_world.h"
#include "vision/ocr_parse.h"
#include "vision/regions.h"
#include "vision/vision.h"
#include "bench_world.h"

namespace {

namespace fs = std::filesystem;
using namespace sarvik;

const char* const SCENARIO =
    "seed: 11\n"
    "battle: {scout_s: 100000}\n"
    "bases:\n"
    "  list:\n"
    "    - {gold: 412345, elixir: 398120, dark: 2450}\n"
    "    - {gold: 86000, elixir: 91500, dark: 600, dead: true}\n"
    "    - {gold: 1234567, elixir: 987654, dark: 12345}\n"
    "    - {gold: 250000, elixir: 30500, dark: 0, league: 3}\n"
    "    - {gold: 4500000, elixir: 60000, dark: 1500}\n"
    "    - {gold: 157300, elixir: 642800, dark: 7000, dead: true}\n"
    "  then: generate\n";

constexpr int FRAMES = 24;

// Everything the benchmarks share, built once: the scratch folder with the calibration set,
// the scout frames, and a bot (never connected) whose vision and regions do the reading.
struct Setup {
  std::vector<cv::Mat> frames;
  std::unique_ptr<bench::BenchWorld> world;
  VellBot* bot = nullptr;
  std::unique_ptr<attack::SearchCycle> search;

  Setup() {
    cv::setNumThreads(2);
    logging::set_level(logging::Level::ERROR);
    const Value scenario = yaml::parse(SCENARIO);
    auto game = vdevice::world::make_game_world(scenario, {1600, 900});
    for (int i = 0; i < FRAMES; ++i) {
      game->debug_open(vdevice::world::Screen::Battle, 1.0 + i);
      frames.push_back(game->frame(1.5 + i));
    }
    world = std::make_unique<bench::BenchWorld>(
        "search_bench", scenario, yaml::parse("loot_threshold: {gold: 300000, elixir: 300000, dark_elixir: 2000}\n"));
    bot = world->bot.get();
    search = std::make_unique<attack::SearchCycle>(bot->config(), nullptr, nullptr);
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

// One scout frame per iteration: three loot reads, caps and rule, badge correction.
void BM_BotSearchVerdict(benchmark::State& state) {
  Setup& s = setup();
  size_t k = 0;
  int attacks = 0;
  for (auto _ : state) {
    const cv::Mat& frame = s.frames[k++ % s.frames.size()];
    attack::LootDecision d = s.search->_evaluate_loot(*s.bot, frame);
    d = s.search->_apply_dead_base_decision(*s.bot, frame, d);
    attacks += d == attack::LootDecision::ATTACK;
    benchmark::DoNotOptimize(d);
  }
  state.counters["attack_share"] = benchmark::Counter(double(attacks) / double(state.iterations()));
}
BENCHMARK(BM_BotSearchVerdict)->Unit(benchmark::kMillisecond)->Iterations(FRAMES)->Repetitions(5)
    ->ComputeStatistics("max", [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); });

// The same reads through the `tesseract` program: the same prepared crops and page modes in
// the same order, one process per read, stopping at two agreeing readings as the library path does.
std::optional<int64_t> read_with_program(const cv::Mat& screen, const vision::Region& roi, const fs::path& scratch) {
  const cv::Mat crop = vision::Vision::crop_roi(screen, roi);
  std::vector<std::optional<int64_t>> candidates;
  for (const cv::Mat& prepared : vision::Vision::_ocr_preprocess_variants(crop, 150)) {
    // The engine is handed the enlarged preparation at half size, as the library path does.
    cv::Mat half;
    cv::resize(prepared, half, {}, 0.5, 0.5, cv::INTER_AREA);
    const std::string png = (scratch / "read.png").string();
    sarvik::image_codec::write_file(png, half);
    for (int mode : {7, 6, 8}) {
      device::ProcessOptions p;
      p.argv = {"tesseract", png, "stdout", "--psm", std::to_string(mode), "-c",
                "tessedit_char_whitelist=" + vision::OCR_WHITELIST};
      p.timeout_s = 30;
      const device::ProcessResult r = device::run_process(p);
      candidates.push_back(vision::parse_loot_number(r.out));
    }
    const auto winner = vision::pick_loot_value(candidates);
    if (winner && std::count(candidates.begin(), candidates.end(), winner) >= 2) return winner;
  }
  return vision::pick_loot_value(candidates);
}

void BM_TesseractProgramReads(benchmark::State& state) {
  Setup& s = setup();
  std::vector<vision::Region> rois;
  for (const char* name : {"loot_gold_roi", "loot_elixir_roi", "loot_dark_roi"}) rois.push_back(*s.bot->_roi_from(name));
  size_t k = 0;
  for (auto _ : state) {
    const cv::Mat& frame = s.frames[k++ % s.frames.size()];
    for (const auto& roi : rois) benchmark::DoNotOptimize(read_with_program(frame, roi, s.world->dir));
    benchmark::DoNotOptimize(vision::Vision::crop_roi(frame, *s.bot->_roi_from("dead_base_shield_roi")));
  }
}
BENCHMARK(BM_TesseractProgramReads)->Unit(benchmark::kMillisecond)->Iterations(FRAMES)->Repetitions(3);

}  // namespace

BENCHMARK_MAIN();
