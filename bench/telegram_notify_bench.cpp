// Time the bot's thread spends handing one notification to the Telegram notifier, whatever the
// API does: healthy, stalled for 30 s per request, dropping every connection, or answering
// every request with 429. Each call is timed on its own; the counters give the median, the
// 99th percentile and the worst call in microseconds.
//   build/bin/telegram_notify_bench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/log.h"
#include "reporting/notifier.h"
#include "support/fake_telegram_api.h"

namespace {
using sarvik::NotifierSettings;
using sarvik::TelegramNotifier;
using sarvik::testing::FakeTelegramApi;
using Clock = std::chrono::steady_clock;

const std::string TOKEN = "111111:AAB-bench_token";

enum Api { healthy, stalled, dropping, rate_limited };

void BM_NotifySend(benchmark::State& state) {
  sarvik::logging::set_level(sarvik::logging::Level::WARNING);
  const Api api_state = static_cast<Api>(state.range(0));
  const bool forced = state.range(1) != 0;
  FakeTelegramApi api(TOKEN);
  if (api_state == stalled) api.set_mode(FakeTelegramApi::Mode::stall);
  if (api_state == dropping) api.set_mode(FakeTelegramApi::Mode::drop);
  if (api_state == rate_limited)
    for (int i = 0; i < 100000; ++i) api.queue_send_answer({429, R"({"ok":false,"parameters":{"retry_after":1}})"});
  NotifierSettings s;
  s.enabled = true;
  s.bot_token = TOKEN;
  s.chat_id = "555";
  s.api_base = api.base();
  s.min_interval = 0;  // every call is taken for delivery, none is throttled
  s.events = std::vector<std::string>{"error", "milestone"};
  TelegramNotifier notifier(s);
  const std::string text = "⚔️ 10-hujum boshlandi.\n\nIshlash vaqti: 1s 2d 5son\nHujumlar: 10  |  O'tkazilgan bazalar: 42";
  std::vector<double> us;
  us.reserve(100000);
  for (auto _ : state) {
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(notifier.send_message(text, "milestone", forced));
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    // A bot sends a few messages a minute at most; a short gap lets the sender work meanwhile.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  std::sort(us.begin(), us.end());
  state.counters["median_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
  state.counters["max_us"] = us.back();
  state.counters["queued"] = double(notifier.pending());
  state.counters["delivered"] = double(api.sent().size());
}

BENCHMARK(BM_NotifySend)
    ->ArgNames({"api", "forced"})
    ->ArgsProduct({{healthy, stalled, dropping, rate_limited}, {0, 1}})
    ->Iterations(2000)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
