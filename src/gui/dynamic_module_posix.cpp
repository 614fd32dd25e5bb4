#ifndef _WIN32

#include <dlfcn.h>

#include "gui/dynamic_module.h"

namespace sarvik::gui {

void* open_dynamic_module(const std::string& path, std::string* error) {
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle && error) {
    const char* why = ::dlerror();
    *error = why ? why : "?";
  }
  return handle;
}

void* dynamic_module_symbol(void* module, const char* name) { return module ? ::dlsym(module, name) : nullptr; }

}  // namespace sarvik::gui

#endif  // !_WIN32
