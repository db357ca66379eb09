// wavwiden-cli: the conversions of the window, for many files from a shell.
#include <unistd.h>

#include <cstdio>

#include "cli/command.h"
#include "cli/stop_signals.h"

int main(int argc, char** argv) {
  const cli::StopSignals stop;
  return cli::RunCommand(argc, argv, stdout, stderr, ::isatty(STDERR_FILENO) == 1, &stop);
}
