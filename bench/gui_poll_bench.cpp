// poll_events with a full queue while a bot logs 200 lines a second: the page's poll must stay
// far below its 220 ms period (target: median <= 5 ms). Measured in process (the window's
// script bridge does the same call) and over the HTTP transport (the browser form).
//   build/bin/gui_poll_bench --benchmark_min_time=2
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include <benchmark/benchmark.h>
#include <httplib.h>

#include "app/log.h"
#include "gui/api.h"
#include "gui/api_calls.h"
#include "gui/http_bridge.h"

namespace sarvik::gui {
namespace {

// A bot's log stream: 200 INFO lines a second into the bridge's queue from another thread,
// under the same lock and into the same queue as a running bot's forwarded records.
class Logger200 {
 public:
  explicit Logger200(Api& api) : api_(api), thread_([this] {
      int i = 0;
      auto next = std::chrono::steady_clock::now();
      while (!stop_) {
        api_.notice("INFO", "Baza #" + std::to_string(i++) + ": oltin 123 456, eliksir 234 567, qora 1 234 — o'tkazildi");
        next += std::chrono::milliseconds(5);
        std::this_thread::sleep_until(next);
      }
    }) {}
  ~Logger200() {
    stop_ = true;
    thread_.join();
  }

 private:
  Api& api_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

std::string temp_base() {
  auto dir = std::filesystem::temp_directory_path() / ("sarvik-gui-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  return dir.string();
}

void fill(Api& api) {
  for (int i = 0; i < 2000; ++i) api.notice("INFO", "Oldindan navbatdagi qator #" + std::to_string(i) + " — o'lja o'qildi");
}

void BM_PollFullQueueInProcess(benchmark::State& state) {
  logging::set_level(logging::Level::WARNING);  // the notices still queue; the console stays quiet
  Api api(temp_base(), ApiServices{}, "1.7.0");
  Logger200 bot(api);
  std::vector<double> ms;
  for (auto _ : state) {
    state.PauseTiming();
    fill(api);
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    std::string wire = call_api_text(api, "poll_events", Json::array());  // what the bridge hands the page
    benchmark::DoNotOptimize(wire);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  state.counters["median_ms"] = ms[ms.size() / 2];
  state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
}
BENCHMARK(BM_PollFullQueueInProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PollFullQueueOverHttp(benchmark::State& state) {
  logging::set_level(logging::Level::WARNING);
  Api api(temp_base(), ApiServices{}, "1.7.0");
  HttpBridge http(api, std::string(SARVIK_SOURCE_DIR) + "/webui");
  http.start_background();
  Logger200 bot(api);
  httplib::Client client("127.0.0.1", http.port());
  client.set_keep_alive(true);
  client.set_tcp_nodelay(true);  // as browsers do: no delayed acknowledgement between header and body
  const httplib::Headers auth = {{TOKEN_HEADER, http.token()}};
  std::vector<double> ms;
  size_t events = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fill(api);
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    auto res = client.Post("/api/poll_events", auth, "[]", "application/json");
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    if (!res || res->status != 200) {
      state.SkipWithError("poll failed");
      break;
    }
    state.PauseTiming();  // counting the answer's events is the client's work, not the poll's
    events += Json::parse(res->body)["logs"].size();
    state.ResumeTiming();
  }
  std::sort(ms.begin(), ms.end());
  if (!ms.empty()) {
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
    state.counters["events_per_poll"] = static_cast<double>(events) / static_cast<double>(ms.size());
  }
}
BENCHMARK(BM_PollFullQueueOverHttp)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace sarvik::gui

BENCHMARK_MAIN();
