// The desktop window that shows the page: an embedded web view with a script bridge. The
// platform layer behind it is WebKitGTK on Linux and WebView2 on Windows; a build without
// either has no window (the browser form of the GUI still works).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace sarvik::gui {

struct WindowSpec {
  std::string title;
  std::string page_file;  // absolute path of index.html
  int width = 1200;
  int height = 780;
  int min_width = 1000;
  int min_height = 680;
  std::string background = "#0E1116";
};

// A page call: method name and arguments in, the answer out as JSON text. Runs on a bridge
// thread, never on the window's own thread.
using PageCall = std::function<std::string(const std::string& method, const nlohmann::ordered_json& args)>;

class WebWindow {
 public:
  virtual ~WebWindow() = default;
  // Shows the window and runs its event loop until the window is gone. Call from the thread
  // that built it.
  virtual void run() = 0;
  // Restores and raises the window; from any thread.
  virtual void bring_to_front() = 0;
  // Closes it as the user would (the closing hook runs); from any thread.
  virtual void close() = 0;
};

// The window lives in a module loaded at run time (WebKitGTK's libraries start threads as soon
// as they are loaded, and every other command must keep its signals to itself). Its entry
// points:
using WindowLog = std::function<void(int level, const std::string& text)>;  // logging::Level
using WindowSupportedFn = bool (*)(std::string* why_not);
using WindowMakeFn = WebWindow* (*)(const WindowSpec& spec, PageCall call, std::function<void()> on_closing,
                                    WindowLog log);
inline constexpr const char* WINDOW_SUPPORTED_SYMBOL = "sarvik_window_supported";
inline constexpr const char* WINDOW_MAKE_SYMBOL = "sarvik_window_make";

// Whether this build and this session can open a window, and if not, why.
bool web_window_supported(std::string* why_not = nullptr);

// The window, built but not shown; `on_closing` runs on the window's thread when the user
// closes it, before it goes. Throws std::runtime_error when no window can be made.
std::unique_ptr<WebWindow> make_web_window(const WindowSpec& spec, PageCall call, std::function<void()> on_closing);

}  // namespace sarvik::gui
