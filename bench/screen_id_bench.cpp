// Where am I: the time the bot needs to identify one decoded frame of the simulated game
// (1600x900, its own calibration set), per screen. The village is found by its own sign late in
// the list, an unknown screen (the launcher) checks every sign. Run on two cores, e.g.:
//   taskset -c 0,1 build/bin/screen_id_bench
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include "app/compose/bot_assembly.h"
#include "app/log.h"
#include "app/migrations.h"
#include "app/yaml_io.h"
#include "vdevice/world/game_world.h"
#include "bench_world.h"

namespace {

namespace fs = std::filesystem;
using namespace sarvik;
using vdevice::world::Screen;

struct Setup {
  std::map<std::string, cv::Mat> frames;
  std::unique_ptr<bench::BenchWorld> world;

  Setup() {
    cv::setNumThreads(2);
    logging::set_level(logging::Level::ERROR);
    const Value scenario = yaml::parse("seed: 3\nbattle: {scout_s: 100000}\n");
    auto game = vdevice::world::make_game_world(scenario, {1600, 900});
    double t = 1.0;
    auto shot = [&](const std::string& name, Screen s) {
      game->debug_open(s, t);
      frames[name] = game->frame(t + 0.1);
      t += 1.0;
    };
    shot("village", Screen::Home);
    shot("attack_menu", Screen::AttackMenu);
    shot("battle", Screen::Battle);
    game->debug_result(2, t);
    frames["result"] = game->frame(t + 0.1);
    shot("launcher", Screen::Launcher);
    world = std::make_unique<bench::BenchWorld>("screen_id_bench", scenario, Value::map());
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

void BM_IdentifyScreen(benchmark::State& state, const std::string& name) {
  Setup& s = setup();
  const cv::Mat& frame = s.frames.at(name);
  std::string kind;
  for (auto _ : state) kind = std::string(screen_kind_name(s.world->bot->_identify_screen(frame, false).kind));
  state.SetLabel(kind);
}
BENCHMARK_CAPTURE(BM_IdentifyScreen, village, std::string("village"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_IdentifyScreen, attack_menu, std::string("attack_menu"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_IdentifyScreen, battle, std::string("battle"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_IdentifyScreen, result, std::string("result"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_IdentifyScreen, launcher_unknown, std::string("launcher"))->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
