// wavwiden-cli in a pipe: the standard input as INPUT, the standard output as
// the output. The engine does the work (a stream source, a descriptor sink);
// this is what the command line adds around it.
#include "cli/stdio.h"

#include <algorithm>
#include <cerrno>
#include <optional>

#include "cli/batch.h"
#include "cli/language.h"
#include "cli/messages.h"
#include "cli/reach.h"
#include "cli/terminal.h"
#include "convert/endpoints.h"
#include "wav/byte_reader.h"
#include "wav/input_choice.h"

namespace cli {

std::string ShownInput(const std::string& name) { return IsStdio(name) ? std::string(kStdinName) : EscapeName(name); }

std::string ShownOutput(const std::string& name) { return IsStdio(name) ? std::string(kStdoutName) : EscapeName(name); }

std::optional<wav::FileId> InputId(const std::string& name) {
  return IsStdio(name) ? wav::FileIdOf(wav::kStdin) : IdOf(name);
}

std::string CheckStdioUsage(const Options& options) {
  const auto count = std::count_if(options.inputs.begin(), options.inputs.end(), IsStdio);
  if (count > 1) return _("the standard input (-) can be only one INPUT");
  // The default output name comes from the input's name, and a stream has none.
  if (count == 1 && options.output.empty()) {
    return _("the standard input (-) needs -o FILE, or -o - for the standard output");
  }
  return {};
}

std::string RefuseTerminals(const Options& options, std::FILE* out) {
  // As compressors do: binary data on a terminal helps nobody, and a terminal
  // as the input would wait for a WAV file to be typed.
  if (IsStdio(options.output) && wav::IsTerminal(wav::DescriptorOf(out))) {
    return _("will not write WAV data to a terminal (redirect the standard output, or pipe it to a player)");
  }
  const bool from_stdin = std::any_of(options.inputs.begin(), options.inputs.end(), IsStdio);
  if (from_stdin && wav::IsTerminal(wav::kStdin)) {
    return _("will not read WAV data from a terminal (redirect the standard input, or pipe a WAV stream into it)");
  }
  return {};
}

void Batch::ConvertStdio(File& f, bool written_before) {
  const bool from_stdin = IsStdio(f.source.input);
  const bool to_stdout = IsStdio(f.source.output);

  // A stream can be read once: its header is walked here, and the run goes
  // on from the first sample byte.
  wav::WaveState state;
  Recorder header;
  std::optional<wav::StreamReader> stream;
  wav::InputChoice choice;
  std::vector<wav::Chunk> chunks;  // what the walk passed, for --keep-metadata
  const Reach reach(from_stdin ? std::string() : f.source.input);
  std::optional<HeldInput> held;
  if (from_stdin) {
    stream.emplace(wav::kStdin, wake_fd_);
    choice = wav::ChooseStream(*stream, state, header, options_.keep_metadata ? &chunks : nullptr,
                               options_.shape.inputs);
    // A stop while the header was awaited: nothing of this file was begun.
    if (stream->stopped()) {
      NotStarted(f);
      return;
    }
  } else {
    choice = wav::ChooseOpenInput(reach.name(), state, header, options_.shape.inputs);
    held.emplace(choice.fd);
  }
  if (!Chosen(f, choice, state, header, from_stdin ? std::string() : reach.name())) return;
  if (!Shaped(f, state)) return;
  const convert::Source source = from_stdin ? convert::Source::Stream(*stream) : SourceOf(reach.name(), choice);

  if (!to_stdout) {
    // From the standard input into a file: as any file into a file.
    ConvertToFile(f, choice, state, source, written_before, &chunks);
    return;
  }
  if (options_.dry_run) {
    if (!DryRun(f, source, convert::Sink::Descriptor(data_fd_), std::string(kStdoutName), state, &chunks)) return;
    WouldWrite(f, choice, state, false);
    return;
  }
  // Written as it comes, with no name to put in place.
  Recorder run(&f.position, bar_per_file_ ? console_.err : nullptr, ShownInput(f.source.input));
  std::optional<Md5> md5;
  if (options_.md5) md5.emplace();
  std::vector<std::string> kept;
  const convert::RunResult r = convert::Run(
      options_.mode, source, convert::Sink::Descriptor(data_fd_), state, run,
      ControlFor(convert::OutputOpen::CreateOrTruncate, md5 ? &*md5 : nullptr, nullptr, &kept, &chunks, &f.shape));
  run.ClearBar();
  if (options_.verbose) AddReport(f, run.lines());
  f.interrupted = r.outcome == wav::Outcome::Stopped;
  if (!r.ok) {
    // Only a pipe breaks: the program reading the standard output is gone.
    const bool gone = r.outcome == wav::Outcome::WriteFailed && r.error == EPIPE;
    Fail(
        f,
        [&] {
          return gone ? std::string(_("the program reading the standard output has gone"))
                      : Cause(r.outcome, Stage::Run, std::string(kStdoutName), state);
        },
        r.error);
    Mark(f, r.outcome == wav::Outcome::Stopped ? kStoppedStatus : kFailed,
         gone ? "reader-gone" : OutcomeCode(r.outcome));
    return;
  }
  AfterRun(f, kept, md5 ? &*md5 : nullptr);
  f.ok = true;
  Summarize(f, choice.format, state, r);
}

}  // namespace cli
