/*
 * Forks and execs the sarvik binary with the fixture server's variables laid over the inherited
 * environment. The caller gets the pid, or -1 when the fork failed, and has to reap the child
 * itself.
 */
#include "support/sarvik_run.h"

#include <unistd.h>

#include <cstdlib>

namespace sarvik::testing {

pid_t spawn_sarvik_run(AdbFixture& fx, const std::vector<std::string>& args) {
  const std::string prog = std::string(SARVIK_BIN_DIR) + "/sarvik";
  std::vector<std::string> argv_text = {prog};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  const auto env = fx.server().env();
  pid_t pid = ::fork();
  if (pid == 0) {
    for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(prog.c_str(), argv.data());
    ::_exit(127);
  }
  return pid;
}

}  // namespace sarvik::testing
