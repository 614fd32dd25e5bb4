#include "app/cli/cli.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <iostream>
#include <string>

#include "app/cli/commands.h"
#include "app/config.h"
#include "app/yaml_io.h"
#include "app/version.h"
#include "reporting/telemetry_report.h"

namespace sarvik {

namespace {

const char* kEpilog =
    "Misollar:\n"
    "  sarvik calibrate                      # bir martalik kalibratsiya\n"
    "  sarvik run                            # botni ishga tushirish\n"
    "  sarvik run-multi                      # config.yaml dagi barcha emulyatorlar\n"
    "  sarvik run --log-level DEBUG          # batafsil log bilan\n"
    "  sarvik run --config my_config.yaml    # boshqa config fayl bilan\n";

std::string usage_line(const CLI::App& app) {
  std::string commands;
  for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
    commands += (commands.empty() ? "" : ",") + sub->get_name();
  }
  return "usage: sarvik [-h] [-V] [-c PATH] [--log-level {DEBUG,INFO,WARNING,ERROR}] {" + commands + "} ...";
}

}  // namespace

int cli_main(int argc, char** argv) {
  CLI::App app("Sarvik boti — BlueStacks + ADB", "sarvik");
  app.footer(kEpilog);
  app.get_formatter()->column_width(36);
  app.set_version_flag("-V,--version", std::string(APP_NAME) + " v" + APP_VERSION);
  cli::Globals globals;
  std::string log_level;
  app.add_option("-c,--config", globals.config_path, "Config fayl yo'li (standart: config.yaml)");
  app.add_option("--log-level", log_level, "Log darajasi (config.yaml dagi qiymatni bekor qiladi)")
      ->check(CLI::IsMember({"DEBUG", "INFO", "WARNING", "ERROR"}));
  app.require_subcommand(1);
  app.fallthrough();  // "sarvik run --log-level DEBUG" works as well as "sarvik --log-level DEBUG run"

  bool run_dry = false;
  CLI::App* run = app.add_subcommand("run", "Botni ishga tushirish (terminal rejimi)");
  run->add_flag("--dry-run", run_dry, "ADB'ni ulash emas, konfiguratsiyani tekshirish");

  CLI::App* doctor = app.add_subcommand("doctor", "Funksiya-tayyorlik tekshiruvi (qaysi template/ROI kalibrlangan)");

  cli::StatsOptions stats_options;
  CLI::App* stats = app.add_subcommand("stats", "Telemetriya bazasidan doimiy statistika hisobotini chiqarish");
  stats->add_flag("--daily", stats_options.daily, "Kunlik hisobot (jami o'rniga bitta kun)");
  stats->add_option("--day", stats_options.day, "Qaysi kun (YYYY-MM-DD, --daily bilan; std bugun)")
      ->type_name("DAY")
      ->check(CLI::Validator(
          [](std::string& day) {
            return telemetry::is_valid_day(day) ? std::string() : "kun YYYY-MM-DD ko'rinishida bo'lishi kerak: " + day;
          },
          "YYYY-MM-DD"));
  stats->add_option("--db", stats_options.db_path, "Baza fayli yo'li (std config'dagi telemetry.db_path)")
      ->type_name("PATH");

  cli::DashboardOptions dashboard_options;
  int dashboard_port = 0;
  CLI::App* dashboard = app.add_subcommand(
      "dashboard",
      "Real-time telemetriya web-paneli (logs/stats*.json asosida, brauzerda ochiladi, ADB kerak emas)");
  dashboard->add_option("--logs-dir", dashboard_options.logs_dir,
                        "stats*.json fayllari papkasi (std: config'dagi logging.stats_file papkasi)")
      ->type_name("DIR");
  dashboard->add_option("--host", dashboard_options.host, "Server manzili (std: 127.0.0.1)")->type_name("HOST");
  CLI::Option* port_option = dashboard->add_option("--port", dashboard_port, "Server porti (std: 8765)")
                                 ->type_name("N")
                                 ->check(CLI::Range(0, 65535));

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    // Like a classic argument parser: usage and the error on standard error, exit code 2.
    std::cerr << usage_line(app) << "\nsarvik: xato: " << e.what() << std::endl;
    return 2;
  }
  if (!log_level.empty()) globals.log_level = log_level;

  try {
    if (*run) return cli::cmd_run(globals, run_dry);
    if (*doctor) return cli::cmd_doctor(globals);
    if (*stats) return cli::cmd_stats(globals, stats_options);
    if (*dashboard) {
      if (port_option->count() > 0) dashboard_options.port = dashboard_port;
      return cli::cmd_dashboard(globals, dashboard_options);
    }
  } catch (const ConfigExit& e) {
    return e.exit_code();
  } catch (const yaml::YamlError& e) {
    std::cerr << "XATO: config faylini o'qib bo'lmadi: " << e.what() << std::endl;
    return 1;
  } catch (const yaml::FileError& e) {
    std::cerr << "XATO: " << e.what() << std::endl;
    return 1;
  }
  std::cerr << usage_line(app) << std::endl;
  return 2;
}

}  // namespace sarvik
