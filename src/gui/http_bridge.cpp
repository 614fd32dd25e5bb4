#include "gui/http_bridge.h"

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include <httplib.h>

#include "app/log.h"
#include "gui/api_calls.h"
#include "reporting/page_files.h"

namespace sarvik::gui {

namespace {
const logging::Logger& gui_http_log() {
  static const logging::Logger l("gui.http");
  return l;
}

constexpr size_t MAX_BODY_BYTES = 1024 * 1024;
constexpr const char* COOKIE_NAME = "sarvik_token";

bool same_secret(const std::string& a, const std::string& b) {
  if (a.size() != b.size() || a.empty()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::string cookie_token(const httplib::Request& req) {
  const std::string cookies = req.get_header_value("Cookie");
  const std::string key = std::string(COOKIE_NAME) + "=";
  size_t pos = 0;
  while (pos < cookies.size()) {
    while (pos < cookies.size() && (cookies[pos] == ' ' || cookies[pos] == ';')) ++pos;
    size_t end = cookies.find(';', pos);
    if (end == std::string::npos) end = cookies.size();
    if (cookies.compare(pos, key.size(), key) == 0) return cookies.substr(pos + key.size(), end - pos - key.size());
    pos = end;
  }
  return "";
}

void plain(httplib::Response& res, int status, const char* text) {
  res.status = status;
  res.set_content(text, "text/plain; charset=utf-8");
}

class Server : public httplib::Server {};
}  // namespace

std::string random_token() {
  std::random_device rd;
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 8; ++i) {
    uint32_t v = rd();
    for (int k = 0; k < 4; ++k) {
      out += hex[(v >> (k * 8)) & 0xF];
      out += hex[(v >> (k * 8 + 4)) & 0xF];
    }
  }
  return out;
}

struct HttpBridge::Impl {
  Server server;
  std::thread thread;
  std::atomic<bool> serving{false};
  bool started = false;
  std::string root;
};

HttpBridge::HttpBridge(Api& api, std::string webui_dir, int port, std::string token)
    : api_(api), token_(token.empty() ? random_token() : std::move(token)), impl_(std::make_unique<Impl>()) {
  impl_->root = canonical_page_root(webui_dir);
  auto& svr = impl_->server;
  svr.new_task_queue = [] { return new httplib::ThreadPool(8); };
  svr.set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&yes), sizeof yes);
  });
  svr.set_tcp_nodelay(true);
  svr.set_keep_alive_timeout(5);
  svr.set_read_timeout(10);
  svr.set_write_timeout(10);
  svr.set_payload_max_length(MAX_BODY_BYTES);
  svr.set_default_headers({{"Server", "SarvikGUI/1.0"},
                           {"Cache-Control", "no-store"},
                           {"X-Content-Type-Options", "nosniff"},
                           {"Referrer-Policy", "no-referrer"},
                           {"X-Frame-Options", "DENY"}});

  svr.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    // The address the browser used must be ours: a page of another site whose name points at
    // this machine (DNS rebinding) sends its own name.
    const std::string host = req.get_header_value("Host");
    const std::string port_text = ":" + std::to_string(port_);
    if (host != "127.0.0.1" + port_text && host != "localhost" + port_text) {
      plain(res, 403, "Ruxsat yo'q");
      return httplib::Server::HandlerResponse::Handled;
    }
    const bool api_call = req.path.rfind("/api/", 0) == 0;
    std::string given = req.get_header_value(TOKEN_HEADER);
    if (given.empty() && !api_call) {
      given = req.has_param("token") ? req.get_param_value("token") : cookie_token(req);
    }
    if (!same_secret(given, token_)) {
      plain(res, 403, "Ruxsat yo'q");
      return httplib::Server::HandlerResponse::Handled;
    }
    const std::string origin = req.get_header_value("Origin");
    if (!origin.empty() && origin != "http://" + host) {
      plain(res, 403, "Ruxsat yo'q");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (api_call && req.method != "POST") {
      res.set_header("Allow", "POST");
      plain(res, 405, "Faqat POST");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (!api_call && req.method != "GET" && req.method != "HEAD") {
      res.set_header("Allow", "GET, HEAD");
      plain(res, 405, "Qo'llab-quvvatlanmaydigan so'rov usuli");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  // The body is read only for a matched route, after the checks above.
  svr.Post(R"(/api/([A-Za-z_]{1,64}))", [this](const httplib::Request& req, httplib::Response& res) {
    Json args = nullptr;
    if (!req.body.empty()) {
      args = Json::parse(req.body, nullptr, false);
      if (args.is_discarded()) {
        res.status = 400;
        res.set_content(Json{{"ok", false}, {"error", "JSON o'qilmadi"}}.dump(), "application/json; charset=utf-8");
        return;
      }
    }
    res.status = 200;
    res.set_content(call_api_text(api_, req.matches[1].str(), args), "application/json; charset=utf-8");
  });
  svr.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
    const std::string name = req.path == "/" ? "index.html" : req.path.substr(1);
    auto file = read_page_file(impl_->root, name);
    if (!file) {
      plain(res, 404, "Topilmadi");
      return;
    }
    if (req.has_param("token"))
      res.set_header("Set-Cookie", std::string(COOKIE_NAME) + "=" + token_ + "; Path=/; HttpOnly; SameSite=Strict");
    if (name.size() > 5 && name.compare(name.size() - 5, 5, ".html") == 0)
      res.set_header("Content-Security-Policy",
                     "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'self'; "
                     "frame-ancestors 'none'; base-uri 'none'; form-action 'none'");
    res.status = 200;
    res.set_content(std::move(file->data), file->type);
  });
  svr.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (res.body.empty()) plain(res, res.status, res.status == 404 ? "Topilmadi" : "Xato");
  });
  svr.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    plain(res, 500, "Ichki xato");
  });

  if (port == 0) {
    port_ = svr.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("GUI serverini 127.0.0.1 da ochib bo'lmadi");
  } else {
    if (!svr.bind_to_port("127.0.0.1", port))
      throw std::runtime_error("GUI serverini 127.0.0.1:" + std::to_string(port) + " da ochib bo'lmadi (port band?)");
    port_ = port;
  }
  if (impl_->root.empty()) gui_http_log().warning("Web UI papkasi topilmadi: %s", webui_dir);
}

HttpBridge::~HttpBridge() {
  if (!impl_->started) start_background();
  shutdown();
}

std::string HttpBridge::page_url() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/?token=" + token_;
}

void HttpBridge::start_background() {
  if (impl_->thread.joinable()) return;
  impl_->started = true;
  impl_->serving = true;
  impl_->thread = std::thread([this] {
    logging::set_thread_name("gui-http");
    impl_->server.listen_after_bind();
    impl_->serving = false;
  });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!impl_->server.is_running() && impl_->serving && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void HttpBridge::shutdown() {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (impl_->serving && !impl_->server.is_running() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

}  // namespace sarvik::gui
