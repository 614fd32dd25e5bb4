/*
 * Builds a CLI11 parser from the list of commands, parses the arguments, runs the chosen command
 * and returns its exit code. The first plain word is checked against the command names before the
 * parser sees anything. Option values land in slots during parsing, and afterwards collect()
 * passes on just those that were given. Usage errors return 2; configuration errors thrown by a
 * command return 1 or the code the exception carries.
 */
#include "app/cli/cli.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/cli/command.h"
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

std::string command_names(const std::vector<cli::Command>& commands) {
  std::string names;
  for (const auto& c : commands) names += (names.empty() ? "" : ", ") + c.name;
  return names;
}

// Names are joined without spaces to form one group, such as {calibrate,run}; command_names puts a
// space after the comma for use in sentences.
std::string usage_line(const std::vector<cli::Command>& commands) {
  std::string list;
  for (const auto& c : commands) list += (list.empty() ? "" : ",") + c.name;
  return "usage: sarvik [-h] [-V] [-c PATH] [--log-level {DEBUG,INFO,WARNING,ERROR}] {" + list + "} ...";
}

// The first word that is neither an option nor the value of a global option: the command the
// user meant, so that a typo is answered with the valid names rather than a parser riddle.
std::optional<std::string> command_word(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // After "--" the next word is taken as it stands, even if it begins with a dash.
    if (a == "--") return i + 1 < argc ? std::optional<std::string>(argv[i + 1]) : std::nullopt;
    if (a == "-c" || a == "--config" || a == "--log-level") {
      // Steps over the option's value: in "sarvik -c my.yaml run" the word my.yaml would otherwise
      // pass for the command. The form --config=my.yaml is a single word and is skipped by the
      // dash test below.
      ++i;
      continue;
    }
    if (!a.empty() && a[0] == '-') continue;
    return a;
  }
  return std::nullopt;
}

// Where the parser puts one command's option values until the command runs.
struct OptionSlots {
  // One declared option with room for its value. Only the field that matches option.kind is bound
  // to the parser and read back.
  struct Slot {
    explicit Slot(cli::CommandOption o) : option(std::move(o)) {}
    cli::CommandOption option;
    CLI::Option* parsed = nullptr;
    bool flag = false;
    std::string text;
    int64_t integer = 0;
  };
  // The parser keeps references to the fields of each slot. Held by pointer, a slot keeps its
  // address when this vector grows or the whole object is moved into the parsed list.
  std::vector<std::unique_ptr<Slot>> slots;

  cli::CommandArgs collect() const {
    cli::CommandArgs args;
    for (const auto& s : slots) {
      // Options the user left out are not recorded, so a command can tell a missing integer from
      // one given as 0.
      if (!s->parsed || s->parsed->count() == 0) continue;
      switch (s->option.kind) {
        case cli::CommandOption::Kind::Flag: args.set_flag(s->option.name, s->flag); break;
        case cli::CommandOption::Kind::Text: args.set_text(s->option.name, s->text); break;
        case cli::CommandOption::Kind::Integer: args.set_integer(s->option.name, s->integer); break;
      }
    }
    return args;
  }
};

}  // namespace

int cli_main(int argc, char** argv) {
  const std::vector<cli::Command> commands = cli::all_commands();
  CLI::App app("Sarvik boti — BlueStacks + ADB", "sarvik");
  app.footer(kEpilog);
  app.get_formatter()->column_width(36);
  app.set_version_flag("-V,--version", std::string(APP_NAME) + " v" + APP_VERSION);
  // The parser writes into globals and log_level by reference, so both must stay alive until
  // parsing is done.
  cli::Globals globals;
  std::string log_level;
  app.add_option("-c,--config", globals.config_path, "Config fayl yo'li (standart: config.yaml)");
  app.add_option("--log-level", log_level, "Log darajasi (config.yaml dagi qiymatni bekor qiladi)")
      ->check(CLI::IsMember({"DEBUG", "INFO", "WARNING", "ERROR"}));
  app.require_subcommand(1);
  app.fallthrough();  // "sarvik run --log-level DEBUG" works as well as "sarvik --log-level DEBUG run"

  // Filled in the order of commands, so parsed[i] belongs to commands[i]; the loop that runs the
  // command relies on this.
  std::vector<std::pair<CLI::App*, OptionSlots>> parsed;
  parsed.reserve(commands.size());
  for (const auto& command : commands) {
    CLI::App* sub = app.add_subcommand(command.name, command.help);
    OptionSlots slots;
    for (const auto& option : command.options) {
      auto slot = std::make_unique<OptionSlots::Slot>(option);
      switch (option.kind) {
        case cli::CommandOption::Kind::Flag: slot->parsed = sub->add_flag(option.name, slot->flag, option.help); break;
        case cli::CommandOption::Kind::Text:
          slot->parsed = sub->add_option(option.name, slot->text, option.help)->option_text(option.value_name);
          break;
        case cli::CommandOption::Kind::Integer:
          slot->parsed = sub->add_option(option.name, slot->integer, option.help)->option_text(option.value_name);
          break;
      }
      if (option.check && slot->parsed) {
        // CLI11 treats a returned text as the error message and an empty one as a pass. The lambda
        // holds its own copy of the check.
        slot->parsed->check(CLI::Validator([check = option.check](std::string& value) { return check(value); },
                                           option.value_name));
      }
      slots.slots.push_back(std::move(slot));
    }
    parsed.emplace_back(sub, std::move(slots));
  }

  auto usage_error = [&](const std::string& message) {
    // Like a classic argument parser: usage and the error on standard error, exit code 2.
    std::cerr << usage_line(commands) << "\nsarvik: xato: " << message << std::endl;
    return 2;
  };
  // Runs before parsing, so a mistyped command followed by --help gives the error and not the help
  // text. With no word at all the parser decides, which lets a lone --help or --version work.
  if (auto word = command_word(argc, argv)) {
    bool known = false;
    for (const auto& c : commands) known = known || c.name == *word;
    if (!known)
      return usage_error("noma'lum buyruq '" + *word + "' (mavjud buyruqlar: " + command_names(commands) + ")");
  }
  // CLI11 reports help and version requests as exceptions derived from ParseError, so they must be
  // caught before it. For them app.exit prints the text and returns 0.
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    // With neither a command nor a stray word, this message listing the commands replaces the
    // parser's own.
    if (app.get_subcommands().empty() && !command_word(argc, argv))
      return usage_error("buyruq ko'rsatilmagan (mavjud buyruqlar: " + command_names(commands) + ")");
    return usage_error(e.what());
  }
  // Set only when the option was given, so that otherwise the level in globals keeps its initial
  // value.
  if (!log_level.empty()) globals.log_level = log_level;

  // Just the three exception types below become exit codes; anything else a command throws passes
  // out of cli_main.
  try {
    for (size_t i = 0; i < commands.size(); ++i) {
      // A subcommand converts to true when it was found on the command line, and
      // require_subcommand(1) allows only one.
      if (*parsed[i].first) return commands[i].run(globals, parsed[i].second.collect());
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
  // Parsing already fails when no command is given, so this is a last resort that keeps a defined
  // result on every path.
  return usage_error("buyruq ko'rsatilmagan (mavjud buyruqlar: " + command_names(commands) + ")");
}

}  // namespace sarvik
