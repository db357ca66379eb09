#include "cli/command.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "cli/batch.h"
#include "cli/device_command.h"
#include "cli/language.h"
#include "cli/name_list.h"
#include "cli/options.h"
#include "cli/stdio.h"
#include "cli/stop_signals.h"
#include "cli/terminal.h"
#include "cli/tree.h"

#ifndef WAVWIDEN_VERSION
#error "WAVWIDEN_VERSION must name the program's version"
#endif

namespace cli {

int RunCommand(int argc, const char* const* argv, std::FILE* out, std::FILE* err, bool err_is_terminal,
               const StopSignals* stop) {
  const auto stopped = [stop] { return stop != nullptr && stop->signal() != 0; };
  const ParsedCommandLine parsed = ParseCommandLine(argc, argv);
  if (!parsed.ok) {
    // As GNU tools do: the problem in one line, and where to read more.
    std::fprintf(err, _("%s: %s\nTry '%s --help' for more information.\n"), kProgramName.data(), parsed.error.c_str(),
                 kProgramName.data());
    return kExitUsage;
  }
  // --for settles the format and what the device takes here, once for all
  // the inputs.
  Options options = parsed.options;
  if (!options.help && !options.version && !options.list_devices) {
    for (const std::string& warning : parsed.warnings) {
      std::fprintf(err, "%s: %s\n", kProgramName.data(), warning.c_str());
    }
  }
  std::optional<Batch> batch;
  bool all = true;
  int out_error = 0;
  if (options.help) {
    std::fputs(Usage().c_str(), out);
  } else if (options.version) {
    std::fprintf(out, "%s %s\n", kProgramName.data(), WAVWIDEN_VERSION);
  } else if (options.list_devices) {
    all = ListDevices(out, err) == kExitConverted;
  } else if (const std::string listed = options.files_from.empty() ? "" : ReadListedInputs(&options); !listed.empty()) {
    std::fprintf(err, _("%s: %s\nTry '%s --help' for more information.\n"), kProgramName.data(), listed.c_str(),
                 kProgramName.data());
    return kExitUsage;
  } else if (const std::string refusal = RefuseTerminals(options, out); !refusal.empty()) {
    std::fprintf(err, "%s: %s\n", kProgramName.data(), refusal.c_str());
    return kExitUsage;
  } else if (const std::string unfit = options.for_device.empty() ? "" : FitToDevice(&options); !unfit.empty()) {
    std::fprintf(err, "%s: %s\n", kProgramName.data(), unfit.c_str());
    return kExitFailed;
  } else {
    ExpandedInputs expanded = ExpandInputs(options);
    if (!expanded.usage_error.empty()) {
      std::fprintf(err, _("%s: %s\nTry '%s --help' for more information.\n"), kProgramName.data(),
                   expanded.usage_error.c_str(), kProgramName.data());
      return kExitUsage;
    }
    // A folder with nothing to convert is named, as grep -r names nothing
    // but says so in its status: the command fails only where it had no
    // file at all to convert. An empty list of names (a share of a split
    // list that got none) names no folder and is simply nothing to do.
    for (const std::string& folder : expanded.empty_folders) {
      std::fprintf(err, _("%s: %s: no WAV file below this folder\n"), kProgramName.data(), EscapeName(folder).c_str());
    }
    if (expanded.sources.empty()) return expanded.empty_folders.empty() ? kExitConverted : kExitFailed;
    batch.emplace(options, Console{out, err, err_is_terminal && !options.quiet}, std::move(expanded.sources),
                  stop ? stop->flag() : nullptr, stop ? stop->wake_fd() : -1);
    all = batch->ConvertAll();
    out_error = batch->output_error();
  }
  // Summaries that never reached their reader (a full disk behind stdout)
  // make the run a failure too.
  if (std::fflush(out) != 0 && out_error == 0) out_error = errno;
  // After a stop, a word on what it left where no file's line gave one.
  const auto say_stopped = [&] {
    if (!batch) return;
    if (const std::string line = StopLine(batch->Stopped()); !line.empty()) {
      std::fprintf(err, "%s: %s\n", kProgramName.data(), line.c_str());
    }
  };
  // A reader that went away (| head -1) wanted no more: no word about it,
  // as a program that SIGPIPE ends says none; the status is the one a shell
  // shows for such a program, unless a file failed.
  if (out_error == EPIPE && !stopped()) return all ? kExitClosedPipe : kExitFailed;
  if (out_error != 0 || std::ferror(out)) {
    // A stop also ends a summary that waits for its reader (EINTR).
    std::fprintf(err, _("%s: cannot write the standard output"), kProgramName.data());
    if (out_error != 0) std::fprintf(err, " (%s)", std::strerror(out_error));
    std::fputs("\n", err);
    if (!stopped()) return kExitFailed;
    say_stopped();
    return 128 + stop->signal();
  }
  // As a shell reports a program that a signal ended.
  if (stopped()) {
    say_stopped();
    return 128 + stop->signal();
  }
  if (!all) return kExitFailed;
  return kExitConverted;
}

}  // namespace cli
