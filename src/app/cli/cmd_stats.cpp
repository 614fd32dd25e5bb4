// `sarvik stats`: the lasting statistics report from the telemetry database.
#include "app/cli/command.h"

namespace sarvik::cli {

Command stats_command() {
  using K = CommandOption::Kind;
  Command c;
  c.name = "stats";
  c.help = "Telemetriya bazasidan doimiy statistika hisobotini chiqarish";
  c.options = {
      {"--daily", "Kunlik hisobot (jami o'rniga bitta kun)"},
      {"--day", "Qaysi kun (YYYY-MM-DD, --daily bilan; std bugun)", K::Text, "DAY"},
      {"--db", "Baza fayli yo'li (std config'dagi telemetry.db_path)", K::Text, "PATH"},
  };
  c.run = [](const Globals&, const CommandArgs&) { return not_available_yet("stats"); };
  return c;
}

}  // namespace sarvik::cli
