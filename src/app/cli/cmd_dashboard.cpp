// `sarvik dashboard`: the read-only statistics web page.
#include "app/cli/command.h"

namespace sarvik::cli {

Command dashboard_command() {
  using K = CommandOption::Kind;
  Command c;
  c.name = "dashboard";
  c.help = "Real-time telemetriya web-paneli (logs/stats*.json asosida, brauzerda ochiladi, ADB kerak emas)";
  c.options = {
      {"--logs-dir", "stats*.json fayllari papkasi (std: config'dagi logging.stats_file papkasi)", K::Text, "DIR"},
      {"--host", "Server manzili (std: 127.0.0.1)", K::Text, "HOST"},
      {"--port", "Server porti (std: 8765)", K::Integer, "N"},
  };
  c.run = [](const Globals&, const CommandArgs&) { return not_available_yet("dashboard"); };
  return c;
}

}  // namespace sarvik::cli
