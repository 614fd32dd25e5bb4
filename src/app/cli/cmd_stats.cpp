// `sarvik stats`: the lasting statistics report from the telemetry database, read-only.
#include <filesystem>

#include "app/cli/commands.h"
#include "app/config.h"
#include "app/safe_print.h"
#include "reporting/telemetry_report.h"

namespace sarvik::cli {

namespace {

int cmd_stats(const Globals& globals, const CommandArgs& args) {
  Value loaded = load_config(globals.config_path);
  // The path comes from --db, then telemetry.db_path, then the built-in default; an empty string
  // at one stage falls through to the next.
  std::string path = args.text("--db").value_or("");
  if (path.empty()) path = loaded.get_string("telemetry.db_path", "");
  if (path.empty()) path = telemetry::DEFAULT_DB_PATH;
  const std::string day = args.text("--day").value_or("");

  // The two report types live only inside their branches, so the error text is copied out for the
  // test further down.
  std::string read_error;
  // A day given alone means that day's report.
  if (args.flag("--daily") || !day.empty()) {
    // With --daily alone the day is empty, and the loader is left to choose it; the option's help
    // names today.
    telemetry::DailyReport report = telemetry::load_daily_report(path, day);
    read_error = report.read_error;
    safe_print(telemetry::format_daily_report(report));
  } else {
    telemetry::StatsReport report = telemetry::load_stats(path);
    read_error = report.read_error;
    safe_print(telemetry::format_stats_text(report));
  }

  std::error_code ec;
  // The report has already been printed by now, so this only explains why it is empty. It must
  // come before the read_error test: a file that does not exist is a normal state with exit code
  // 0, even if the loader reported an error for it.
  if (!std::filesystem::exists(path, ec)) {
    safe_print("");
    safe_print("(Baza fayli yo'q: " + path + ")");
    const Value* enabled = loaded.find_path("telemetry.enabled");
    // A missing setting counts as switched off. The two hints separate telemetry that must be
    // enabled from telemetry that has not recorded a session yet.
    if (!enabled || !truthy(*enabled))
      safe_print("Telemetriya O'CHIQ - yoqish uchun config.yaml da `telemetry.enabled: true` qiling va botni ishga tushiring.");
    else
      safe_print("Telemetriya yoqilgan, lekin hali bironta sessiya yozilmagan (bot hech ishlamagan bo'lishi mumkin).");
    return 0;
  }
  if (!read_error.empty()) {
    // The file is there but is not a telemetry database that can be read: say so, and fail.
    safe_print("");
    safe_print("(Baza faylini o'qib bo'lmadi: " + path + " — " + read_error + ")");
    return 1;
  }
  return 0;
}

}  // namespace

Command stats_command() {
  using K = CommandOption::Kind;
  Command c;
  c.name = "stats";
  c.help = "Telemetriya bazasidan doimiy statistika hisobotini chiqarish";
  c.options = {
      {"--daily", "Kunlik hisobot (jami o'rniga bitta kun)"},
      {"--day", "Qaysi kun (YYYY-MM-DD, --daily bilan; std bugun)", K::Text, "DAY",
       [](const std::string& day) {
         // An empty result accepts the day, so a malformed one is refused before the command runs
         // and opens the database.
         return telemetry::is_valid_day(day) ? std::string() : "kun YYYY-MM-DD ko'rinishida bo'lishi kerak: " + day;
       }},
      {"--db", "Baza fayli yo'li (std config'dagi telemetry.db_path)", K::Text, "PATH"},
  };
  c.run = cmd_stats;
  return c;
}

}  // namespace sarvik::cli
