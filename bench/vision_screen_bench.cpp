// What one screen check costs: ten templates matched on a new 1600x900 screenshot of the
// realistic simulated game, with the regions the calibration set gives (as the bot matches)
// and on the whole frame (no regions). The bot's numbers are read too (three loot regions).
// Reports the process's peak resident memory. Run on two cores:
//   taskset -c 0,1 build/bin/vision_screen_bench
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include "app/log.h"
#include "app/yaml_io.h"
#include "vdevice/world/game_world.h"
#include "vision/regions.h"
#include "vision/vision.h"

namespace {

using namespace sarvik;
using vdevice::world::Screen;

// Draws 12 village and 12 scout frames once, on first use, then times template matching and number
// reading over them, so that drawing stays outside the timed loops. Each benchmark makes a new
// Vision, with its search regions applied or cleared, and steps through the frames in turn. The
// frame set and the screen regions are statics shared by the benchmarks in the process.
constexpr int FRAMES = 12;
const std::vector<std::string> SCREEN_CHECK{"home_village",          "attack_button",    "reconnect_button",
                                            "event_continue_button", "event_tap_prompt", "event_card_pack",
                                            "side_panel_collapse",   "ok_button",        "skip_button",
                                            "army_full_indicator"};

// Reads the VmHWM line, such as "VmHWM:  204800 kB": substr drops the 6-character label, and stol
// skips the spaces and stops before kB. The peak belongs to the whole process, so a later
// benchmark's figure includes what earlier ones used. Gives 0 if the line is not there.
long peak_kb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

struct Frames {
  std::vector<cv::Mat> village, scout;
  Frames() {
    cv::setNumThreads(2);
    logging::set_level(logging::Level::ERROR);
    std::ifstream file(std::string(SARVIK_SOURCE_DIR) + "/tools/vdevice/examples/realistic_game.yaml");
    std::stringstream text;
    text << file.rdbuf();
    Value scenario = yaml::parse(text.str());
    auto world = vdevice::world::make_game_world(scenario, {1600, 900});
    world->debug_set_zoom(1.0);
    for (int i = 0; i < FRAMES; ++i) {
      // Every other frame has a window over the village.
      world->debug_close_modal();
      world->debug_open(Screen::Home, 1.0 + i);
      // Frames 1, 5 and 9 get the continue window and 3, 7 and 11 the tap prompt, which leaves 6
      // of the 12 plain.
      if (i % 2) world->debug_popup(i % 4 == 1 ? "continue" : "tap_prompt", 1.0 + i);
      village.push_back(world->frame(1.2 + i));
      world->debug_open(Screen::Battle, 1.4 + i);
      scout.push_back(world->frame(1.5 + i));
    }
  }
};

Frames& frames() {
  static Frames f;
  return f;
}

std::unique_ptr<vision::Vision> make_vision(bool regions, vision::ScreenRegions** out_regions = nullptr) {
  auto v = std::make_unique<vision::Vision>(std::string(SARVIK_SOURCE_DIR) + "/templates");
  static Value config = Value::map();
  static vision::ScreenRegions screen_regions(config, std::string(SARVIK_SOURCE_DIR) + "/roi_config.yaml");
  screen_regions.detect_and_apply_resolution(1600, 900, false, "", v.get());
  // Must follow the call above, which applies regions to v; the empty map clears them so that
  // matching covers the whole frame.
  if (!regions) v->set_search_regions({});
  // The pointer leads to a function static, so it stays valid after the return.
  if (out_regions) *out_regions = &screen_regions;
  return v;
}

void screen_check(benchmark::State& state, bool regions) {
  Frames& f = frames();
  auto v = make_vision(regions);
  size_t k = 0;
  for (auto _ : state) {
    const cv::Mat& frame = f.village[k++ % f.village.size()];
    for (const auto& name : SCREEN_CHECK) benchmark::DoNotOptimize(v->template_match(frame, name));
  }
  state.counters["peak_MB"] = double(peak_kb()) / 1024.0;
}

void BM_ScreenCheckTenTemplates(benchmark::State& state) { screen_check(state, true); }
void BM_ScreenCheckTenTemplatesWholeFrame(benchmark::State& state) { screen_check(state, false); }

void BM_LootReads(benchmark::State& state) {
  Frames& f = frames();
  vision::ScreenRegions* regions = nullptr;
  auto v = make_vision(true, &regions);
  std::vector<vision::Region> rois;
  // Each name must have an entry in the region file, since the result is dereferenced at once.
  for (const char* name : {"loot_gold_roi", "loot_elixir_roi", "loot_dark_roi"}) rois.push_back(*regions->roi_from(name));
  size_t k = 0;
  for (auto _ : state) {
    const cv::Mat& frame = f.scout[k++ % f.scout.size()];
    for (const auto& roi : rois) benchmark::DoNotOptimize(v->ocr_number(frame, roi));
  }
  state.counters["peak_MB"] = double(peak_kb()) / 1024.0;
}

// 36 iterations take each of the 12 village frames three times, so every repetition sees the same
// mix.
BENCHMARK(BM_ScreenCheckTenTemplates)->Unit(benchmark::kMillisecond)->Iterations(3 * FRAMES)->Repetitions(3);
BENCHMARK(BM_ScreenCheckTenTemplatesWholeFrame)->Unit(benchmark::kMillisecond)->Iterations(3 * FRAMES)->Repetitions(3);
BENCHMARK(BM_LootReads)->Unit(benchmark::kMillisecond)->Iterations(2 * FRAMES)->Repetitions(3);

}  // namespace

BENCHMARK_MAIN();
