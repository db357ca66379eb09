// wavwiden-cli: the conversions of the window, for many files from a shell.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/language.h"
#include "cli/options.h"
#include "cli/stop_signals.h"
#include "wav/sys.h"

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
  wav::IgnoreBrokenPipeSignal();
  const cli::StopSignals stop;
  // Names as UTF-8 on every system (Windows hands argv over in its ANSI code
  // page).
  const std::vector<std::string> args = wav::CommandLineArguments(argc, argv);
  std::vector<const char*> pointers;
  for (const std::string& a : args) pointers.push_back(a.c_str());
  pointers.push_back(nullptr);
  return cli::RunCommand(static_cast<int>(args.size()), pointers.data(), stdout, stderr, wav::IsTerminal(wav::kStderr),
                         &stop);
}
