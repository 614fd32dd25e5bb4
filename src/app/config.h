// The built-in defaults of every setting, their merge into a user's tree, and loading config.yaml.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "app/value.h"

namespace sarvik {

// The effective defaults of the whole program. Not for use during static initialisation.
extern const Value CONFIG_DEFAULTS;

// The default `build.criteria`: every criterion key in order, only `recommended` enabled.
Value default_build_criteria();

// A new, completed tree: missing keys filled with deep copies of the defaults, maps merged
// recursively, every present user value kept (also when its type differs from the default).
Value config_with_defaults(const Value& user);

// Short summary lines for the start-up log; never shows a secret.
std::vector<std::string> format_config_summary(const Value& config);

// load_config ends the command with this: the message was already printed on standard output.
class ConfigExit : public std::runtime_error {
 public:
  ConfigExit(int exit_code, const std::string& what) : std::runtime_error(what), exit_code_(exit_code) {}
  int exit_code() const { return exit_code_; }

 private:
  int exit_code_;
};

// Reads config.yaml safely, repairs the file in place (migrations, missing sections) and
// returns the tree without the defaults merge. A missing or empty file prints the user
// message and throws ConfigExit(1); malformed YAML throws yaml::YamlError naming the file,
// line and column; an unreadable file throws yaml::FileError naming it.
Value load_config(const std::string& path);

}  // namespace sarvik
