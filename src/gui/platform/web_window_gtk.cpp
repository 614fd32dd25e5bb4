// The window on Linux: a GTK window holding a WebKitGTK web view. The page calls the program
// through the script message handler "sarvik" (window.webkit.messageHandlers.sarvik), whose
// reply is the call's JSON answer; calls run on a small pool of bridge threads and their
// answers go back on the window's thread. Only our own page, loaded from the page folder, may
// call: a message from any other address is refused and navigation away is blocked.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>

#include "gui/platform/call_pool.h"
#include "gui/platform/page_request.h"
#include "gui/web_window.h"

namespace sarvik::gui {

namespace {
using Json = nlohmann::ordered_json;

// The program's log, handed in when the window is made (this module has no log of its own).
WindowLog g_log;
constexpr int LOG_DEBUG = 10;
constexpr int LOG_WARNING = 30;
void log_line(int level, const std::string& text) {
  if (g_log) g_log(level, text);
}

// The address without its query and fragment.
std::string bare_uri(const char* uri) {
  std::string u = uri ? uri : "";
  const size_t cut = u.find_first_of("?#");
  return cut == std::string::npos ? u : u.substr(0, cut);
}

struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  std::string answer;
};

gboolean deliver_reply(gpointer data) {
  auto* p = static_cast<PendingReply*>(data);
  JSCValue* value = jsc_value_new_string(p->context, p->answer.c_str());
  webkit_script_message_reply_return_value(p->reply, value);
  g_object_unref(value);
  webkit_script_message_reply_unref(p->reply);
  g_object_unref(p->context);
  delete p;
  return G_SOURCE_REMOVE;
}

class GtkWebWindow : public WebWindow {
 public:
  GtkWebWindow(const WindowSpec& spec, PageCall call, std::function<void()> on_closing)
      : call_(std::move(call)), on_closing_(std::move(on_closing)), pool_(4) {
    gchar* uri = g_filename_to_uri(spec.page_file.c_str(), nullptr, nullptr);
    if (!uri) throw std::runtime_error("Sahifa manzili noto'g'ri: " + spec.page_file);
    page_uri_ = uri;
    g_free(uri);

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), spec.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), spec.width, spec.height);
    GdkGeometry hints{};
    hints.min_width = spec.min_width;
    hints.min_height = spec.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);

    manager_ = webkit_user_content_manager_new();
    g_signal_connect(manager_, "script-message-with-reply-received::sarvik", G_CALLBACK(&GtkWebWindow::on_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(manager_, "sarvik", nullptr);
    view_ = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(manager_));
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    if (g_getenv("SARVIK_WEBVIEW_CONSOLE")) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
    GdkRGBA background;
    if (gdk_rgba_parse(&background, spec.background.c_str())) webkit_web_view_set_background_color(view_, &background);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(&GtkWebWindow::on_decide_policy), this);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    g_signal_connect(window_, "delete-event", G_CALLBACK(&GtkWebWindow::on_delete), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(&GtkWebWindow::on_destroy), this);
    webkit_web_view_load_uri(view_, page_uri_.c_str());
  }

  ~GtkWebWindow() override {
    if (window_) gtk_widget_destroy(window_);
    if (manager_) g_object_unref(manager_);
  }

  void run() override {
    gtk_widget_show_all(window_);
    loop_running_ = true;
    gtk_main();
    loop_running_ = false;
  }

  void bring_to_front() override {
    g_idle_add(
        [](gpointer self) -> gboolean {
          auto* w = static_cast<GtkWebWindow*>(self);
          if (w->window_) {
            gtk_window_deiconify(GTK_WINDOW(w->window_));
            gtk_window_present(GTK_WINDOW(w->window_));
          }
          return G_SOURCE_REMOVE;
        },
        this);
  }

  void close() override {
    g_idle_add(
        [](gpointer self) -> gboolean {
          auto* w = static_cast<GtkWebWindow*>(self);
          if (w->window_) gtk_window_close(GTK_WINDOW(w->window_));
          return G_SOURCE_REMOVE;
        },
        this);
  }

 private:
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self) {
    auto* w = static_cast<GtkWebWindow*>(self);
    JSCContext* context = jsc_value_get_context(value);
    auto answer_now = [&](const Json& answer) {
      JSCValue* v = jsc_value_new_string(context, answer.dump().c_str());
      webkit_script_message_reply_return_value(reply, v);
      g_object_unref(v);
    };
    if (bare_uri(webkit_web_view_get_uri(w->view_)) != w->page_uri_) {
      log_line(LOG_WARNING, "Sahifadan tashqari chaqiruv rad etildi: " + bare_uri(webkit_web_view_get_uri(w->view_)));
      answer_now(Json{{"ok", false}, {"error", "Ruxsat yo'q"}});
      return TRUE;
    }
    if (!jsc_value_is_string(value)) {
      answer_now(Json{{"ok", false}, {"error", "So'rov matn bo'lishi kerak"}});
      return TRUE;
    }
    gchar* raw = jsc_value_to_string(value);
    std::string text = raw ? raw : "";
    g_free(raw);
    webkit_script_message_reply_ref(reply);
    g_object_ref(context);
    w->pool_.submit([w, text = std::move(text), reply, context] {
      std::string answer = answer_page_request(text, w->call_, [w](const std::string& m) { w->note_first_call(m); });
      g_idle_add(&deliver_reply, new PendingReply{reply, context, std::move(answer)});
    });
    return TRUE;
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self) {
    auto* w = static_cast<GtkWebWindow*>(self);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const std::string target = bare_uri(webkit_uri_request_get_uri(request));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && target == w->page_uri_) return FALSE;
    log_line(LOG_DEBUG, "Sahifadan chiqish to'xtatildi: " + target);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    auto* w = static_cast<GtkWebWindow*>(self);
    if (!w->closing_ran_.exchange(true) && w->on_closing_) {
      try {
        w->on_closing_();
      } catch (...) {
      }
    }
    return FALSE;
  }

  static void on_destroy(GtkWidget*, gpointer self) {
    auto* w = static_cast<GtkWebWindow*>(self);
    w->window_ = nullptr;
    if (w->loop_running_) gtk_main_quit();
  }

  // The first call of each method is noted in the log: it shows that the page reaches the
  // program (the page polls several times a second, so not every call).
  void note_first_call(const std::string& method) {
    std::lock_guard<std::mutex> lock(seen_mutex_);
    if (seen_methods_.size() < 64 && seen_methods_.insert(method).second)
      log_line(LOG_DEBUG, "Sahifa chaqiruvi (birinchi): " + method);
  }

  PageCall call_;
  std::mutex seen_mutex_;
  std::set<std::string> seen_methods_;
  std::function<void()> on_closing_;
  std::string page_uri_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* manager_ = nullptr;
  std::atomic<bool> closing_ran_{false};
  bool loop_running_ = false;
  CallPool pool_;
};

}  // namespace

}  // namespace sarvik::gui

extern "C" bool sarvik_window_supported(std::string* why_not) {
  static const bool ok = gtk_init_check(nullptr, nullptr);
  if (!ok && why_not) *why_not = "oyna ochib bo'lmadi: grafik displey yo'q (DISPLAY o'rnatilmagan?)";
  return ok;
}

extern "C" sarvik::gui::WebWindow* sarvik_window_make(const sarvik::gui::WindowSpec& spec, sarvik::gui::PageCall call,
                                                      std::function<void()> on_closing, sarvik::gui::WindowLog log) {
  sarvik::gui::g_log = std::move(log);
  std::string why;
  if (!sarvik_window_supported(&why)) throw std::runtime_error(why);
  return new sarvik::gui::GtkWebWindow(spec, std::move(call), std::move(on_closing));
}
