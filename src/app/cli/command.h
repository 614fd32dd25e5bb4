// One command of the sarvik command line: its name, help, options and what it runs. Each
// command lives in its own file (cmd_<name>.cpp) and hands its entry to the parser through
// the list in commands.cpp.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sarvik::cli {

// The options before (or after) the command.
struct Globals {
  std::string config_path = "config.yaml";
  std::optional<std::string> log_level;
};

struct CommandOption {
  enum class Kind { Flag, Text, Integer };
  // Checks a given value: empty when it is good, else why not (a usage error, exit code 2).
  using Check = std::function<std::string(const std::string& value)>;
  CommandOption(std::string name_, std::string help_, Kind kind_ = Kind::Flag, std::string value_name_ = "",
                Check check_ = {})
      : name(std::move(name_)),
        help(std::move(help_)),
        kind(kind_),
        value_name(std::move(value_name_)),
        check(std::move(check_)) {}
  std::string name;  // "--dry-run"
  std::string help;
  Kind kind;
  std::string value_name;  // shown in the usage text: "DAY", "PATH"
  Check check;
};

// What the parser found for one command's options; an option not given is absent.
class CommandArgs {
 public:
  bool flag(const std::string& name) const { return flags_.count(name) > 0 && flags_.at(name); }
  std::optional<std::string> text(const std::string& name) const;
  std::optional<int64_t> integer(const std::string& name) const;

  void set_flag(const std::string& name, bool on) { flags_[name] = on; }
  void set_text(const std::string& name, std::string value) { texts_[name] = std::move(value); }
  void set_integer(const std::string& name, int64_t value) { integers_[name] = value; }

 private:
  std::map<std::string, bool> flags_;
  std::map<std::string, std::string> texts_;
  std::map<std::string, int64_t> integers_;
};

struct Command {
  std::string name;
  std::string help;
  std::vector<CommandOption> options;
  // Returns the process exit code.
  std::function<int(const Globals& globals, const CommandArgs& args)> run;
};

// Every command, in the order the usage text lists them.
std::vector<Command> all_commands();

// The answer of a command whose subsystem is not part of this build: a clear message on
// standard error and exit code 2.
int not_available_yet(const std::string& command);

// The entries, one per file.
Command calibrate_command();
Command run_command();
Command run_multi_command();
Command gui_command();
Command doctor_command();
Command stats_command();
Command dashboard_command();
Command inventory_command();

}  // namespace sarvik::cli
