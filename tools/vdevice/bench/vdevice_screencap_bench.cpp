// Cost of `screencap -p` inside the device at 1600x900: an unchanged frame (the cached PNG)
// and a frame that changes on every shot (a fresh encode); and the same through the simulated
// game at two screen sizes.
#include <benchmark/benchmark.h>

#include <opencv2/imgproc.hpp>

#include "device.h"
#include "source_registry.h"
#include "world/game_world.h"

namespace {

// A picture whose marker moves on every frame: textured (grainy, like a game's terrain) or
// flat (gradients and boxes, like a menu).
class MovingSource : public vdevice::ScreenSource {
 public:
  MovingSource(cv::Size size, bool textured) : base_(size, CV_8UC3) {
    if (textured) {
      cv::randu(base_, 0, 64);
      cv::GaussianBlur(base_, base_, cv::Size(0, 0), 3.0);
    } else {
      for (int y = 0; y < size.height; ++y) base_.row(y).setTo(cv::Scalar(y / 4, 100, 200 - y / 5));
    }
    for (int i = 0; i < 40; ++i)
      cv::rectangle(base_, cv::Rect(37 * i % size.width, 23 * i % size.height, 80, 60),
                    cv::Scalar(40 + i * 5, 200 - i * 3, 90), cv::FILLED);
  }
  cv::Mat frame(double) override {
    cv::Mat f = base_.clone();
    cv::circle(f, cv::Point(100 + (n_++ * 7) % 1400, 450), 30, cv::Scalar(0, 0, 255), cv::FILLED);
    return f;
  }
  void touch(const vdevice::Gesture&, double) override {}
  void key_event(int, double) override {}
  std::string foreground_package(double) override { return "com.example.game"; }
  void force_stop(const std::string&, double) override {}
  void launch(const std::string&, double) override {}

 private:
  cv::Mat base_;
  int n_ = 0;
};

vdevice::DeviceSettings settings() {
  vdevice::DeviceSettings s;
  s.size = cv::Size(1600, 900);
  return s;
}

void BM_ScreencapUnchangedFrame(benchmark::State& state) {
  auto s = settings();
  vdevice::Device device(s, vdevice::make_screen_source("scripted", sarvik::Value(), s.size, ""), "");
  for (auto _ : state) benchmark::DoNotOptimize(device.run_shell("screencap -p"));
}
BENCHMARK(BM_ScreencapUnchangedFrame)->Unit(benchmark::kMillisecond);

void BM_ScreencapChangingFrame(benchmark::State& state) {
  auto s = settings();
  s.png_compression = static_cast<int>(state.range(0));
  vdevice::Device device(s, std::make_unique<MovingSource>(s.size, state.range(1) != 0), "");
  size_t bytes = 0;
  for (auto _ : state) bytes = device.run_shell("screencap -p").size();
  state.counters["png_bytes"] = static_cast<double>(bytes);
}
// Arguments: zlib level, textured.
BENCHMARK(BM_ScreencapChangingFrame)->Args({1, 0})->Args({1, 1})->Args({3, 1})->Unit(benchmark::kMillisecond);

// The simulated game behind the device: what a bot's `screencap -p` costs in the whole process
// (the command thread draws, the caller encodes). `home`: the village asked for again and again;
// `battle`: a battle, its clock and units moving; `toggle`: a window opened and closed between
// two shots, so every shot is a new picture. Arguments: width, height, scene.
void BM_GameScreencap(benchmark::State& state) {
  vdevice::DeviceSettings s;
  s.size = cv::Size(int(state.range(0)), int(state.range(1)));
  auto game = vdevice::world::make_game_world(sarvik::Value(), s.size);
  vdevice::world::GameWorld* world = game.get();
  vdevice::Device device(s, std::move(game), "");
  const int scene = int(state.range(2));
  device.run_shell("screencap -p");
  world->debug_open(scene == 1 ? vdevice::world::Screen::Battle : vdevice::world::Screen::Home, device.now_s());
  bool open = false;
  size_t bytes = 0;
  for (auto _ : state) {
    if (scene == 2) {
      state.PauseTiming();
      open = !open;
      world->debug_open(open ? vdevice::world::Screen::AttackMenu : vdevice::world::Screen::Home, device.now_s());
      state.ResumeTiming();
    }
    bytes = device.run_shell("screencap -p").size();
  }
  state.counters["png_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_GameScreencap)
    ->ArgNames({"w", "h", "scene"})
    ->Args({1600, 900, 0})->Args({1600, 900, 1})->Args({1600, 900, 2})
    ->Args({1280, 720, 0})->Args({1280, 720, 1})->Args({1280, 720, 2})
    ->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
