#include "app/cli/cli.h"

#include <cstdio>
#include <cstring>

#include "app/version.h"

namespace sarvik {
int cli_main(int argc, char** argv) {
  if (argc > 1 && (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "-V") == 0)) {
    std::printf("%s v%s\n", APP_NAME, APP_VERSION);
    return 0;
  }
  std::fprintf(stderr, "usage: sarvik [--version|-V] [--config|-c PATH] [--log-level LEVEL] COMMAND\n");
  return 2;
}
}  // namespace sarvik
