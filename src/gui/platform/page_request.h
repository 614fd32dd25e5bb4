// One page call as the window modules receive it: the text {"method": ..., "args": [...]} in,
// the answer's JSON text out; never throws.
#pragma once

#include <exception>
#include <functional>
#include <string>

#include "gui/web_window.h"

namespace sarvik::gui {

// `on_method` sees the method name of every well-formed request before it runs.
inline std::string answer_page_request(const std::string& text, const PageCall& call,
                                       const std::function<void(const std::string& method)>& on_method = {}) {
  using Json = nlohmann::ordered_json;
  const Json request = Json::parse(text, nullptr, false);
  if (!request.is_object() || !request.contains("method") || !request["method"].is_string())
    return Json{{"ok", false}, {"error", "So'rov noto'g'ri"}}.dump();
  try {
    const std::string method = request["method"].get<std::string>();
    if (on_method) on_method(method);
    return call(method, request.value("args", Json()));
  } catch (const std::exception& e) {
    return Json{{"ok", false}, {"error", e.what()}}.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
}

}  // namespace sarvik::gui
