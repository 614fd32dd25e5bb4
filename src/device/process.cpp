// Platform-neutral parts of the child-process layer.
#include "device/process.h"

#include <cstdlib>
#include <sstream>

#include "app/text_format.h"

namespace sarvik::device {

// Builds the texts of the time-out and interruption errors, joins an argument vector into one
// line, and searches PATH for a program. Blanks inside an argument are not quoted, so the joined
// line can't be reliably split back into arguments. The search leaves the test of each candidate
// to is_executable_file, which the platform layer defines.
ProcessTimeout::ProcessTimeout(const std::string& command, double timeout_s)
    : ProcessError(sarvik::format("Command '%s' timed out after %s seconds", command,
                                  format_float_repr(timeout_s))),
      timeout_s_(timeout_s) {}

ProcessInterrupted::ProcessInterrupted(const std::string& command)
    : ProcessError(sarvik::format("Command '%s' was interrupted", command)) {}

std::string join_command(const std::vector<std::string>& argv) {
  std::string out;
  for (const auto& a : argv) {
    if (!out.empty()) out += ' ';
    out += a;
  }
  return out;
}

namespace {
#ifdef _WIN32
constexpr char kPathSeparator = ';';
constexpr char kDirSeparator = '\\';
#else
constexpr char kPathSeparator = ':';
constexpr char kDirSeparator = '/';
#endif
}  // namespace

std::optional<std::string> find_in_path(const std::string& name, const std::optional<std::string>& path_env) {
  std::string path;
  if (path_env) {
    path = *path_env;
  } else if (const char* p = std::getenv("PATH")) {
    path = p;
  }
  // The empty ending comes first, so within one directory the name as given wins over the name
  // plus a PATHEXT ending.
  std::vector<std::string> endings{""};
#ifdef _WIN32
  const char* pathext = std::getenv("PATHEXT");
  std::string exts = pathext ? pathext : ".COM;.EXE;.BAT;.CMD";
  std::stringstream es(exts);
  for (std::string e; std::getline(es, e, ';');)
    if (!e.empty()) endings.push_back(e);
#endif
  std::stringstream ss(path);
  for (std::string dir; std::getline(ss, dir, kPathSeparator);) {
    // An empty PATH entry is skipped, not read as the current directory.
    if (dir.empty()) continue;
    if (dir.back() != '/' && dir.back() != kDirSeparator) dir += kDirSeparator;
    for (const auto& ending : endings) {
      std::string candidate = dir + name + ending;
      if (is_executable_file(candidate)) return candidate;
    }
  }
  return std::nullopt;
}

}  // namespace sarvik::device
