// Calls of the page by method name, the one entry both transports (the window's script
// bridge and the local HTTP server) use: arguments checked, the method run, every failure a
// JSON answer.
#pragma once

#include <string>
#include <vector>

#include "gui/api.h"

namespace sarvik::gui {

inline constexpr size_t MAX_TEXT_ARGUMENT = 4096;

// The names the page may call.
const std::vector<std::string>& api_method_names();

// Runs `method` with `args` (a list of positional arguments, or a map of named ones, or null).
// A missing or null argument takes its default; a wrong type, an over-long text or an unknown
// method gives {ok: false, error}. Never throws.
Json call_api(Api& api, const std::string& method, const Json& args);

// The same answer as JSON text, as the transports send it.
std::string call_api_text(Api& api, const std::string& method, const Json& args);

}  // namespace sarvik::gui
