// The dashboard's HTTP side: GET /api/stats (a fresh snapshot each time) and the page's own
// files from the dashboard_web folder; every other path is 404 "Topilmadi". Read-only.
#pragma once

#include <memory>
#include <string>

#include "reporting/dashboard_data.h"

namespace sarvik::dashboard {

struct ServerSettings {
  std::string logs_dir = DEFAULT_LOGS_DIR;
  std::string host = DEFAULT_HOST;
  int port = DEFAULT_PORT;  // 0: the system picks a free port
  double fresh = FRESH_SECONDS;
  double stale = STALE_SECONDS;
  std::string static_dir;  // empty: dashboard_web in the program data folder
  int worker_threads = 8;
};

// The page's folder installed with the program.
std::string default_static_dir();

class DashboardServer {
 public:
  // Built and bound, not yet serving. Throws std::runtime_error when the address cannot be bound.
  explicit DashboardServer(ServerSettings settings);
  ~DashboardServer();  // stops serving and closes
  DashboardServer(const DashboardServer&) = delete;
  DashboardServer& operator=(const DashboardServer&) = delete;

  const ServerSettings& settings() const { return settings_; }
  int port() const { return port_; }  // the bound port
  std::string url() const;            // "http://127.0.0.1:8765/"

  // Serves on the calling thread until shutdown().
  void serve_forever();
  // Serves on a thread of its own; returns at once.
  void start_background();
  // Ends serving (from any thread) and waits for a background thread.
  void shutdown();

 private:
  struct Impl;
  ServerSettings settings_;
  int port_ = 0;
  std::unique_ptr<Impl> impl_;
};

// A server built, bound and serving on its own thread (stopped by its destructor or shutdown()).
std::unique_ptr<DashboardServer> run_in_background(const std::string& logs_dir, const std::string& host, int port);

}  // namespace sarvik::dashboard
