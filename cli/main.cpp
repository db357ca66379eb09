// wavwiden-cli: the conversions of the window, for many files from a shell.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "cli/command.h"
#include "cli/language.h"
#include "cli/options.h"
#include "cli/stop_signals.h"
#include "wav/posix_file.h"

int main(int argc, char** argv) {
  // Before anything opens a file: a standard stream the shell closed
  // (`>&-`) would hand its descriptor to the first output file, and the
  // summary lines meant for it would be written into that file.
  if (!wav::FillClosedStandardDescriptors()) {
    std::fprintf(stderr, "%s: cannot open /dev/null for a closed standard stream (%s)\n", cli::kProgramName.data(),
                 std::strerror(errno));
    return cli::kExitFailed;
  }
  // Once the standard streams are in place: the locale's and the
  // catalogue's files are opened (and closed again) on other descriptors.
  // The one message before it is in English.
  cli::UseTheUsersLanguage();
  // A reader of the standard output that goes away (a player stopped, head
  // -c) shows as a write failing with EPIPE: the run stops there with one
  // line and exit status 1, rather than dying of the signal without a word.
  ::signal(SIGPIPE, SIG_IGN);
  const cli::StopSignals stop;
  return cli::RunCommand(argc, argv, stdout, stderr, ::isatty(STDERR_FILENO) == 1, &stop);
}
