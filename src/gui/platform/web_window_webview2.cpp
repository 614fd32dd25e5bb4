// The window on Windows: a Win32 window holding a WebView2 web view (the Edge runtime that
// ships with Windows). The page is served from the page folder under a virtual host name of
// its own; it calls the program with window.chrome.webview.postMessage({id, method, args}) as
// text and gets {"id": id, "result": answer} back as a message. Calls run on a small pool of
// bridge threads; their answers go back on the window's thread. Only our own page may call: a
// message from any other address is refused, navigation away and new windows are blocked.
//
// Built as sarvik_window_webview2.dll beside the program, against the WebView2 SDK
// (WebView2.h); the runtime's loader (WebView2Loader.dll) is looked up at run time, so a
// machine without it gets a clear message instead of a program that does not start.
#ifdef _WIN32

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <wrl/client.h>

#include <WebView2.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "gui/platform/call_pool.h"
#include "gui/platform/page_request.h"
#include "gui/web_window.h"

namespace sarvik::gui {

namespace {
using Json = nlohmann::ordered_json;
using Microsoft::WRL::ComPtr;

WindowLog g_log;
constexpr int LOG_DEBUG = 10;
constexpr int LOG_WARNING = 30;
constexpr int LOG_ERROR = 40;
void log_line(int level, const std::string& text) {
  if (g_log) g_log(level, text);
}

constexpr const wchar_t* WINDOW_CLASS = L"SarvikWebWindow";
constexpr const wchar_t* PAGE_HOST = L"sarvik-ui.example";  // never a real address
constexpr UINT WM_SARVIK_REPLIES = WM_APP + 1;
constexpr UINT WM_SARVIK_RAISE = WM_APP + 2;

std::wstring widen(const std::string& s) {
  if (s.empty()) return {};
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

std::string narrow(const wchar_t* w) {
  if (!w || !*w) return {};
  const int len = static_cast<int>(wcslen(w));
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, w, len, nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, w, len, s.data(), n, nullptr, nullptr);
  return s;
}

// A text the web view allocated, freed with CoTaskMemFree.
std::string take_co_text(LPWSTR text) {
  std::string out = narrow(text);
  if (text) ::CoTaskMemFree(text);
  return out;
}

// The address without its query and fragment.
std::string bare_uri(const std::string& u) {
  const size_t cut = u.find_first_of("?#");
  return cut == std::string::npos ? u : u.substr(0, cut);
}

// A COM completion or event handler around a function: the WebView2 interfaces each declare
// one Invoke with their own arguments.
template <class Interface, class... Args>
class Handler final : public Interface {
 public:
  Handler(const IID& iid, std::function<HRESULT(Args...)> fn) : iid_(iid), fn_(std::move(fn)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
    try {
      return fn_(args...);
    } catch (...) {
      return E_FAIL;  // nothing may cross back into the web view
    }
  }

 private:
  ~Handler() = default;
  std::atomic<ULONG> refs_{1};
  IID iid_;
  std::function<HRESULT(Args...)> fn_;
};

// The argument types are given, never deduced (a lambda is no std::function to deduce from).
template <class Interface, class... Args>
ComPtr<Interface> make_handler(const IID& iid, std::type_identity_t<std::function<HRESULT(Args...)>> fn) {
  ComPtr<Interface> p;
  p.Attach(new Handler<Interface, Args...>(iid, std::move(fn)));
  return p;
}

// The runtime's loader, found at run time.
using CreateEnvironmentFn = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                                      ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
using VersionFn = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);

struct Loader {
  CreateEnvironmentFn create = nullptr;
  std::string error;
};

const Loader& loader() {
  static const Loader l = [] {
    Loader out;
    HMODULE dll = ::LoadLibraryW(L"WebView2Loader.dll");
    if (!dll) {
      out.error = "WebView2Loader.dll topilmadi — dastur papkasiga qo'ying yoki `sarvik gui --browser` bilan oching";
      return out;
    }
    auto version = reinterpret_cast<VersionFn>(
        reinterpret_cast<void*>(::GetProcAddress(dll, "GetAvailableCoreWebView2BrowserVersionString")));
    out.create = reinterpret_cast<CreateEnvironmentFn>(
        reinterpret_cast<void*>(::GetProcAddress(dll, "CreateCoreWebView2EnvironmentWithOptions")));
    if (!version || !out.create) {
      out.create = nullptr;
      out.error = "WebView2Loader.dll buzilgan";
      return out;
    }
    LPWSTR found = nullptr;
    if (FAILED(version(nullptr, &found)) || !found) {
      out.create = nullptr;
      out.error = "WebView2 Runtime o'rnatilmagan — Microsoft Edge WebView2 Runtime'ni o'rnating yoki "
                  "`sarvik gui --browser` bilan oching";
      return out;
    }
    log_line(LOG_DEBUG, "WebView2 Runtime: " + take_co_text(found));
    return out;
  }();
  return l;
}

// Where the web view keeps its profile: %LOCALAPPDATA%\Sarvik\WebView2 (the program's own
// folder may not be writable).
std::wstring user_data_folder() {
  PWSTR base = nullptr;
  std::wstring out;
  if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &base)) && base)
    out = std::wstring(base) + L"\\Sarvik\\WebView2";
  if (base) ::CoTaskMemFree(base);
  return out;
}

// "#0E1116" as the web view's background colour.
COREWEBVIEW2_COLOR parse_colour(const std::string& hex) {
  COREWEBVIEW2_COLOR c{255, 0x0E, 0x11, 0x16};
  if (hex.size() == 7 && hex[0] == '#') {
    try {
      const unsigned long v = std::stoul(hex.substr(1), nullptr, 16);
      c.R = static_cast<BYTE>((v >> 16) & 0xFF);
      c.G = static_cast<BYTE>((v >> 8) & 0xFF);
      c.B = static_cast<BYTE>(v & 0xFF);
    } catch (const std::exception&) {
    }
  }
  return c;
}

class WebView2Window : public WebWindow {
 public:
  WebView2Window(const WindowSpec& spec, PageCall call, std::function<void()> on_closing)
      : call_(std::move(call)), on_closing_(std::move(on_closing)), spec_(spec), pool_(4) {
    namespace fs = std::filesystem;
    const fs::path page(widen(spec.page_file));
    page_folder_ = page.parent_path().wstring();
    page_uri_ = "https://" + narrow(PAGE_HOST) + "/" + narrow(page.filename().wstring().c_str());
    com_ready_ = SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));

    HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &WebView2Window::window_proc;
    wc.hInstance = instance;
    wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = ::CreateSolidBrush(RGB(0x0E, 0x11, 0x16));
    wc.lpszClassName = WINDOW_CLASS;
    ::RegisterClassExW(&wc);  // fails harmlessly when a window was made before
    hwnd_ = ::CreateWindowExW(0, WINDOW_CLASS, widen(spec.title).c_str(), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                              CW_USEDEFAULT, spec.width, spec.height, nullptr, nullptr, instance, this);
    if (!hwnd_.load()) throw std::runtime_error("oyna yaratilmadi (CreateWindowEx)");
    create_web_view();
  }

  ~WebView2Window() override {
    if (controller_) controller_->Close();
    webview_.Reset();
    controller_.Reset();
    if (HWND h = hwnd_.exchange(nullptr)) ::DestroyWindow(h);
    if (com_ready_) ::CoUninitialize();
  }

  void run() override {
    ::ShowWindow(hwnd_.load(), SW_SHOWNORMAL);
    ::UpdateWindow(hwnd_.load());
    MSG msg;
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
  }

  void bring_to_front() override {
    if (HWND h = hwnd_.load()) ::PostMessageW(h, WM_SARVIK_RAISE, 0, 0);
  }

  void close() override {
    if (HWND h = hwnd_.load()) ::PostMessageW(h, WM_CLOSE, 0, 0);
  }

 private:
  void create_web_view() {
    const Loader& l = loader();
    if (!l.create) throw std::runtime_error(l.error);
    auto on_controller = make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                                      ICoreWebView2Controller*>(
        IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
        [this](HRESULT result, ICoreWebView2Controller* controller) -> HRESULT {
          if (FAILED(result) || !controller) {
            log_line(LOG_ERROR, "WebView2 ko'rinishi yaratilmadi (HRESULT " + std::to_string(result) + ")");
            return S_OK;
          }
          controller_ = controller;
          set_up_web_view();
          return S_OK;
        });
    auto on_environment = make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                                       ICoreWebView2Environment*>(
        IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
        [this, on_controller](HRESULT result, ICoreWebView2Environment* environment) -> HRESULT {
          if (FAILED(result) || !environment) {
            log_line(LOG_ERROR, "WebView2 muhiti yaratilmadi (HRESULT " + std::to_string(result) + ")");
            return S_OK;
          }
          return environment->CreateCoreWebView2Controller(hwnd_.load(), on_controller.Get());
        });
    const std::wstring data = user_data_folder();
    const HRESULT hr = l.create(nullptr, data.empty() ? nullptr : data.c_str(), nullptr, on_environment.Get());
    if (FAILED(hr)) throw std::runtime_error("WebView2 ishga tushmadi (HRESULT " + std::to_string(hr) + ")");
  }

  void set_up_web_view() {
    if (FAILED(controller_->get_CoreWebView2(&webview_)) || !webview_) return;
    ComPtr<ICoreWebView2Settings> settings;
    if (SUCCEEDED(webview_->get_Settings(&settings)) && settings) {
      settings->put_IsWebMessageEnabled(TRUE);
      settings->put_AreDevToolsEnabled(FALSE);
      settings->put_AreHostObjectsAllowed(FALSE);
      settings->put_IsStatusBarEnabled(FALSE);
      settings->put_AreDefaultContextMenusEnabled(FALSE);
    }
    ComPtr<ICoreWebView2Controller2> controller2;
    if (SUCCEEDED(controller_.As(&controller2)) && controller2)
      controller2->put_DefaultBackgroundColor(parse_colour(spec_.background));

    EventRegistrationToken token{};
    webview_->add_WebMessageReceived(
        make_handler<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs*>(
            IID_ICoreWebView2WebMessageReceivedEventHandler,
            [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) -> HRESULT {
              on_message(args);
              return S_OK;
            })
            .Get(),
        &token);
    webview_->add_NavigationStarting(
        make_handler<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs*>(
            IID_ICoreWebView2NavigationStartingEventHandler,
            [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
              LPWSTR uri = nullptr;
              args->get_Uri(&uri);
              const std::string target = bare_uri(take_co_text(uri));
              if (target != page_uri_) {
                log_line(LOG_DEBUG, "Sahifadan chiqish to'xtatildi: " + target);
                args->put_Cancel(TRUE);
              }
              return S_OK;
            })
            .Get(),
        &token);
    webview_->add_NewWindowRequested(
        make_handler<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs*>(
            IID_ICoreWebView2NewWindowRequestedEventHandler,
            [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) -> HRESULT {
              args->put_Handled(TRUE);  // no window of ours opens, and none of the browser's
              return S_OK;
            })
            .Get(),
        &token);

    ComPtr<ICoreWebView2_3> webview3;
    if (FAILED(webview_.As(&webview3)) || !webview3) {
      log_line(LOG_ERROR, "WebView2 Runtime juda eski (virtual papka yo'q) — yangilang yoki `sarvik gui --browser`");
      return;
    }
    webview3->SetVirtualHostNameToFolderMapping(PAGE_HOST, page_folder_.c_str(),
                                                COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND_DENY);
    resize();
    webview_->Navigate(widen(page_uri_).c_str());
  }

  void on_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
    LPWSTR source = nullptr;
    args->get_Source(&source);
    const std::string from = bare_uri(take_co_text(source));
    LPWSTR raw = nullptr;
    const bool is_text = SUCCEEDED(args->TryGetWebMessageAsString(&raw));
    const std::string text = take_co_text(raw);
    const Json envelope = Json::parse(text, nullptr, false);
    const Json id = envelope.is_object() && envelope.contains("id") ? envelope["id"] : Json(nullptr);
    if (from != page_uri_) {
      log_line(LOG_WARNING, "Sahifadan tashqari chaqiruv rad etildi: " + from);
      reply_now(id, Json{{"ok", false}, {"error", "Ruxsat yo'q"}}.dump());
      return;
    }
    if (!is_text || !id.is_number_integer()) {
      reply_now(id, Json{{"ok", false}, {"error", "So'rov matn bo'lishi kerak"}}.dump());
      return;
    }
    pool_.submit([this, id, text] {
      std::string answer = answer_page_request(text, call_, [this](const std::string& m) { note_first_call(m); });
      {
        std::lock_guard<std::mutex> lock(replies_mutex_);
        replies_.push_back(reply_text(id, answer));
      }
      if (HWND h = hwnd_.load()) ::PostMessageW(h, WM_SARVIK_REPLIES, 0, 0);
    });
  }

  static std::string reply_text(const Json& id, const std::string& answer) {
    // The answer is JSON text already; it goes in as it is.
    return "{\"id\":" + id.dump() + ",\"result\":" + answer + "}";
  }

  void reply_now(const Json& id, const std::string& answer) {
    if (webview_) webview_->PostWebMessageAsString(widen(reply_text(id, answer)).c_str());
  }

  // On the window's thread: the answers the bridge threads finished.
  void deliver_replies() {
    std::deque<std::string> ready;
    {
      std::lock_guard<std::mutex> lock(replies_mutex_);
      ready.swap(replies_);
    }
    if (!webview_) return;
    for (const auto& r : ready) webview_->PostWebMessageAsString(widen(r).c_str());
  }

  void resize() {
    if (!controller_) return;
    RECT bounds{};
    ::GetClientRect(hwnd_.load(), &bounds);
    controller_->put_Bounds(bounds);
  }

  void note_first_call(const std::string& method) {
    std::lock_guard<std::mutex> lock(seen_mutex_);
    if (seen_methods_.size() < 64 && seen_methods_.insert(method).second)
      log_line(LOG_DEBUG, "Sahifa chaqiruvi (birinchi): " + method);
  }

  static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
      auto* create = reinterpret_cast<CREATESTRUCTW*>(lp);
      ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* w = reinterpret_cast<WebView2Window*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!w) return ::DefWindowProcW(hwnd, msg, wp, lp);
    switch (msg) {
      case WM_SIZE:
        w->resize();
        return 0;
      case WM_GETMINMAXINFO: {
        auto* info = reinterpret_cast<MINMAXINFO*>(lp);
        info->ptMinTrackSize.x = w->spec_.min_width;
        info->ptMinTrackSize.y = w->spec_.min_height;
        return 0;
      }
      case WM_SARVIK_REPLIES:
        w->deliver_replies();
        return 0;
      case WM_SARVIK_RAISE:
        if (::IsIconic(hwnd)) ::ShowWindow(hwnd, SW_RESTORE);
        ::SetForegroundWindow(hwnd);
        return 0;
      case WM_CLOSE:
        if (!w->closing_ran_.exchange(true) && w->on_closing_) {
          try {
            w->on_closing_();
          } catch (...) {
          }
        }
        if (w->controller_) w->controller_->Close();
        w->webview_.Reset();
        w->controller_.Reset();
        ::DestroyWindow(hwnd);
        return 0;
      case WM_DESTROY:
        w->hwnd_ = nullptr;
        ::PostQuitMessage(0);
        return 0;
      default:
        return ::DefWindowProcW(hwnd, msg, wp, lp);
    }
  }

  PageCall call_;
  std::function<void()> on_closing_;
  WindowSpec spec_;
  std::wstring page_folder_;
  std::string page_uri_;
  bool com_ready_ = false;
  std::atomic<HWND> hwnd_{nullptr};  // the bridge threads post to it
  ComPtr<ICoreWebView2Controller> controller_;
  ComPtr<ICoreWebView2> webview_;
  std::mutex replies_mutex_;
  std::deque<std::string> replies_;
  std::mutex seen_mutex_;
  std::set<std::string> seen_methods_;
  std::atomic<bool> closing_ran_{false};
  CallPool pool_;  // last: its threads end before the members they use go
};

}  // namespace

}  // namespace sarvik::gui

extern "C" __declspec(dllexport) bool sarvik_window_supported(std::string* why_not) {
  const sarvik::gui::Loader& l = sarvik::gui::loader();
  if (!l.create && why_not) *why_not = l.error;
  return l.create != nullptr;
}

extern "C" __declspec(dllexport) sarvik::gui::WebWindow* sarvik_window_make(const sarvik::gui::WindowSpec& spec,
                                                                            sarvik::gui::PageCall call,
                                                                            std::function<void()> on_closing,
                                                                            sarvik::gui::WindowLog log) {
  sarvik::gui::g_log = std::move(log);
  std::string why;
  if (!sarvik_window_supported(&why)) throw std::runtime_error(why);
  return new sarvik::gui::WebView2Window(spec, std::move(call), std::move(on_closing));
}

#endif  // _WIN32
