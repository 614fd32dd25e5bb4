// Dashboard costs: /api/stats over a folder of 64 instance files (latency per request through
// the server, and the snapshot alone).
//
//   taskset -c 0,1 build/bin/dashboard_bench
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <vector>

#include <benchmark/benchmark.h>
#include <httplib.h>

#include "reporting/dashboard_data.h"
#include "reporting/dashboard_server.h"
#include "reporting/stats.h"

namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Fills one scratch directory with stats_bs0.json onwards and returns its path. The name holds the
// process id, so both benchmarks of a run write the same files, the later one replacing them with
// equal loot and skip counts.
std::string folder_with_instances(int count) {
  fs::path dir = fs::temp_directory_path() / ("sarvik_dashboard_bench_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  for (int i = 0; i < count; ++i) {
    sarvik::BotStats s(sarvik::unix_now() - 3600 - i);
    // Each instance gets one attack more than the one before, so with 64 files the counts run from
    // 40 to 103.
    for (int a = 0; a < 40 + i; ++a) s.record_attack_loot(250000 + a, 300000, 2000);
    for (int k = 0; k < 300; ++k) s.record_skip();
    s.save_json((dir / ("stats_bs" + std::to_string(i) + ".json")).string());
  }
  return dir.string();
}

// Takes its own copy to sort, so the caller's samples keep their order. The rank is cut down to a
// whole index, without interpolation: 300 samples at p = 0.95 give 0.95 * 299 = 284.05, hence
// v[284]. p must lie within 0 to 1.
double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1))];
}

void BM_SnapshotOf64Instances(benchmark::State& state) {
  const std::string dir = folder_with_instances(64);
  for (auto _ : state) {
    auto snap = sarvik::dashboard::build_dashboard_snapshot(dir, sarvik::dashboard::now_seconds());
    std::string body = snap.dump();
    benchmark::DoNotOptimize(body);
  }
}
BENCHMARK(BM_SnapshotOf64Instances)->Unit(benchmark::kMillisecond);

// GET /api/stats through the server, one client on a kept-alive connection (as the page polls).
void BM_ApiStatsOver64Instances(benchmark::State& state) {
  const std::string dir = folder_with_instances(64);
  // Port 0 leaves the choice of a free port to the system; the client reads it back through
  // port().
  auto server = sarvik::dashboard::run_in_background(dir, "127.0.0.1", 0);
  httplib::Client client("127.0.0.1", server->port());
  client.set_keep_alive(state.range(0) != 0);
  std::vector<double> ms;
  size_t bytes = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto res = client.Get("/api/stats");
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    if (!res || res->status != 200) {
      // SkipWithError does not leave the loop by itself; without the break a null res would be
      // dereferenced below.
      state.SkipWithError("request failed");
      break;
    }
    bytes = res->body.size();
  }
  state.counters["median_ms"] = percentile(ms, 0.5);
  state.counters["p95_ms"] = percentile(ms, 0.95);
  state.counters["body_bytes"] = static_cast<double>(bytes);
}
// Arg 1 reuses the connection and Arg 0 opens one per request. The fixed 300 iterations give both
// percentiles the same sample count.
BENCHMARK(BM_ApiStatsOver64Instances)->Arg(1)->Arg(0)->Iterations(300)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
