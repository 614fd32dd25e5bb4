/*
 * Finds and loads the platform's window module on first use, then passes requests on to its two
 * entry points. The outcome of the load, success or failure, is kept for the life of the process
 * and shared by both public functions. Asking for support reports the stored error as text, while
 * making a window throws it.
 */
#include "gui/web_window.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>

#include "app/log.h"
#include "device/process.h"
#include "gui/dynamic_module.h"

// On Windows the window is the WebView2 module, beside the program.
#if defined(_WIN32) && !defined(SARVIK_WINDOW_MODULE_NAME)
#define SARVIK_WINDOW_MODULE_NAME "sarvik_window_webview2.dll"
#endif

namespace sarvik::gui {

namespace {
namespace fs = std::filesystem;

const logging::Logger& gui_window_log() {
  static const logging::Logger l("gui.window");
  return l;
}

// Either both pointers are set and `error` is empty, or both are null and `error` says why;
// callers may test either pointer.
struct WindowModule {
  WindowSupportedFn supported = nullptr;
  WindowMakeFn make = nullptr;
  std::string error;  // why there is none
};

// Where the module may be: $SARVIK_WINDOW_MODULE, beside the program, the installed library folder.
std::vector<fs::path> module_candidates() {
  // The order is the precedence, with the environment variable first.
  std::vector<fs::path> out;
  if (const char* env = std::getenv("SARVIK_WINDOW_MODULE"); env && *env) out.emplace_back(env);
#ifdef SARVIK_WINDOW_MODULE_NAME
  const fs::path exe = device::self_executable_path();
  // For a program at /opt/x/bin/app the folders are /opt/x/bin and /opt/x/lib/sarvik.
  if (!exe.empty()) {
    out.push_back(exe.parent_path() / SARVIK_WINDOW_MODULE_NAME);
    out.push_back(exe.parent_path().parent_path() / "lib" / "sarvik" / SARVIK_WINDOW_MODULE_NAME);
  }
#endif
  return out;
}

const WindowModule& window_module() {
  // The static makes the search run once even with several threads calling; a module installed
  // after a failed search is not noticed until a restart.
  static const WindowModule module = [] {
    WindowModule m;
#ifndef SARVIK_WINDOW_MODULE_NAME
    if (!std::getenv("SARVIK_WINDOW_MODULE")) {
      m.error = "bu dastur oynasiz yig'ilgan (WebKitGTK 4.1 topilmagan) — `sarvik gui --browser` bilan brauzerda oching";
      return m;
    }
#endif
    std::string tried;
    for (const auto& path : module_candidates()) {
      std::error_code ec;
      // The error_code form does not throw on a file system error; such a path simply counts as
      // not found.
      if (!fs::exists(path, ec)) {
        tried += (tried.empty() ? "" : ", ") + path.string();
        continue;
      }
      std::string why;
      void* handle = open_dynamic_module(path.string(), &why);
      // The first file that exists decides: if it cannot be loaded, the remaining candidates are
      // not tried.
      if (!handle) {
        m.error = "oyna modulini yuklab bo'lmadi (" + path.string() + "): " + why +
                  " — `sarvik gui --browser` bilan brauzerda oching";
        return m;
      }
      m.supported = reinterpret_cast<WindowSupportedFn>(dynamic_module_symbol(handle, WINDOW_SUPPORTED_SYMBOL));
      m.make = reinterpret_cast<WindowMakeFn>(dynamic_module_symbol(handle, WINDOW_MAKE_SYMBOL));
      if (!m.supported || !m.make) {
        m.error = "oyna moduli buzilgan: " + path.string();
        m.supported = nullptr;
        m.make = nullptr;
      }
      gui_window_log().debug("Oyna moduli: %s", path.string());
      return m;  // the module stays loaded for the process's life
    }
    m.error = "oyna moduli topilmadi (" + tried + ") — `sarvik gui --browser` bilan brauzerda oching";
    return m;
  }();
  return module;
}

}  // namespace

bool web_window_supported(std::string* why_not) {
  const WindowModule& m = window_module();
  if (!m.supported) {
    if (why_not) *why_not = m.error;
    return false;
  }
  // Asked afresh on each call, since only the loading is cached.
  return m.supported(why_not);
}

std::unique_ptr<WebWindow> make_web_window(const WindowSpec& spec, PageCall call, std::function<void()> on_closing) {
  const WindowModule& m = window_module();
  if (!m.make) throw std::runtime_error(m.error);
  WindowLog to_log = [](int level, const std::string& text) {
    // Passing the text through "%s" keeps percent signs in it from being read as format
    // directives.
    gui_window_log().log(static_cast<logging::Level>(level), "%s", text);
  };
  return std::unique_ptr<WebWindow>(m.make(spec, std::move(call), std::move(on_closing), std::move(to_log)));
}

}  // namespace sarvik::gui
