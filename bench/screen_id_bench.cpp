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

namespace {

namespace fs = std::filesystem;
using namespace sarvik;
using vdevice::world::Screen;

struct Setup {
  fs::path dir, old_cwd;
  std::map<std::string, cv::Mat> frames;
  std::unique_ptr<VellBot> bot;

  Setup() {
    cv::setNumThreads(2);
    logging::set_level(logging::Level::ERROR);
    dir = fs::temp_directory_path() / ("sarvik_screen_id_bench_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const Value scenario = yaml::parse("seed: 3\nbattle: {scout_s: 100000}\n");
    std::string message;
    if (vdevice::world::export_calibration(dir.string(), {1600, 900}, scenario, message) != 0)
      throw std::runtime_error(message);
    auto world = vdevice::world::make_game_world(scenario, {1600, 900});
    double t = 1.0;
    auto shot = [&](const std::string& name, Screen s) {
      world->debug_open(s, t);
      frames[name] = world->frame(t + 0.1);
      t += 1.0;
    };
    shot("village", Screen::Home);
    shot("attack_menu", Screen::AttackMenu);
    shot("battle", Screen::Battle);
    world->debug_result(2, t);
    frames["result"] = world->frame(t + 0.1);
    t += 1.0;
    shot("launcher", Screen::Launcher);
    old_cwd = fs::current_path();
    fs::current_path(dir);
    Value config = Value::map();
    config.set_path("config_version", Value(std::string(CONFIG_VERSION)));
    BotOptions options;
    options.adb_factory = [](const Value& cfg, device::AdbClientOptions o) {
      o.locate_adb = false;
      return std::make_unique<device::AdbClient>(cfg, std::move(o));
    };
    bot = build_bot(config, {}, {}, {}, std::move(options));
  }
  ~Setup() {
    std::error_code ec;
    fs::current_path(old_cwd, ec);
    fs::remove_all(dir, ec);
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
  for (auto _ : state) kind = std::string(screen_kind_name(s.bot->_identify_screen(frame, false).kind));
  state.SetLabel(kind);
}
BENCHMARK_CAPTURE(BM_IdentifyScreen, village, std::string("village"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_IdentifyScreen, attack_menu, std::string("attack_menu"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_IdentifyScreen, battle, std::string("battle"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_IdentifyScreen, result, std::string("result"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_IdentifyScreen, launcher_unknown, std::string("launcher"))->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
