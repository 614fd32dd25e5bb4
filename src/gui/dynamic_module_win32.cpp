#ifdef _WIN32

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "gui/dynamic_module.h"

namespace sarvik::gui {

void* open_dynamic_module(const std::string& path, std::string* error) {
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), wide.data(), n);
  // The module's own dependencies (WebView2Loader.dll) are looked up beside it first.
  HMODULE module = ::LoadLibraryExW(wide.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!module && error) *error = "LoadLibrary xatosi " + std::to_string(static_cast<unsigned long>(::GetLastError()));
  return reinterpret_cast<void*>(module);
}

void* dynamic_module_symbol(void* module, const char* name) {
  return module ? reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(module), name)) : nullptr;
}

}  // namespace sarvik::gui

#endif  // _WIN32
