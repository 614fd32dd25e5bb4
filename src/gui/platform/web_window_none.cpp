// A build without an embedded web view: no window; `sarvik gui --browser` still serves the page.
#include <stdexcept>

#include "gui/web_window.h"

namespace sarvik::gui {

bool web_window_supported(std::string* why_not) {
  if (why_not)
    *why_not = "bu dastur oynasiz yig'ilgan (WebKitGTK 4.1 topilmagan) — `sarvik gui --browser` bilan brauzerda oching";
  return false;
}

std::unique_ptr<WebWindow> make_web_window(const WindowSpec&, PageCall, std::function<void()>) {
  std::string why;
  web_window_supported(&why);
  throw std::runtime_error(why);
}

}  // namespace sarvik::gui
