// wavwiden-cli: the conversions of the window, for many files from a shell.
#include <unistd.h>

#include <cstdio>

#include "cli/command.h"

int main(int argc, char** argv) { return cli::RunCommand(argc, argv, stdout, stderr, ::isatty(STDERR_FILENO) == 1); }
