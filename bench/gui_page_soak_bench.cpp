// Serves the GUI page (webui/) with a bridge whose "bot" logs 200 lines a second and pushes
// new statistics every second, for the page memory soak (scripts/gui_page_soak.sh): the page
// must not grow beyond its log cap however long it polls.
//   build/bin/gui_page_soak_bench SECONDS
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "app/log.h"
#include "gui/api.h"
#include "gui/http_bridge.h"

int main(int argc, char** argv) {
  using namespace sarvik;
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  logging::set_level(logging::Level::WARNING);
  const auto base = std::filesystem::temp_directory_path() / ("sarvik-soak-" + std::to_string(::getpid()));
  std::filesystem::create_directories(base);
  gui::Api api(base.string(), gui::ApiServices{}, "1.7.0");
  gui::HttpBridge http(api, std::string(SARVIK_SOURCE_DIR) + "/webui");
  http.start_background();
  std::printf("GUI: %s\n", http.page_url().c_str());
  std::fflush(stdout);
  const auto start = std::chrono::steady_clock::now();
  auto next = start;
  long i = 0;
  while (std::chrono::steady_clock::now() - start < std::chrono::seconds(seconds)) {
    const char* level = i % 50 == 0 ? "WARNING" : "INFO";
    api.notice(level, "Baza #" + std::to_string(i) + ": oltin 123 456, eliksir 234 567, qora 1 234 — o'tkazildi");
    ++i;
    next += std::chrono::milliseconds(5);
    std::this_thread::sleep_until(next);
  }
  http.shutdown();
  std::filesystem::remove_all(base);
  return 0;
}
