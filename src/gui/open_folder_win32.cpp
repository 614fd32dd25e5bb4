// The shell's open action on the folder (Explorer).
#ifdef _WIN32

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <shellapi.h>

#include <stdexcept>

#include "gui/open_folder.h"

namespace sarvik::gui {

void open_folder_in_file_browser(const std::string& folder) {
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, folder.data(), static_cast<int>(folder.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, folder.data(), static_cast<int>(folder.size()), wide.data(), n);
  const HINSTANCE rc = ::ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  // ShellExecute's result is greater than 32 on success.
  if (reinterpret_cast<INT_PTR>(rc) <= 32)
    throw std::runtime_error("papka ochilmadi (ShellExecute " + std::to_string(reinterpret_cast<INT_PTR>(rc)) + ")");
}

}  // namespace sarvik::gui

#endif  // _WIN32
