/*
 * Supports the farming tests: it prepares a working folder and a configuration, builds a bot whose
 * device client tallies its own calls, and reads the device's record back. Settings are merged
 * first, then handed to the bot builder, whose client factory creates the counting client and
 * passes its pointer out. The tally stays empty until a test switches counting on, so start-up can
 * be left out of the measurement.
 */
#include "farm_world.h"

#include <chrono>
#include <fstream>

#include <gtest/gtest.h>

#include "app/yaml_io.h"
#include "core/bot_fakes.h"
#include "support/temp_dir.h"

namespace sarvik::testing {
namespace fs = std::filesystem;

namespace {
double now_s() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}
}  // namespace

// The folder must exist and hold no earlier copy: without an overwrite option, an existing target
// file makes the copy throw.
void copy_shipped_calibration(const std::string& folder) {
  fs::copy(std::string(SARVIK_SOURCE_DIR) + "/templates", folder + "/templates", fs::copy_options::recursive);
  fs::copy_file(std::string(SARVIK_SOURCE_DIR) + "/roi_config.yaml", folder + "/roi_config.yaml");
}

std::vector<nlohmann::json> read_record(const VdeviceProcess& device) {
  std::vector<nlohmann::json> out;
  for (const auto& line : device.record_lines()) {
    if (line.empty()) continue;
    // With exceptions off, a malformed line becomes a discarded value, so the result keeps one
    // entry per non-empty line.
    out.push_back(nlohmann::json::parse(line, nullptr, false));
  }
  return out;
}

// Returns whole record lines, so callers find the event's own fields under "event".
std::vector<nlohmann::json> world_events(const std::vector<nlohmann::json>& record, const std::string& name) {
  std::vector<nlohmann::json> out;
  for (const auto& j : record)
    if (j.value("kind", "") == "world" && j["event"].value("event", "") == name) out.push_back(j);
  return out;
}

void CountingAdb::add(const std::string& kind, double seconds, int calls) {
  if (!counting) return;
  Tally& t = tally[kind];
  t.calls += calls;
  t.seconds += seconds;
}

cv::Mat CountingAdb::screencap() {
  double t0 = now_s();
  cv::Mat m = device::AdbClient::screencap();
  // Reached only when the base call returns; one that throws is not tallied.
  add("screencap", now_s() - t0);
  return m;
}
void CountingAdb::tap(int x, int y) {
  double t0 = now_s();
  device::AdbClient::tap(x, y);
  add("tap", now_s() - t0);
}
void CountingAdb::tap_random_offset(int x, int y, int radius) {
  // The base class taps through tap(): counted there.
  device::AdbClient::tap_random_offset(x, y, radius);
}
void CountingAdb::tap_batch(const std::vector<cv::Point2d>& points, int radius, int chunk, const ShouldStop& should_stop) {
  double t0 = now_s();
  device::AdbClient::tap_batch(points, radius, chunk, should_stop);
  // Rounds up to whole chunks: 60 points in chunks of 25 give (60 + 24) / 25 = 3, and no points
  // give 0. A chunk below 1 counts as 1. The figure comes from the plan, so an early stop does not
  // lower it.
  int calls = int((points.size() + std::max(1, chunk) - 1) / std::max(1, chunk));
  add("tap_batch", now_s() - t0, calls);
}
int CountingAdb::hold_batch(const std::vector<device::HoldItem>& plan, int chunk, const ShouldStop& should_stop) {
  double t0 = now_s();
  int sent = device::AdbClient::hold_batch(plan, chunk, should_stop);
  add("hold_batch", now_s() - t0, int((plan.size() + std::max(1, chunk) - 1) / std::max(1, chunk)));
  // Adds the planned durations of the first `sent` items only, so holds cut off by a stop are left
  // out.
  if (counting)
    for (int i = 0; i < sent && i < int(plan.size()); ++i) tally["hold_batch"].hold_ms += plan[i].ms;
  return sent;
}
void CountingAdb::swipe(int x1, int y1, int x2, int y2, int duration_ms) {
  double t0 = now_s();
  device::AdbClient::swipe(x1, y1, x2, y2, duration_ms);
  add("swipe", now_s() - t0);
}
std::string CountingAdb::shell_out(const std::string& command, double timeout_s) {
  double t0 = now_s();
  std::string out = device::AdbClient::shell_out(command, timeout_s);
  add("shell_out", now_s() - t0);
  return out;
}

void lay_settings(Value& config, const Value& over) {
  // A std::function lets the lambda call itself. {bot: {next_delay: 1}} reaches set_path as
  // "bot.next_delay"; a list is not a map, so it replaces the old value whole.
  std::function<void(const std::string&, const Value&)> lay = [&](const std::string& prefix, const Value& v) {
    if (v.is_map()) {
      for (const auto& [k, child] : v.as_map()) lay(prefix.empty() ? k : prefix + "." + k, child);
    } else {
      config.set_path(prefix, v);
    }
  };
  lay("", over);
}

Value farm_config(AdbFixture& fx, const std::string& extra_yaml) {
  Value config = yaml::parse(
      "village: {collect_on_startup: false}\n"
      "bot: {tap_delay_min: 0, tap_delay_max: 0}\n"
      "logging: {stats_file: logs/stats.json}\n"
      // No human-like pauses; they stay zero when an unversioned file's migration turns them on.
      "humanize: {enabled: false, action_jitter_min: 0, action_jitter_max: 0, micro_break_chance: 0}\n"
      "troops: {hero_enabled: true}\n");
  if (!extra_yaml.empty()) lay_settings(config, yaml::parse(extra_yaml));
  // Set after the extra settings, so a test's YAML cannot point the bot away from the fixture's
  // device.
  config.set_path("adb.serial", fx.device_address());
  config.set_path("adb.binary_path", fx.server().adb_path());
  config.set_path("adb.package", "com.vellgames.vell");  // the simulated game's package
  return config;
}

std::unique_ptr<VellBot> make_farm_bot(AdbFixture& fx, const Value& config, CountingAdb** adb, double fixed_wait_scale) {
  BotOptions o;
  o.fixed_wait_scale = fixed_wait_scale;
  // The factory keeps references to `fx` and the caller's pointer, so both must outlive its last
  // call.
  o.adb_factory = [&fx, adb](const Value& cfg, device::AdbClientOptions opts) -> std::unique_ptr<device::AdbClient> {
    opts.env = fx.client_options().env;
    auto client = std::make_unique<CountingAdb>(cfg, std::move(opts));
    // A borrowed pointer: the returned unique_ptr owns the client, so it must not be used once
    // that client is destroyed.
    if (adb) *adb = client.get();
    return client;
  };
  return build_bot(config, VellBot::LogCallback{}, VellBot::StatusCallback{}, VellBot::StatsCallback{},
                                   std::move(o));
}

void dump_run(LogCapture& logs, AdbFixture& fx, const std::string& name) {
  const char* dir = std::getenv("SARVIK_E2E_DUMP");
  // Unset and empty both mean no dump. The folder must already exist, as ofstream does not create
  // it.
  if (!dir || !*dir) return;
  std::ofstream log_file(std::string(dir) + "/" + name + ".log");
  for (const auto& line : logs.lines()) log_file << line << "\n";
  std::ofstream rec(std::string(dir) + "/" + name + ".jsonl");
  for (const auto& line : fx.device().record_lines()) rec << line << "\n";
}

void after_handler(VellBot& bot, State state, std::function<void(BotContext&)> after) {
  const StateHandler* h = bot.handlers().find(state);
  // A failed ASSERT leaves only this function; the calling test runs on with the handler
  // unwrapped.
  ASSERT_NE(h, nullptr);
  // Copied because set() replaces the entry `h` points to. Wrapping a state twice nests: the first
  // `after` runs before the second.
  StateHandler original = *h;
  bot.handlers().set(state, [original, after](BotContext& b) {
    original(b);
    after(b);
  });
}

}  // namespace sarvik::testing
