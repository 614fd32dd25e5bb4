// The automatic calibration's cost, on frames drawn by the simulated game.
//   - Sweep/<kind>/<width>: every master of the shipped set (1920x1080) searched on one home
//     screenshot at the calibration's scale list, either against one shared frame analysis
//     (coarse pass on reduced copies, exact fine pass) or with one full matchTemplate scan per
//     master and scale.
//   - The staged flow end to end on an in-process game (no adb): time per screen and in total,
//     and the share spent matching, printed before the benchmarks run.
// Run on two cores, e.g.:  taskset -c 0,1 build/bin/calibration_bench --benchmark_min_time=1
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "app/log.h"
#include "app/yaml_io.h"
#include "calibration/auto_calibrate.h"
#include "calibration/auto_calibrate_rules.h"
#include "calibration/master_set.h"
#include "image_codec/image_codec.h"
#include "vdevice/world/game_world.h"
#include "vision/scaled_search.h"
#include "vision/worker_pool.h"

namespace {

namespace fs = std::filesystem;
using namespace sarvik;

const std::string MASTERS = std::string(SARVIK_SOURCE_DIR) + "/master_templates";

const char* const SCENARIO =
    "seed: 7\n"
    "battle: {scout_s: 100000}\n"
    "army: {troop_capacity: 200, spell_capacity: 11,\n"
    "       units: [{name: super_goblin, count: 36}, {name: valkyrie, count: 10}, {name: barbarian_king},\n"
    "               {name: archer_queen}, {name: grand_warden}, {name: royal_champion}, {name: rage, count: 6}]}\n";

std::vector<cv::Mat> masters() {
  std::vector<cv::Mat> out;
  for (const std::string& name : calibration::list_master_names(MASTERS))
    out.push_back(sarvik::image_codec::read_file(MASTERS + "/" + name + ".png"));
  return out;
}

cv::Mat home_frame(int width) {
  const cv::Size size(width, width * 9 / 16);
  auto world = vdevice::world::make_game_world(yaml::parse(SCENARIO), size);
  return world->frame(1.0);
}

std::vector<double> scales_for(int width) {
  return calibration::build_scale_steps(calibration::resolution_ratios(width, width * 9 / 16, 1920, 1080).ratio);
}

// One home screenshot, every master and the scale list for its width.
struct Sweep {
  explicit Sweep(int width) : frame(home_frame(width)), imgs(masters()), scales(scales_for(width)) {}
  cv::Mat frame;
  std::vector<cv::Mat> imgs;
  std::vector<double> scales;
  vision::WorkerPool pool{2};
};

void BM_SweepShared(benchmark::State& state) {
  Sweep s(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    vision::FrameAnalysis analysis(s.frame);
    auto hits = vision::find_best_scaled_many(analysis, s.imgs, s.scales, &s.pool);
    benchmark::DoNotOptimize(hits);
  }
  state.counters["masters"] = static_cast<double>(s.imgs.size());
}
BENCHMARK(BM_SweepShared)->Arg(1280)->Arg(1600)->Unit(benchmark::kMillisecond);

void BM_SweepPlain(benchmark::State& state) {
  Sweep s(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::vector<std::optional<vision::ScaledHit>> hits(s.imgs.size());
    s.pool.run(s.imgs.size(), [&](size_t i) { hits[i] = vision::find_best_scaled_plain(s.frame, s.imgs[i], s.scales); });
    benchmark::DoNotOptimize(hits);
  }
}
BENCHMARK(BM_SweepPlain)->Arg(1280)->Arg(1600)->Unit(benchmark::kMillisecond)->Iterations(1);

// The staged flow on the game itself: the "user" opens the scout screen when asked for it.
void staged_run(int width) {
  const cv::Size size(width, width * 9 / 16);
  auto world = vdevice::world::make_game_world(yaml::parse(SCENARIO), size);
  double now = 1.0;
  const fs::path dir = fs::temp_directory_path() / ("sarvik-calib-bench-" + std::to_string(width));
  fs::remove_all(dir);
  fs::create_directories(dir);
  calibration::CalibrationPaths paths{(dir / "templates").string(), (dir / "roi_config.yaml").string()};
  calibration::AutoCalibrator calibrator(MASTERS, paths);
  calibration::StagedDevice device;
  device.screenshot = [&] { return world->frame(now).clone(); };
  auto tap = [&](int x, int y) {
    world->touch({vdevice::Gesture::Kind::Tap, {{x, y}}, {}, 50, 1.0}, now);
    now += 0.1;
  };
  device.tap = tap;
  device.wait = [&](double s) {
    now += s;
    return true;
  };
  device.ask = [&](const std::string&, const std::string& message) {
    if (message.find("JANG") == std::string::npos) return false;
    world->debug_open(vdevice::world::Screen::Battle, now);
    now += 1.0;
    return true;
  };
  const calibration::AutoCalibrationReport report = calibrator.calibrate_staged(device);
  std::cout << "staged calibration at " << size.width << "x" << size.height << ": " << report.matched.size()
            << " found, " << report.copied.size() << " copied, " << report.roi.size() << " regions\n";
  for (const std::string& line : calibration::timing_lines(report)) std::cout << line << "\n";
  fs::remove_all(dir);
}

}  // namespace

int main(int argc, char** argv) {
  logging::set_level(logging::Level::WARNING);
  logging::replace_sinks({});
  for (int width : {1280, 1600}) staged_run(width);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
