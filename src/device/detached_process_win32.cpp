/*
 * Starts a program on Windows that runs on without us. The arguments become one UTF-16 command
 * line, each quoted so that it can be split back apart, and CreateProcessW gets that line. Both
 * handles it returns are closed at once, since nobody waits for the program.
 */
#ifdef _WIN32

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "device/detached_process.h"
#include "device/process.h"

namespace sarvik::device {

namespace {

std::wstring widen(const std::string& text) {
  if (text.empty()) return {};
  int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

// One argument quoted the way CommandLineToArgvW reads it back.
std::wstring quote_argument(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
    } else if (c == L'"') {
      // A backslash is special only before a quote: with one already pending, 1 * 2 + 1 = 3 are
      // written, then the quote.
      out.append(backslashes * 2 + 1, L'\\');
      out += c;
      backslashes = 0;
    } else {
      out.append(backslashes, L'\\');
      out += c;
      backslashes = 0;
    }
  }
  // Doubled so that the closing quote still ends the argument.
  out.append(backslashes * 2, L'\\');
  out += L'"';
  return out;
}

}  // namespace

void spawn_detached(const std::vector<std::string>& argv) {
  if (argv.empty() || argv[0].empty()) throw ProcessStartError("no program to start");
  std::wstring command;
  for (const auto& a : argv) {
    if (!command.empty()) command += L' ';
    command += quote_argument(widen(a));
  }
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  const DWORD flags = CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP;
  // CreateProcessW may write into the command line, so it gets a mutable buffer; FALSE stops
  // handle inheritance.
  if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr, &si, &pi))
    throw ProcessStartError(argv[0] + ": CreateProcess failed (" + std::to_string(::GetLastError()) + ")");
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
}

}  // namespace sarvik::device

#endif
