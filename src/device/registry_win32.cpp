/*
 * Looks up one text value in up to six places and returns the first usable one as UTF-8.
 * read_registry_text converts the names to UTF-16 once and walks the hives and views, while
 * read_one opens, reads and closes a single key. No state is kept between calls.
 */
#ifdef _WIN32

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <vector>

#include "device/registry.h"

namespace sarvik::device {

namespace {

std::wstring widen(const std::string& text) {
  if (text.empty()) return {};
  int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::string narrow(const std::wstring& text) {
  if (text.empty()) return {};
  int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

// Asks for the type and size first, then reads the data. Text marked REG_EXPAND_SZ is returned as
// stored, with its %NAME% parts not replaced.
std::optional<std::string> read_one(HKEY hive, REGSAM view, const std::wstring& key, const std::wstring& name) {
  HKEY handle = nullptr;
  if (::RegOpenKeyExW(hive, key.c_str(), 0, KEY_READ | view, &handle) != ERROR_SUCCESS) return std::nullopt;
  DWORD type = 0;
  DWORD size = 0;
  std::optional<std::string> result;
  if (::RegQueryValueExW(handle, name.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
      (type == REG_SZ || type == REG_EXPAND_SZ) && size > 0) {
    // `size` is in bytes, and stored text may lack its final null, so one extra zeroed character
    // guarantees an end: 10 bytes give 5 + 1 characters.
    std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 1, L'\0');
    if (::RegQueryValueExW(handle, name.c_str(), nullptr, &type, reinterpret_cast<LPBYTE>(buffer.data()), &size) ==
        ERROR_SUCCESS) {
      std::wstring text(buffer.data());
      while (!text.empty() && (text.back() == L'\\' || text.back() == L'/')) text.pop_back();
      // A value made only of slashes is empty by now and counts as absent, so the search goes on.
      if (!text.empty()) result = narrow(text);
    }
  }
  ::RegCloseKey(handle);
  return result;
}

}  // namespace

std::optional<std::string> read_registry_text(const std::string& key, const std::string& value_name) {
  const std::wstring wkey = widen(key);
  const std::wstring wname = widen(value_name);
  for (HKEY hive : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
    // The views are the inner loop, so a machine-wide value in any view wins over one of the
    // current user.
    for (REGSAM view : {REGSAM(0), REGSAM(KEY_WOW64_64KEY), REGSAM(KEY_WOW64_32KEY)}) {
      if (auto text = read_one(hive, view, wkey, wname)) return text;
    }
  }
  return std::nullopt;
}

}  // namespace sarvik::device

#endif
