// A shared library opened at run time (the window module) and its entry points.
#pragma once

#include <string>

namespace sarvik::gui {

// The opened library, kept for the process's life; null with `error` set when it cannot be
// opened.
void* open_dynamic_module(const std::string& path, std::string* error);
// An exported function of it; null when there is none.
void* dynamic_module_symbol(void* module, const char* name);

}  // namespace sarvik::gui
