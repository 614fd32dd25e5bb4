// The deploy's wall time against its floor on the simulated game: from the first card tap to
// the end of the last drop, against the sum over its device calls of the measured round trip
// of that kind of call (screenshot, shell command) plus the time the holds themselves last.
// One battle per run; the bot's own pauses are the production ones.
//   build/bin/adb_deploy_bench --benchmark_repetitions=3
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "app/log.h"
#include "app/yaml_io.h"
#include "app/compose/bot_assembly.h"
#include "device/adb_client.h"
#include "support/adb_fixture.h"
#include "support/temp_dir.h"
#include "support/world_calibration.h"

namespace {
namespace fs = std::filesystem;
using sarvik::BotContext;
using sarvik::State;
using sarvik::Value;
using sarvik::VellBot;
using sarvik::testing::AdbFixture;
using sarvik::testing::TempDir;

// The steady clock never goes backwards and its epoch is arbitrary, so only the difference between
// two readings means anything.
double now_s() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Counts the calls of the deploy window and their kinds.
class TimedAdb : public sarvik::device::AdbClient {
 public:
  using sarvik::device::AdbClient::AdbClient;
  // Raised and lowered by the DEPLOY wrapper in run_deploy. While it is false the overrides just
  // forward, so earlier calls through this client leave the counters alone.
  bool in_deploy = false;
  // Seconds from now_s(), with -1 meaning that no drop has happened yet. If the deploy sends none,
  // both stay at -1 and the wall time comes out as 0.
  double first_drop = -1, last_drop = -1;
  int screencaps = 0, shells = 0;
  double hold_ms = 0;

  cv::Mat screencap() override {
    cv::Mat m = AdbClient::screencap();
    // Screenshots taken before the first drop are left out, because the wall time they would be
    // compared with has not started.
    if (window()) ++screencaps;
    return m;
  }
  void tap(int x, int y) override {
    mark_start();
    AdbClient::tap(x, y);
    mark_end(1);
  }
  void tap_batch(const std::vector<cv::Point2d>& points, int radius, int chunk, const ShouldStop& stop) override {
    mark_start();
    AdbClient::tap_batch(points, radius, chunk, stop);
    // Rounds up to the number of chunks, counting one shell call for each: 10 points in chunks of
    // 4 give (10 + 3) / 4 = 3. An empty list gives 0, and max(1, chunk) keeps a zero chunk from
    // dividing by zero.
    mark_end(int((points.size() + std::max(1, chunk) - 1) / std::max(1, chunk)));
  }
  int hold_batch(const std::vector<sarvik::device::HoldItem>& plan, int chunk, const ShouldStop& stop) override {
    mark_start();
    int sent = AdbClient::hold_batch(plan, chunk, stop);
    // Only the holds reported as sent add their duration, and the second bound keeps the index
    // inside the plan. Three holds of 1000 ms add 3000, which run_deploy turns into 3 s of the
    // floor.
    for (int i = 0; i < sent && i < int(plan.size()); ++i) hold_ms += plan[i].ms;
    mark_end(int((plan.size() + std::max(1, chunk) - 1) / std::max(1, chunk)));
    return sent;
  }

 private:
  bool window() const { return in_deploy && first_drop >= 0; }
  void mark_start() {
    // Taken before the call goes out, so the first drop's own round trip is part of the wall time.
    // Later drops leave it unchanged.
    if (in_deploy && first_drop < 0) first_drop = now_s();
  }
  void mark_end(int calls) {
    if (!in_deploy) return;
    shells += calls;
    // Overwritten after each tap or batch, so it ends up as the moment the last one returned.
    // Whatever the handler does after that, such as a closing pause, stays out of the wall time.
    last_drop = now_s();
  }
};

// Plays one battle per iteration with a fresh world and bot. The wall time comes from the
// timestamps in TimedAdb, and the floor from its counters multiplied by round trips measured in
// the same battle.
void run_deploy(benchmark::State& state, bool hold, double fixed_wait_scale) {
  sarvik::logging::set_level(sarvik::logging::Level::WARNING);
  double wall = 0, floor = 0;
  int screencaps = 0, shells = 0;
  double rt_shot = 0, rt_shell = 0, hold_s = 0;
  for (auto _ : state) {
    TempDir dir;
    const fs::path old = fs::current_path();
    // The bot runs inside the scratch folder that holds the calibration. The old directory is
    // restored after the run, before TempDir goes out of scope.
    fs::current_path(dir.path());
    sarvik::testing::install_world_calibration(dir.path());
    sarvik::testing::VdeviceProcess::Options device;
    // The seed is fixed and the army is spelled out, so the tap and hold variants are given the
    // same scenario. The three troop counts, 16 + 12 + 12, add up to the capacity of 40.
    device.scenario_yaml =
        "source: game\nseed: 21\ntime_scale: 8\nsearch_s: 1\nplayer: {trophies: 1000}\n"
        "army: {troop_capacity: 40, spell_capacity: 2, units: [{name: barbarian, count: 16}, {name: archer, count: 12},"
        " {name: goblin, count: 12}, {name: barbarian_king}, {name: rage, count: 2}]}\n"
        "battle: {unit_life_s: 80, walk_s: 1}\n"
        "bases: {generate: {gold: [300000, 400000], elixir: [300000, 400000], dead_ratio: 0}}\n";
    AdbFixture fx(device);
    Value config = sarvik::yaml::parse(std::string("village: {collect_on_startup: false}\n"
                                                   "bot: {tap_delay_min: 0, tap_delay_max: 0, collect_after_attack: false}\n"
                                                   "humanize: {enabled: false}\ntroops: {hero_enabled: true}\n"
                                                   "deploy: {spell_count: 1, hold_ms: 1000, hold_rate_per_sec: 7, hold_deploy: ") +
                                       (hold ? "true" : "false") + "}\n");
    config.set_path("adb.serial", fx.device_address());
    config.set_path("adb.binary_path", fx.server().adb_path());
    config.set_path("adb.package", "com.vell.village");
    // A borrowed pointer, filled in when the factory runs. The client belongs to the unique_ptr
    // handed to the bot, so the counters must be read before `built` is destroyed at the end of
    // the iteration.
    TimedAdb* adb = nullptr;
    sarvik::BotOptions o;
    o.fixed_wait_scale = fixed_wait_scale;
    o.adb_factory = [&fx, &adb](const Value& cfg, sarvik::device::AdbClientOptions opts) {
      opts.env = fx.client_options().env;
      auto c = std::make_unique<TimedAdb>(cfg, std::move(opts));
      adb = c.get();
      return c;
    };
    auto built = build_bot(config, {}, {}, {}, std::move(o));
    VellBot& bot = *built;
    // Copied by value, because set() below replaces the entry that find() points to and the
    // wrapper still has to call the original.
    const sarvik::StateHandler deploy = *bot.handlers().find(State::DEPLOY);
    bot.handlers().set(State::DEPLOY, [&](BotContext& b) {
      // Round trips measured on the battle screen just before the deploy.
      double t0 = now_s();
      for (int i = 0; i < 5; ++i) b.adb().screencap();
      rt_shot = (now_s() - t0) / 5;
      t0 = now_s();
      for (int i = 0; i < 5; ++i) b.adb().shell_out("true");
      rt_shell = (now_s() - t0) / 5;
      // Raised only after the ten probe calls, so they count neither as screenshots nor as shell
      // calls of the deploy.
      adb->in_deploy = true;
      deploy(b);
      adb->in_deploy = false;
      b.stop();
    });
    bot.run();
    fs::current_path(old);
    wall = adb->last_drop - adb->first_drop;
    screencaps = adb->screencaps;
    shells = adb->shells;
    hold_s = adb->hold_ms / 1000.0;
    // For example, 6 screenshots at 0.2 s, 10 shell calls at 0.05 s and 3 s of holds give 1.2 +
    // 0.5 + 3 = 4.7 s. A wall time of 9.4 s would then be a ratio of 2.
    floor = screencaps * rt_shot + shells * rt_shell + hold_s;
    // Manual time replaces the loop's own timing, which would also include building the world and
    // searching for a base. It relies on UseManualTime() in the registrations below.
    state.SetIterationTime(wall);
  }
  state.counters["wall_s"] = wall;
  state.counters["floor_s"] = floor;
  state.counters["ratio"] = floor > 0 ? wall / floor : 0;
  state.counters["screencaps"] = screencaps;
  state.counters["shell_calls"] = shells;
  state.counters["rt_screencap_ms"] = rt_shot * 1000;
  state.counters["rt_shell_ms"] = rt_shell * 1000;
  state.counters["hold_s"] = hold_s;
}

// Argument: the bot's fixed pauses in percent (100: as shipped; 1: nearly without the design's
// settle pauses after card taps, which the floor does not contain).
void BM_DeployTaps(benchmark::State& state) { run_deploy(state, false, state.range(0) / 100.0); }
void BM_DeployHolds(benchmark::State& state) { run_deploy(state, true, state.range(0) / 100.0); }
// Arg(1) becomes a wait scale of 0.01 and Arg(100) becomes 1.0. The counters keep the values of
// the last iteration only, so further samples should come from repetitions rather than from more
// iterations.
BENCHMARK(BM_DeployTaps)->Arg(100)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_DeployHolds)->Arg(100)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
