// wavwiden-cli: the conversions of the window, for many files from a shell.
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "cli/command.h"
#include "cli/stop_signals.h"

int main(int argc, char** argv) {
  // A reader of the standard output that goes away (a player stopped, head
  // -c) shows as a write failing with EPIPE: the run stops there with one
  // line and exit status 1, rather than dying of the signal without a word.
  ::signal(SIGPIPE, SIG_IGN);
  const cli::StopSignals stop;
  return cli::RunCommand(argc, argv, stdout, stderr, ::isatty(STDERR_FILENO) == 1, &stop);
}
