// Windows child processes: no console window (CREATE_NO_WINDOW) and one reader thread per pipe
// (anonymous pipes cannot be polled). adb starts its server detached, so ending the direct
// child on a time-out leaves a server it started running, as on POSIX.
#ifdef _WIN32

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cwchar>
#include <mutex>

#include "app/text_format.h"
#include "device/process.h"

namespace sarvik::device {

struct Interruptor::Handle {
  // Manual-reset means a wait does not clear it, so one interrupt() is seen by interrupted(),
  // sleep_for() and run_process() alike until reset() is called.
  HANDLE event = nullptr;  // manual-reset
};

Interruptor::Interruptor() : handle_(std::make_unique<Handle>()) {
  handle_->event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!handle_->event) throw ProcessError("CreateEvent failed");
}
Interruptor::~Interruptor() { ::CloseHandle(handle_->event); }
void Interruptor::interrupt() { ::SetEvent(handle_->event); }
void Interruptor::reset() { ::ResetEvent(handle_->event); }
bool Interruptor::interrupted() const { return ::WaitForSingleObject(handle_->event, 0) == WAIT_OBJECT_0; }
// Returns true when the whole time passed, false when the interrupt came first or was already set.
// Zero or a negative time only polls the event; 1.5 waits 1500 ms.
bool Interruptor::sleep_for(double seconds) const {
  DWORD ms = seconds <= 0 ? 0 : static_cast<DWORD>(seconds * 1000.0);
  return ::WaitForSingleObject(handle_->event, ms) != WAIT_OBJECT_0;
}

bool is_executable_file(const std::string& path) {
  std::wstring w(path.begin(), path.end());
  DWORD attrs = ::GetFileAttributesW(w.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY);
}

std::string self_executable_path() {
  std::wstring buf(32768, L'\0');
  const DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
  // On truncation the call returns the buffer size, so n >= buf.size() counts as a failure and the
  // result is an empty string.
  if (n == 0 || n >= buf.size()) return "";
  const int len = ::WideCharToMultiByte(CP_UTF8, 0, buf.data(), static_cast<int>(n), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(len), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, buf.data(), static_cast<int>(n), out.data(), len, nullptr, nullptr);
  return out;
}

namespace {

std::wstring widen(const std::string& s) {
  if (s.empty()) return {};
  int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

// Quoting by the rules CommandLineToArgvW undoes; the child gets exactly these arguments.
std::wstring quote_argument(const std::wstring& arg) {
  // An empty argument still has to be written as a pair of quotes, or the child would lose it and
  // see the later arguments shifted.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  for (size_t i = 0;; ++i) {
    // Backslashes are special only in front of a quote, so each run is counted first and written
    // once the character after it is known.
    size_t backslashes = 0;
    while (i < arg.size() && arg[i] == L'\\') {
      ++i;
      ++backslashes;
    }
    if (i == arg.size()) {
      out.append(backslashes * 2, L'\\');
      break;
    }
    if (arg[i] == L'"') {
      // Doubling covers the run itself and the extra backslash escapes the quote: one backslash
      // before a quote becomes three, then the quote.
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    out.push_back(arg[i]);
  }
  out.push_back(L'"');
  return out;
}

// Builds the child's whole environment: this process's variables, with an entry of `extra`
// replacing one of exactly the same name. CreateProcessW takes the block instead of the inherited
// environment, so the current variables have to be copied in.
std::wstring environment_block(const std::map<std::string, std::string>& extra) {
  std::map<std::wstring, std::wstring> merged;
  if (LPWCH env = ::GetEnvironmentStringsW()) {
    for (LPWCH p = env; *p; p += wcslen(p) + 1) {
      std::wstring entry(p);
      // The search starts at 1 because Windows keeps per-drive folders under names that begin with
      // '='. In "=C:=C:\work" the separator is at 3 and the name is "=C:".
      size_t eq = entry.find(L'=', 1);
      if (eq == std::wstring::npos) continue;
      merged[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    ::FreeEnvironmentStringsW(env);
  }
  for (const auto& [k, v] : extra) merged[widen(k)] = widen(v);
  std::wstring block;
  for (const auto& [k, v] : merged) {
    block += k + L"=" + v;
    block.push_back(L'\0');
  }
  // Each entry ends with its own null and one more ends the block: A=1\0B=2\0\0.
  block.push_back(L'\0');
  return block;
}

struct PipeReader {
  HANDLE pipe = nullptr;
  std::string* sink = nullptr;
  int stream = 1;
  const std::function<void(int, std::string_view)>* forward = nullptr;
  std::mutex* forward_mutex = nullptr;  // the two readers take turns with the caller's function
};

// Thread body: drains one pipe until its last write handle is closed, the read is cancelled or it
// fails. With a forward function the bytes go only there, and the sink stays empty.
DWORD WINAPI read_all(LPVOID param) {
  auto* r = static_cast<PipeReader*>(param);
  char buf[65536];
  DWORD n = 0;
  while (::ReadFile(r->pipe, buf, sizeof buf, &n, nullptr) && n > 0) {
    if (r->forward && *r->forward) {
      // The lock is held for one chunk of up to 65536 bytes, so chunks of the two streams may
      // alternate and a chunk may end in the middle of a line. The view points into buf and is
      // valid only during the call.
      std::lock_guard<std::mutex> lock(*r->forward_mutex);
      (*r->forward)(r->stream, std::string_view(buf, n));
    } else {
      r->sink->append(buf, n);
    }
  }
  return 0;
}

// The rest of the output is in the pipe already; a grandchild (an adb server) that still
// holds the pipe open must not keep us waiting, so reading ends after a short grace.
void finish_reader(HANDLE thread) {
  // Each reader gets its own 2000 ms, so two pipes held open can add about 4 s. The second wait
  // makes sure the thread is gone before the buffers it writes to are.
  if (::WaitForSingleObject(thread, 2000) == WAIT_TIMEOUT) {
    ::CancelSynchronousIo(thread);
    ::WaitForSingleObject(thread, INFINITE);
  }
  ::CloseHandle(thread);
}

}  // namespace

// Starts the child, drains both pipes on threads while waiting for exit, interrupt or time-out,
// and throws for the last two. Draining during the wait is needed because a child that fills a
// pipe would block and never exit.
ProcessResult run_process(const ProcessOptions& options) {
  if (options.argv.empty()) throw ProcessStartError("empty command");
  const std::string command = join_command(options.argv);

  // Makes the pipe ends inheritable so the child can use them; the read ends are then taken out of
  // inheritance, as they belong to this process alone.
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE out_r, out_w, err_r, err_w;
  if (!::CreatePipe(&out_r, &out_w, &sa, 0) || !::CreatePipe(&err_r, &err_w, &sa, 0))
    throw ProcessError("CreatePipe failed");
  ::SetHandleInformation(out_r, HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(err_r, HANDLE_FLAG_INHERIT, 0);
  // A child that reads its input gets end of file at once instead of waiting for text.
  HANDLE null_in = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);

  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_HIDE;
  si.hStdInput = null_in;
  si.hStdOutput = out_w;
  si.hStdError = err_w;

  std::wstring cmdline;
  for (const auto& a : options.argv) {
    if (!cmdline.empty()) cmdline += L' ';
    cmdline += quote_argument(widen(a));
  }
  std::wstring env = environment_block(options.env);
  std::wstring program = widen(options.argv[0]);
  std::wstring cwd = widen(options.cwd);

  PROCESS_INFORMATION pi{};
  // A program with a slash or backslash is started from exactly that path; a bare name passes
  // null, so Windows searches for the first word of the command line. The command line must be a
  // writable buffer. Our copies of the write ends are closed right afterwards, or the readers
  // would never see the end of the pipes.
  BOOL ok = ::CreateProcessW(program.find_first_of(L"\\/") != std::wstring::npos ? program.c_str() : nullptr,
                             cmdline.data(), nullptr, nullptr, TRUE,
                             CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, env.data(),
                             cwd.empty() ? nullptr : cwd.c_str(), &si, &pi);
  ::CloseHandle(out_w);
  ::CloseHandle(err_w);
  if (null_in != INVALID_HANDLE_VALUE) ::CloseHandle(null_in);
  if (!ok) {
    ::CloseHandle(out_r);
    ::CloseHandle(err_r);
    throw ProcessStartError(sarvik::format("%s: CreateProcess error %d", options.argv[0], static_cast<int>(::GetLastError())));
  }
  ::CloseHandle(pi.hThread);

  // The reader threads hold pointers to these locals, so each way out of the function below has to
  // finish the readers first.
  ProcessResult result;
  std::mutex forward_mutex;
  PipeReader out_state{out_r, &result.out, 1, &options.on_output, &forward_mutex};
  PipeReader err_state{err_r, &result.err, 2, &options.on_output, &forward_mutex};
  HANDLE out_reader = ::CreateThread(nullptr, 0, read_all, &out_state, 0, nullptr);
  HANDLE err_reader = ::CreateThread(nullptr, 0, read_all, &err_state, 0, nullptr);
  if (!out_reader || !err_reader) {
    ::TerminateProcess(pi.hProcess, 1);
    ::WaitForSingleObject(pi.hProcess, INFINITE);
    ::CloseHandle(out_r);  // ends a reader that did start
    ::CloseHandle(err_r);
    if (out_reader) finish_reader(out_reader);
    if (err_reader) finish_reader(err_reader);
    ::CloseHandle(pi.hProcess);
    throw ProcessError("CreateThread failed");
  }

  // When both are signalled the lower index is reported, so a child that has already exited counts
  // as finished even if an interrupt arrived too.
  HANDLE waits[2] = {pi.hProcess, options.interruptor ? options.interruptor->handle().event : nullptr};
  DWORD count = options.interruptor ? 2 : 1;
  // 2.5 s becomes 2500 ms; without a time-out the wait has no limit.
  DWORD ms = options.timeout_s ? static_cast<DWORD>(*options.timeout_s * 1000.0) : INFINITE;
  DWORD w = ::WaitForMultipleObjects(count, waits, FALSE, ms);
  bool failed = w != WAIT_OBJECT_0;
  if (failed) {
    ::TerminateProcess(pi.hProcess, 1);
    ::WaitForSingleObject(pi.hProcess, INFINITE);
  }
  // The child has ended by now on either path, so only output still in the pipes is left to read.
  // The read handles stay open until both threads are done.
  finish_reader(out_reader);
  finish_reader(err_reader);
  DWORD code = 0;
  ::GetExitCodeProcess(pi.hProcess, &code);
  ::CloseHandle(pi.hProcess);
  ::CloseHandle(out_r);
  ::CloseHandle(err_r);
  // Thrown only after the handles are closed; output collected so far is dropped with `result`.
  if (w == WAIT_TIMEOUT) throw ProcessTimeout(command, *options.timeout_s);
  if (failed) throw ProcessInterrupted(command);
  // Windows codes above the int range turn negative: 0xC0000005 becomes -1073741819.
  result.exit_code = static_cast<int>(code);
  return result;
}

}  // namespace sarvik::device

#endif  // _WIN32
