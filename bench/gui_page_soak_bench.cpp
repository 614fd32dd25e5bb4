// Serves the GUI page (webui/) with a bridge whose "bot" logs 200 lines a second and pushes
// new statistics every second, for the page memory soak (scripts/gui_page_soak.sh): the page
// must not grow beyond its log cap however long it polls.
//   build/bin/gui_page_soak_bench SECONDS
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "app/compose/bot_assembly.h"
#include "app/log.h"
#include "gui/api.h"
#include "gui/http_bridge.h"

namespace {
using namespace sarvik;

// A started bot that never reaches a device (its connection attempts wait until it is
// stopped); its statistics callback is kept so that the soak pushes statistics through the
// very path a farming bot's take.
struct SoakBot {
  std::mutex mutex;
  VellBot::StatsCallback push;

  gui::ApiServices services() {
    gui::ApiServices s;
    s.find_adb = [](const Value&) { return std::optional<std::string>("/nonexistent/adb"); };
    s.list_devices = [](const Value&, bool) { return std::vector<device::AdbDevice>{}; };
    s.decide_start_gate = [](const gui::GateInputs&) {
      return gui::Json{{"can_start", true}, {"code", "ok"},    {"title", "Tayyor"},
                       {"hint", ""},        {"action", nullptr}, {"launchable", gui::Json::array()}};
    };
    s.make_bot = [this](const Value& c, VellBot::LogCallback l, VellBot::StatusCallback st, VellBot::StatsCallback sp) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        push = sp;
      }
      Value config = c;
      config.set_path("bot.connect_retries", Value(1000000));
      config.set_path("adb.binary_path", Value("/nonexistent/adb"));
      BotOptions o;
      o.adb_factory = [](const Value& cc, device::AdbClientOptions given) {
        given.locate_adb = false;
        return std::make_unique<device::AdbClient>(cc, given);
      };
      return build_bot(config, std::move(l), std::move(st), std::move(sp), o);
    };
    return s;
  }

  void push_stats(long second) {
    std::lock_guard<std::mutex> lock(mutex);
    if (!push) return;
    Value stats(ValueMap{});
    stats.set_path("attacks", Value(second / 20));
    stats.set_path("skips", Value(second));
    stats.set_path("errors", Value(0));
    stats.set_path("gold_seen_total", Value(second * 4321));
    stats.set_path("elixir_seen_total", Value(second * 5432));
    stats.set_path("dark_seen_total", Value(second * 21));
    stats.set_path("uptime_seconds", Value(static_cast<double>(second)));
    stats.set_path("uptime_human", Value(std::to_string(second / 60) + "d " + std::to_string(second % 60) + "son"));
    push(stats);
  }
};
}  // namespace

int main(int argc, char** argv) {
  using namespace sarvik;
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  logging::set_level(logging::Level::WARNING);
  const auto base = std::filesystem::temp_directory_path() / ("sarvik-soak-" + std::to_string(::getpid()));
  std::filesystem::create_directories(base);
  SoakBot bot;
  gui::Api api(base.string(), bot.services(), "1.7.0");
  gui::HttpBridge http(api, std::string(SARVIK_SOURCE_DIR) + "/webui");
  http.start_background();
  const gui::Json started = api.start_bot(gui::Json::object());
  if (!started.value("ok", false)) {
    std::fprintf(stderr, "bot did not start: %s\n", started.dump().c_str());
    return 1;
  }
  std::printf("GUI: %s\n", http.page_url().c_str());
  std::fflush(stdout);
  const auto start = std::chrono::steady_clock::now();
  auto next = start;
  long i = 0;
  while (std::chrono::steady_clock::now() - start < std::chrono::seconds(seconds)) {
    const char* level = i % 50 == 0 ? "WARNING" : "INFO";
    api.notice(level, "Baza #" + std::to_string(i) + ": oltin 123 456, eliksir 234 567, qora 1 234 — o'tkazildi");
    ++i;
    if (i % 200 == 0) bot.push_stats(i / 200);
    next += std::chrono::milliseconds(5);
    std::this_thread::sleep_until(next);
  }
  api.stop_bot();
  api.shutdown(30);
  http.shutdown();
  std::filesystem::remove_all(base);
  return 0;
}
