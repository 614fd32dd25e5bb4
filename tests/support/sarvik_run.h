// `sarvik` as a child process for end-to-end tests of the command line.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "support/adb_fixture.h"

namespace sarvik::testing {

// `sarvik <args>` (default: run) in the current folder, talking to the fixture's adb server.
pid_t spawn_sarvik_run(AdbFixture& fx, const std::vector<std::string>& args = {"run"});

}  // namespace sarvik::testing
