// `sarvik dashboard`: the read-only statistics web page, served until Ctrl+C.
#include <filesystem>
#include <iostream>
#include <memory>

#include "app/cli/commands.h"
#include "app/config.h"
#include "app/log.h"
#include "app/safe_print.h"
#include "reporting/dashboard_server.h"

namespace sarvik::cli {

namespace {

// Settles the folder, log level and address first, then serves from background threads while this
// thread sleeps in wait(). A server that cannot be constructed gives exit code 1, a stop by signal
// gives 0.
int cmd_dashboard(const Globals& globals, const CommandArgs& args) {
  Value loaded = load_config(globals.config_path);
  std::string logs_dir = args.text("--logs-dir").value_or("");
  if (logs_dir.empty()) {
    std::filesystem::path stats_file(loaded.get_string("logging.stats_file", "logs/stats.json"));
    // The folder is taken from the statistics file's path: "logs/stats.json" gives "logs", while a
    // bare "stats.json" has no parent and gives ".".
    logs_dir = stats_file.has_parent_path() ? stats_file.parent_path().string() : std::string(".");
  }
  // Warnings (a missing page folder) on the console; request lines only with --log-level DEBUG.
  logging::Level level = logging::parse_level(globals.log_level.value_or("WARNING"), logging::Level::WARNING);
  // Replaces the sinks with a single console sink, so this command does not use the
  // configuration's log file settings.
  logging::replace_sinks({std::make_shared<logging::ConsoleSink>(level, logging::LineFormat{})});
  logging::set_level(level);

  dashboard::ServerSettings settings;
  settings.logs_dir = logs_dir;
  settings.host = args.text("--host").value_or(dashboard::DEFAULT_HOST);
  // An option given as an empty string is present, so value_or lets it through; this second test
  // catches it.
  if (settings.host.empty()) settings.host = dashboard::DEFAULT_HOST;
  // The option's check limits a given port to 0..65535, so narrowing from 64 bits loses nothing.
  settings.port = static_cast<int>(args.integer("--port").value_or(dashboard::DEFAULT_PORT));

  // Ctrl+C and SIGTERM are taken by this thread; the server's threads never see them.
  StopSignals signals;
  std::unique_ptr<dashboard::DashboardServer> server;
  try {
    server = std::make_unique<dashboard::DashboardServer>(settings);
  } catch (const std::exception& e) {
    std::cerr << "XATO: " << e.what() << std::endl;
    return 1;
  }
  // The address is asked of the server, not put together from the settings, and is shown before
  // serving starts.
  safe_print("Telemetriya paneli: " + server->url());
  safe_print("  (logs_dir=" + logs_dir + ", Ctrl+C — to'xtatish)");
  server->start_background();
  // Without a timeout this blocks until a signal comes; only then is the server shut down, while
  // the signals are still blocked.
  signals.wait();
  safe_print("");
  safe_print("To'xtatilmoqda...");
  server->shutdown();
  return 0;
}

std::string dashboard_port_check(const std::string& text) {
  try {
    size_t used = 0;
    long port = std::stol(text, &used);
    // stol stops at the first character that is not a digit, so the used length must match:
    // "80abc" uses 2 of 5 characters and is refused. Text without a number, or one too large for
    // long, throws and ends in the same message.
    if (used == text.size() && port >= 0 && port <= 65535) return "";
  } catch (const std::exception&) {
  }
  return "port 0 dan 65535 gacha butun son bo'lishi kerak: " + text;
}

}  // namespace

Command dashboard_command() {
  using K = CommandOption::Kind;
  Command c;
  c.name = "dashboard";
  c.help = "Real-time telemetriya web-paneli (logs/stats*.json asosida, brauzerda ochiladi, ADB kerak emas)";
  c.options = {
      {"--logs-dir", "stats*.json fayllari papkasi (std: config'dagi logging.stats_file papkasi)", K::Text, "DIR"},
      {"--host", "Server manzili (std: 127.0.0.1)", K::Text, "HOST"},
      {"--port", "Server porti (std: 8765)", K::Integer, "N", dashboard_port_check},
  };
  c.run = cmd_dashboard;
  return c;
}

}  // namespace sarvik::cli
