#include "gui/gui_app.h"

#include <cstdio>
#include <cstdlib>
#include <atomic>
#include <filesystem>
#include <thread>

#include "app/app_paths.h"
#include "app/log.h"
#include "app/safe_print.h"
#include "app/version.h"
#include "gui/api.h"
#include "gui/api_calls.h"
#include "gui/gui_log.h"
#include "gui/http_bridge.h"
#include "gui/single_instance.h"
#include "gui/web_window.h"

namespace sarvik::gui {

namespace {
namespace fs = std::filesystem;

constexpr const char* GREETING =
    "Sarvik — tayyor. Emulyatorni oching, qurilmani tanlang va «Boshlash»ni bosing.";
}  // namespace

std::string default_webui_dir() { return (fs::path(program_data_dir()) / "webui").string(); }

int run_gui(const GuiOptions& options) {
  const std::string log_path = ensure_file_logging(options.console_log);
  gui_log().info("Sarvik v%s ishga tushdi (frozen=%s). Log: %s", APP_VERSION, "False", log_path);

  // The browser form serves a page at its own address and token; one window per machine is
  // the window's rule.
  SingleInstance instance;
  if (!options.browser) {
    instance = acquire_single_instance();
    if (instance.outcome == SingleInstance::Outcome::Second) {
      safe_print("Ilova allaqachon ochiq — mavjud oyna oldinga chiqarildi.");
      std::fflush(stdout);
      return 0;
    }
    if (instance.outcome == SingleInstance::Outcome::Unprotected)
      gui_log().debug("Yagona nusxa porti band, javob yo'q — himoyasiz davom etiladi");
  }

  const std::string webui = options.webui_dir.empty() ? default_webui_dir() : options.webui_dir;
  const fs::path index = fs::absolute(fs::path(webui) / "index.html");
  std::error_code ec;
  if (!fs::is_regular_file(index, ec)) {
    if (instance.lock) instance.lock->close();
    gui_log().error("Web UI topilmadi: %s", index.string());
    safe_print("Web UI topilmadi: " + index.string());
    return 1;
  }

  Api api(options.base_dir, default_api_services(), APP_VERSION);
  api.log_startup_diagnostics(APP_VERSION, options.runtime_guard);
  api.notice("GUI", GREETING);

  int code = 0;
  if (options.browser) {
    try {
      HttpBridge http(api, webui, options.http_port);
      http.start_background();
      safe_print("GUI: " + http.page_url());
      std::fflush(stdout);
      while (options.wait_stop_signal && !options.wait_stop_signal(0.5)) {
      }
      gui_log().info("GUI to'xtatilmoqda…");
      http.shutdown();
    } catch (const std::exception& e) {
      gui_log().error("GUI serverini ochib bo'lmadi: %s", e.what());
      code = 1;
    }
  } else {
    std::string why;
    if (!web_window_supported(&why)) {
      if (instance.lock) instance.lock->close();
      gui_log().error("Oyna ochilmadi: %s", why);
      safe_print("Oyna ochilmadi: " + why);
      return 1;
    }
    WindowSpec spec;
    spec.title = std::string(APP_NAME) + " v" + APP_VERSION;
    spec.page_file = index.string();
    bool cleaned = false;
    auto cleanup = [&] {
      if (cleaned) return;
      cleaned = true;
      api.stop_bot();
      if (!api.shutdown(options.shutdown_budget_s))
        gui_log().warning("Ba'zi ishchi oqimlar %.0f s ichida tugamadi", options.shutdown_budget_s);
      if (instance.lock) instance.lock->close();
    };
    try {
      auto window = make_web_window(
          spec, [&api](const std::string& method, const nlohmann::ordered_json& args) { return call_api_text(api, method, args); },
          cleanup);
      if (instance.lock) instance.lock->start_focus_listener([w = window.get()] { w->bring_to_front(); });
      std::atomic<bool> window_done{false};
      std::thread signal_watch;
      if (options.wait_stop_signal) {
        signal_watch = std::thread([&] {
          logging::set_thread_name("SignalWatch");
          while (!window_done) {
            if (options.wait_stop_signal(0.2)) window->close();
          }
        });
      }
      window->run();
      window_done = true;
      if (signal_watch.joinable()) signal_watch.join();
      cleanup();
      // The focus listener holds the window: it ends before the window goes.
      instance.lock.reset();
    } catch (const std::exception& e) {
      gui_log().error("Oyna xatosi: %s", e.what());
      code = 1;
    }
    cleanup();
  }
  if (!api.shutdown(options.shutdown_budget_s)) {
    // A thread that does not end (a stuck device command) must not keep the process alive.
    gui_log().warning("Ishchi oqimlar tugamadi — jarayon majburan yakunlanadi");
    logging::flush_all();
    std::fflush(stdout);
    std::_Exit(code);
  }
  gui_log().info("GUI yopildi: barcha ishchi oqimlar tugadi (kod %d)", code);
  logging::flush_all();
  return code;
}

}  // namespace sarvik::gui
