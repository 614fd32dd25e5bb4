// The farming loop's time per judged base while Telegram is healthy, stalled (30 s per
// request) or dropping every connection, in one run on the simulated game: every base is
// skipped and each verdict sends a forced notification, with the remote-control server polling
// beside it. The API goes healthy, stalled, healthy, dropping, healthy, ... (`rounds` times),
// so each faulty stretch is compared with the healthy stretches on either side of it, which
// keeps the drift of a busy machine out of the figure. Counters: median seconds per base by
// API state, and the median of what each stalled / dropping stretch adds to its neighbours.
//   build/bin/adb_telegram_loop_bench   (Args: bases per stretch, rounds)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "app/log.h"
#include "app/yaml_io.h"
#include "core/bot.h"
#include "app/compose/bot_assembly.h"
#include "reporting/notifier.h"
#include "support/adb_fixture.h"
#include "support/fake_telegram_api.h"
#include "support/temp_dir.h"
#include "support/world_calibration.h"

namespace {
namespace fs = std::filesystem;
using sarvik::BotContext;
using sarvik::State;
using sarvik::Value;
using sarvik::VellBot;
using sarvik::testing::AdbFixture;
using sarvik::testing::FakeTelegramApi;
using Clock = std::chrono::steady_clock;

const std::string TOKEN = "222222:AAC-loop_bench_token";

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void BM_LoopWithTelegram(benchmark::State& state) {
  sarvik::logging::set_level(sarvik::logging::Level::WARNING);
  const int per_stretch = int(state.range(0));
  const int rounds = int(state.range(1));
  std::vector<FakeTelegramApi::Mode> stretches;
  for (int r = 0; r < rounds; ++r)
    for (auto m : {FakeTelegramApi::Mode::normal, FakeTelegramApi::Mode::stall, FakeTelegramApi::Mode::normal,
                   FakeTelegramApi::Mode::drop})
      stretches.push_back(m);
  stretches.push_back(FakeTelegramApi::Mode::normal);
  const int total = int(stretches.size()) * per_stretch;
  std::vector<double> judged;
  for (auto _ : state) {
    sarvik::testing::TempDir dir;
    const fs::path old = fs::current_path();
    fs::current_path(dir.path());
    sarvik::testing::install_world_calibration(dir.path());
    sarvik::testing::VdeviceProcess::Options device;
    device.scenario_yaml =
        "source: game\nseed: 5\nsearch_s: 0.3\nbattle: {scout_s: 100000}\n"
        "bases: {generate: {gold: [20000, 60000], elixir: [20000, 60000], dark: [0, 0], dead_ratio: 0}}\n";
    AdbFixture fx(device);
    FakeTelegramApi api(TOKEN);
    Value config = sarvik::yaml::parse(
        "village: {collect_on_startup: false}\nhumanize: {enabled: false}\n"
        "bot: {tap_delay_min: 0, tap_delay_max: 0, next_delay: 0.3}\n"
        "loot_threshold: {gold: 900000, elixir: 900000, dark_elixir: 90000}\ndark_elixir_enabled: false\n"
        "telegram: {enabled: true, chat_id: 555, control_enabled: true, min_interval: 0}\n");
    config.set_path("telegram.bot_token", TOKEN);
    config.set_path("telegram.api_base", api.base());
    config.set_path("adb.serial", fx.device_address());
    config.set_path("adb.binary_path", fx.server().adb_path());
    config.set_path("adb.package", "com.vell.village");
    sarvik::BotOptions o;
    o.fixed_wait_scale = 0.1;
    o.adb_factory = [&fx](const Value& cfg, sarvik::device::AdbClientOptions opts) {
      opts.env = fx.client_options().env;
      return std::make_unique<sarvik::device::AdbClient>(cfg, std::move(opts));
    };
    auto built = sarvik::build_bot(config, {}, {}, {}, std::move(o));
    VellBot& bot = *built;

    std::mutex mutex;
    const sarvik::StateHandler check_loot = *bot.handlers().find(State::CHECK_LOOT);
    bot.handlers().set(State::CHECK_LOOT, [&](BotContext& b) {
      check_loot(b);
      const int n = int(b.stats_snapshot().skips);
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (n == int(judged.size())) return;
        judged.push_back(std::chrono::duration<double>(Clock::now().time_since_epoch()).count());
      }
      b._notify("⏭ baza " + std::to_string(n) + " o'tkazildi", "error", true);
      if (n >= total + 1) b.stop();
    });
    auto count = [&] {
      std::lock_guard<std::mutex> lock(mutex);
      return int(judged.size());
    };
    std::thread runner([&] { bot.run(); });
    for (size_t k = 1; k < stretches.size(); ++k) {
      while (count() < int(k) * per_stretch && (bot.running() || count() == 0))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      api.set_mode(stretches[k]);
    }
    runner.join();
    fs::current_path(old);
  }
  // Median time per base of each stretch (the base at a switch belongs to neither side).
  std::vector<double> stretch_median;
  for (size_t k = 0; k < stretches.size(); ++k) {
    std::vector<double> d;
    for (int i = int(k) * per_stretch + 1; i < int(k + 1) * per_stretch && i < int(judged.size()); ++i)
      d.push_back(judged[i] - judged[i - 1]);
    stretch_median.push_back(median(d));
  }
  std::vector<double> healthy, stalled, dropping, stalled_added, dropping_added;
  for (size_t k = 0; k < stretches.size(); ++k) {
    if (stretches[k] == FakeTelegramApi::Mode::normal) {
      healthy.push_back(stretch_median[k]);
      continue;
    }
    const double neighbours = (stretch_median[k - 1] + stretch_median[k + 1]) / 2;
    const double added = (stretch_median[k] - neighbours) * 1000;
    if (stretches[k] == FakeTelegramApi::Mode::stall) {
      stalled.push_back(stretch_median[k]);
      stalled_added.push_back(added);
    } else {
      dropping.push_back(stretch_median[k]);
      dropping_added.push_back(added);
    }
  }
  state.counters["healthy_s"] = median(healthy);
  state.counters["stalled_s"] = median(stalled);
  state.counters["dropping_s"] = median(dropping);
  state.counters["stalled_added_ms"] = median(stalled_added);
  state.counters["dropping_added_ms"] = median(dropping_added);
}

BENCHMARK(BM_LoopWithTelegram)->Args({8, 3})->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
