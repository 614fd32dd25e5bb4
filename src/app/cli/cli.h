// The sarvik command line: parser, global options and command dispatch.
#pragma once

namespace sarvik {
int cli_main(int argc, char** argv);
}
