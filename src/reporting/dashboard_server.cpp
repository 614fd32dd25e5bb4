#include "reporting/dashboard_server.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include <httplib.h>

#include "app/app_paths.h"
#include "app/log.h"
#include "app/text_format.h"
#include "reporting/page_files.h"

namespace sarvik::dashboard {

namespace {
const logging::Logger dashboard_log("dashboard");
namespace fs = std::filesystem;

const char* NOT_FOUND = "Topilmadi";

const char* error_reason(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 404: return NOT_FOUND;
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    default: return "Xato";
  }
}

std::string request_line(const httplib::Request& req) {
  return req.method + " " + req.path + " " + req.version;
}
}  // namespace

std::string default_static_dir() { return (fs::path(program_data_dir()) / "dashboard_web").string(); }

// The library listens with a queue of 5 pending connections; a page with its scripts, or many
// clients at once, would wait on refused connections. A listening socket may listen again
// with a longer queue.
class HttpServer : public httplib::Server {
 public:
  void widen_backlog() {
    socket_t sock = svr_sock_;
    if (sock != INVALID_SOCKET) ::listen(sock, SOMAXCONN);
  }
};

struct DashboardServer::Impl {
  HttpServer server;
  std::thread thread;
  std::atomic<bool> serving{false};
  bool started = false;
  std::string static_root;  // canonical

  // The page's file of that name, when it lies directly in the page folder.
  bool serve_page_file(const std::string& name, httplib::Response& res) const {
    auto file = read_page_file(static_root, name);
    if (!file) return false;
    res.status = 200;
    res.set_content(std::move(file->data), file->type);
    return true;
  }
};

DashboardServer::DashboardServer(ServerSettings settings) : settings_(std::move(settings)), impl_(std::make_unique<Impl>()) {
  if (settings_.static_dir.empty()) settings_.static_dir = default_static_dir();
  impl_->static_root = canonical_page_root(settings_.static_dir);
  if (impl_->static_root.empty()) dashboard_log.warning("Panel sahifasi papkasi topilmadi: %s — faqat /api/stats ishlaydi", settings_.static_dir);

  HttpServer& svr = impl_->server;
  const int workers = std::max(1, settings_.worker_threads);
  svr.new_task_queue = [workers] { return new httplib::ThreadPool(static_cast<size_t>(workers)); };
  svr.set_default_headers({{"Server", SERVER_NAME}});
  // The library's default also sets SO_REUSEPORT, which would let a second server share a port
  // that is in use instead of failing.
  svr.set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&yes), sizeof yes);
  });
  // Headers and body leave in separate writes: without this a kept-alive answer waits ~40 ms
  // for the client's delayed acknowledgement.
  svr.set_tcp_nodelay(true);
  svr.set_keep_alive_timeout(2);
  svr.set_keep_alive_max_count(100);
  svr.set_read_timeout(5);
  svr.set_write_timeout(5);
  svr.set_payload_max_length(64 * 1024);

  svr.set_logger([](const httplib::Request& req, const httplib::Response& res) {
    dashboard_log.debug("%s - %s", req.remote_addr, request_line(req) + " " + std::to_string(res.status));
  });
  // Every answer is decided here: GET (and HEAD) only; the router's own matching is not used.
  svr.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    if (req.method != "GET" && req.method != "HEAD") {
      res.status = 405;
      res.set_header("Allow", "GET, HEAD");
      res.set_content("Qo'llab-quvvatlanmaydigan so'rov usuli", "text/plain; charset=utf-8");
      return httplib::Server::HandlerResponse::Handled;
    }
    const std::string& path = req.path;
    if (path == "/api/stats") {
      Json snapshot = build_dashboard_snapshot(settings_.logs_dir, now_seconds(), settings_.fresh, settings_.stale);
      res.status = 200;
      res.set_header("Cache-Control", "no-store");
      res.set_content(snapshot.dump(-1, ' ', false, Json::error_handler_t::replace), "application/json; charset=utf-8");
      return httplib::Server::HandlerResponse::Handled;
    }
    std::string name;
    if (path == "/" || path == "/index.html") name = "index.html";
    else if (path.size() > 1 && path[0] == '/' && path.find('/', 1) == std::string::npos) name = path.substr(1);
    if (!name.empty() && impl_->serve_page_file(name, res)) {
      res.set_header("Cache-Control", "no-cache");
      return httplib::Server::HandlerResponse::Handled;
    }
    res.status = 404;
    res.set_content(NOT_FOUND, "text/plain; charset=utf-8");
    return httplib::Server::HandlerResponse::Handled;
  });
  // Answers the library makes itself (a bad or too long request line) get a plain reason.
  svr.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (res.body.empty()) {
      res.set_content(error_reason(res.status), "text/plain; charset=utf-8");
    }
  });
  svr.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
    try {
      if (ep) std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      dashboard_log.debug("Panel so'rovi xatosi: %s", e.what());
    } catch (...) {
    }
    res.status = 500;
    res.set_content("Ichki xato", "text/plain; charset=utf-8");
  });

  if (settings_.port == 0) {
    port_ = svr.bind_to_any_port(settings_.host);
    if (port_ <= 0) throw std::runtime_error(format("Serverni %s manzilida ochib bo'lmadi", settings_.host));
  } else {
    if (!svr.bind_to_port(settings_.host, settings_.port))
      throw std::runtime_error(
          format("Serverni %s:%d manzilida ochib bo'lmadi (port band yoki manzil noto'g'ri)", settings_.host, settings_.port));
    port_ = settings_.port;
  }
  svr.widen_backlog();
}

DashboardServer::~DashboardServer() {
  // A bound socket is closed only by a serving library: serve briefly if it never served.
  if (!impl_->started) start_background();
  shutdown();
}

std::string DashboardServer::url() const {
  const std::string& host = settings_.host;
  bool v6 = host.find(':') != std::string::npos;
  return "http://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port_) + "/";
}

void DashboardServer::serve_forever() {
  impl_->started = true;
  impl_->serving = true;
  impl_->server.listen_after_bind();
  impl_->serving = false;
}

void DashboardServer::start_background() {
  if (impl_->thread.joinable()) return;
  impl_->started = true;
  impl_->serving = true;
  impl_->thread = std::thread([this] {
    logging::set_thread_name("dashboard");
    impl_->server.listen_after_bind();
    impl_->serving = false;
  });
  // Serving has begun once the library says it runs (a stop before that would be lost).
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!impl_->server.is_running() && impl_->serving && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void DashboardServer::shutdown() {
  // The library ignores a stop that comes before it runs: wait for it to run first.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (impl_->serving && !impl_->server.is_running() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::unique_ptr<DashboardServer> run_in_background(const std::string& logs_dir, const std::string& host, int port) {
  ServerSettings s;
  s.logs_dir = logs_dir;
  s.host = host;
  s.port = port;
  auto server = std::make_unique<DashboardServer>(s);
  server->start_background();
  return server;
}

}  // namespace sarvik::dashboard
