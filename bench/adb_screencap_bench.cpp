// Screenshot round trip through the stock adb and the virtual device for a detailed
// 1600x900 frame: process start alone, start plus transfer, decode alone, and the whole
// AdbClient::screencap, for the PNG route and the raw route.
//   build/bin/adb_screencap_bench --benchmark_min_time=2
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include <opencv2/imgproc.hpp>

#include "device/adb_client.h"
#include "device/process.h"
#include "device/screencap.h"
#include "image_codec/image_codec.h"
#include "support/adb_fixture.h"

namespace {

using sarvik::device::AdbClient;
using sarvik::device::ProcessOptions;
using sarvik::device::ProcessResult;
using sarvik::testing::AdbFixture;

// A village-like frame: soft gradients, many small coloured shapes and sensor-like noise,
// so the PNG is about 2 MB as a detailed game screen is.
std::string game_like_png() {
  cv::Mat frame(900, 1600, CV_8UC3);
  // The gradients stay within a byte, so nothing wraps: the channels peak at 40 + 99 = 139, 90 +
  // 112 = 202 and 60 + 124 = 184.
  for (int y = 0; y < frame.rows; ++y)
    for (int x = 0; x < frame.cols; ++x)
      frame.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>(40 + x / 16), static_cast<uchar>(90 + y / 8),
                                             static_cast<uchar>(60 + (x + y) / 20));
  // A fixed seed repeats the same shapes from run to run, which keeps the size of the PNG
  // comparable. It covers the shapes only, as cv::randn draws from OpenCV's default generator.
  cv::RNG rng(12345);
  for (int i = 0; i < 1500; ++i) {
    cv::Point p(rng.uniform(0, 1600), rng.uniform(0, 900));
    cv::Scalar c(rng.uniform(0, 256), rng.uniform(0, 256), rng.uniform(0, 256));
    // Every third shape is a circle, which makes 500 circles and 1000 rectangles. Those reaching
    // past the border are clipped by OpenCV.
    if (i % 3 == 0) {
      cv::circle(frame, p, rng.uniform(4, 30), c, cv::FILLED, cv::LINE_AA);
    } else {
      cv::rectangle(frame, cv::Rect(p.x, p.y, rng.uniform(6, 60), rng.uniform(6, 40)), c, cv::FILLED);
    }
  }
  // Signed 16-bit values are needed because half of the noise is negative. The sum is also formed
  // in 16 bits, and the conversion back to 8 bits saturates: 254 + 3 becomes 255 and 1 - 3 becomes
  // 0 instead of wrapping round.
  cv::Mat noise(frame.size(), CV_16SC3);
  cv::randn(noise, cv::Scalar::all(0), cv::Scalar::all(1.5));
  cv::Mat noisy;
  frame.convertTo(noisy, CV_16SC3);
  noisy += noise;
  noisy.convertTo(frame, CV_8UC3);
  return sarvik::image_codec::encode_png(frame, 6);
}

// Holds everything the benchmarks share. The clients are declared after the fixture and are
// therefore destroyed before it, while its server and device still exist.
struct Rig {
  std::string png = game_like_png();
  std::unique_ptr<AdbFixture> adb;
  std::unique_ptr<AdbClient> png_client, raw_client;
  std::string png_bytes, raw_bytes;

  Rig() {
    sarvik::testing::VdeviceProcess::Options o;
    // The single scripted frame refers to frame.png, which the files entry below supplies from the
    // generated image.
    o.scenario_yaml = "size: 1600x900\nscripted:\n  frames:\n    home: {png: frame.png}\n";
    o.files = {{"frame.png", png}};
    o.record = false;
    adb = std::make_unique<AdbFixture>(o);
    png_client = adb->connected_client();
    sarvik::Value raw_cfg = sarvik::Value::map();
    raw_cfg.set_path("adb.screencap_format", "raw");
    raw_client = adb->connected_client(raw_cfg);
    // Captured once for BM_Decode, so that its loop needs no adb. This has to come after the
    // fixture is created, since fetch() takes the adb path, device address and environment from
    // it.
    png_bytes = fetch({"exec-out", "screencap", "-p"}).out;
    raw_bytes = fetch({"exec-out", "screencap"}).out;
  }

  // Starts a new adb process on every call and bypasses AdbClient, so process start-up is part of
  // each timing. The arguments follow the device selection: {"get-state"} runs as adb -s <device>
  // get-state.
  ProcessResult fetch(const std::vector<std::string>& args) const {
    ProcessOptions po;
    po.argv = {adb->server().adb_path(), "-s", adb->device_address()};
    po.argv.insert(po.argv.end(), args.begin(), args.end());
    po.env = adb->server().env();
    po.timeout_s = 15;
    return sarvik::device::run_process(po);
  }
};

Rig& rig() {
  // Built on first use and then shared. Each benchmark calls rig() ahead of its timed loop, so
  // drawing the frame and starting the device are not measured.
  static Rig r;
  return r;
}

// adb start and a question the server answers alone: process start-up cost.
void BM_ProcessStart(benchmark::State& state) {
  Rig& r = rig();
  for (auto _ : state) benchmark::DoNotOptimize(r.fetch({"get-state"}));
}

// adb start plus an empty device stream: the fixed cost of any device command.
void BM_EmptyDeviceCommand(benchmark::State& state) {
  Rig& r = rig();
  for (auto _ : state) benchmark::DoNotOptimize(r.fetch({"exec-out", "true"}));
}

// Subtracting the time of BM_EmptyDeviceCommand leaves roughly what producing and moving the image
// costs. With raw set, the -p option is dropped and the screenshot comes back without PNG
// encoding.
void BM_StartAndTransfer(benchmark::State& state, bool raw) {
  Rig& r = rig();
  size_t bytes = 0;
  for (auto _ : state) {
    ProcessResult res = r.fetch(raw ? std::vector<std::string>{"exec-out", "screencap"}
                                    : std::vector<std::string>{"exec-out", "screencap", "-p"});
    bytes = res.out.size();
    benchmark::DoNotOptimize(res);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  // Multiplies the size of the last reply by the iteration count, which fits because the device
  // shows one fixed frame. 100 iterations of 2 MB are reported as 200 MB processed.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_Decode(benchmark::State& state, bool raw) {
  Rig& r = rig();
  // A reference to bytes already in memory, so the loop times neither a transfer nor a copy of the
  // input.
  const std::string& bytes = raw ? r.raw_bytes : r.png_bytes;
  for (auto _ : state) {
    cv::Mat img = raw ? sarvik::device::decode_raw_screenshot(bytes) : sarvik::device::decode_png_screenshot(bytes);
    benchmark::DoNotOptimize(img.data);
  }
  state.counters["bytes"] = static_cast<double>(bytes.size());
}

void BM_EndToEnd(benchmark::State& state, bool raw) {
  Rig& r = rig();
  AdbClient& client = raw ? *r.raw_client : *r.png_client;
  for (auto _ : state) {
    cv::Mat img = client.screencap();
    // An empty image has 0 columns and fails here too, so a failed capture cannot pass for a fast
    // one.
    if (img.cols != 1600 || img.rows != 900) state.SkipWithError("wrong screenshot size");
    benchmark::DoNotOptimize(img.data);
  }
}

BENCHMARK(BM_ProcessStart)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EmptyDeviceCommand)->Unit(benchmark::kMillisecond);
// The second argument becomes the suffix of the benchmark's name and the third is passed as `raw`,
// giving BM_StartAndTransfer/png and BM_StartAndTransfer/raw. The name does not set the route, so
// the two must be kept in step.
BENCHMARK_CAPTURE(BM_StartAndTransfer, png, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StartAndTransfer, raw, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, png, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, raw, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_EndToEnd, png, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_EndToEnd, raw, true)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
