// `sarvik dashboard`: the read-only web page over the statistics files, until Ctrl+C.
#include <filesystem>
#include <iostream>
#include <memory>

#include "app/cli/commands.h"
#include "app/config.h"
#include "app/log.h"
#include "app/safe_print.h"
#include "reporting/dashboard_server.h"

namespace sarvik::cli {

int cmd_dashboard(const Globals& globals, const DashboardOptions& options) {
  Value loaded = load_config(globals.config_path);
  std::string logs_dir = options.logs_dir;
  if (logs_dir.empty()) {
    std::filesystem::path stats_file(loaded.get_string("logging.stats_file", "logs/stats.json"));
    logs_dir = stats_file.has_parent_path() ? stats_file.parent_path().string() : std::string(".");
  }
  // Warnings (a missing page folder) on the console; request lines only with --log-level DEBUG.
  logging::Level level = logging::parse_level(globals.log_level.value_or("WARNING"), logging::Level::WARNING);
  logging::replace_sinks({std::make_shared<logging::ConsoleSink>(level, logging::LineFormat{})});
  logging::set_level(level);

  dashboard::ServerSettings settings;
  settings.logs_dir = logs_dir;
  settings.host = options.host.empty() ? dashboard::DEFAULT_HOST : options.host;
  settings.port = options.port.value_or(dashboard::DEFAULT_PORT);

  // Ctrl+C and SIGTERM are taken by this thread; the server's threads never see them.
  StopSignals signals;
  std::unique_ptr<dashboard::DashboardServer> server;
  try {
    server = std::make_unique<dashboard::DashboardServer>(settings);
  } catch (const std::exception& e) {
    std::cerr << "XATO: " << e.what() << std::endl;
    return 1;
  }
  safe_print("Telemetriya paneli: " + server->url());
  safe_print("  (logs_dir=" + logs_dir + ", Ctrl+C — to'xtatish)");
  server->start_background();
  signals.wait();
  safe_print("");
  safe_print("To'xtatilmoqda...");
  server->shutdown();
  return 0;
}

}  // namespace sarvik::cli
