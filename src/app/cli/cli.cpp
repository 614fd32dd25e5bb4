#include "app/cli/cli.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <iostream>
#include <string>

#include "app/cli/commands.h"
#include "app/config.h"
#include "app/yaml_io.h"
#include "app/version.h"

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
