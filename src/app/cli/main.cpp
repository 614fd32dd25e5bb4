/*
 * Hands the arguments to cli_main and returns its result as the process exit code.
 */
#include "app/cli/cli.h"

int main(int argc, char** argv) { return sarvik::cli_main(argc, argv); }
