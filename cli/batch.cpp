#include "cli/batch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "cli/messages.h"
#include "cli/terminal.h"
#include "wav/input_choice.h"
#include "wav/posix_file.h"

namespace cli {
namespace {

// Records what the engine says, and draws the progress bar of one run.
class Recorder : public wav::Report {
 public:
  Recorder() = default;
  Recorder(const Console& console, std::string label) {
    if (console.progress) bar_.emplace(console.err, std::move(label));
  }

  void AddLine(std::string_view line) override { lines_.emplace_back(line); }
  void SetProgress(int position) override {
    if (bar_) bar_->Draw(position);
  }
  void ClearBar() {
    if (bar_) bar_->Clear();
  }

  const std::vector<std::string>& lines() const { return lines_; }

 private:
  std::optional<ProgressBar> bar_;
  std::vector<std::string> lines_;
};

std::string_view KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

}  // namespace

std::string_view FormatName(wav::SampleFormat format) {
  switch (format) {
    case wav::SampleFormat::S24_3LE:
      return "S24_3LE";
    case wav::SampleFormat::S16_LE:
      return "S16_LE";
    case wav::SampleFormat::Unsupported:
      break;
  }
  return "unsupported";
}

std::string_view OutputFormatName(convert::Mode mode, wav::SampleFormat input) {
  switch (mode) {
    case convert::Mode::S24LE:
      return "S24_LE";
    case convert::Mode::S32LE:
      return "S32_LE";
    case convert::Mode::HalfRate:
    case convert::Mode::HalfRateFilter:
      break;
  }
  return FormatName(input);
}

Batch::Batch(const Options& options, const Console& console, const std::atomic<bool>* stop)
    : options_(options), console_(console), stop_(stop) {
  for (const std::string& in : options_.inputs) {
    if (const auto id = wav::FileIdOf(in)) inputs_.insert(*id);
  }
}

void Batch::Flush() {
  if (std::fflush(console_.out) != 0 && output_error_ == 0) output_error_ = errno;
}

void Batch::Fail(const std::string& input, const std::string& cause, int error) {
  Flush();  // what stdout got before stays before on a shared terminal
  std::fprintf(console_.err, "%s: %s: %s\n", kProgramName.data(), EscapeName(input).c_str(),
               WithError(cause, error).c_str());
  std::fflush(console_.err);
}

void Batch::PrintReport(const std::string& input, const std::vector<std::string>& lines) {
  const std::string prefix = EscapeName(input) + ": ";
  for (const std::string& line : lines) std::fprintf(console_.out, "%s%s\n", prefix.c_str(), EscapeLine(line).c_str());
}

std::string Batch::CheckOutput(const std::string& input, const std::string& output) {
  const std::string out = EscapeName(output);
  // The input is never an output: not by its name, nor through a hard or
  // symbolic link; nor is another INPUT, which would be overwritten before
  // its turn, nor an output that an earlier INPUT of this batch produced.
  if (const auto id = wav::FileIdOf(output)) {
    if (wav::OutputIsInput(input, output)) return Cause(wav::Outcome::OutputIsInput, Stage::Choice, out, {});
    if (inputs_.count(*id) != 0) return "the output " + out + " is another INPUT of this command";
    if (written_.count(*id) != 0) return "the output " + out + " was already written from another INPUT";
  }

  struct stat link {};
  if (::lstat(output.c_str(), &link) == 0) {
    if (!options_.force) return "the output " + out + " exists (--force replaces it)";
    // Only a regular file is replaced; a device, a FIFO or a folder of that
    // name is left exactly as it is.
    struct stat target {};
    if (::stat(output.c_str(), &target) != 0) return "the output " + out + " is a symbolic link to nothing";
    if (!S_ISREG(target.st_mode)) {
      return "the output " + out + " is " + std::string(KindOf(target.st_mode)) + " and is not replaced";
    }
    return {};
  }
  if (errno != ENOENT) return WithError("cannot reach the output " + out, errno);
  // No file of that name: the run creates it. The name is not claimed here
  // with O_CREAT | O_EXCL, though that would shut out a file made by someone
  // else in the moment before the run: the run opens its output with O_TRUNC,
  // and ext4 takes a truncated file rewritten in full as a replacement and
  // flushes all of it when it is closed, which made a 667 MB output take
  // 0.42 s instead of 0.26 s.
  return {};
}

bool Batch::ConvertOne(const std::string& input) {
  const bool half = options_.mode == convert::Mode::HalfRate || options_.mode == convert::Mode::HalfRateFilter;
  const std::string output = options_.output.empty() ? convert::DefaultOutputName(input, half) : options_.output;

  // The input as the window takes it when it is chosen: its size, and the
  // header walk that fills the format fields.
  wav::WaveState state;
  Recorder header;
  const wav::InputChoice choice = wav::ChooseInput(input, state, header);
  if (options_.verbose) {
    // A test open that failed walked nothing; the walk's own line says so.
    if (!choice.opened) header.AddOutcome(wav::Outcome::CannotOpenInput);
    PrintReport(input, header.lines());
  }
  if (choice.outcome != wav::Outcome::Ok) {
    struct stat st {};
    if (choice.outcome == wav::Outcome::CannotOpenInput && ::stat(input.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
      Fail(input, "the input is " + std::string(KindOf(st.st_mode)) + ", not a WAV file");
    } else {
      const int error = choice.outcome == wav::Outcome::CannotOpenInput ? choice.error : 0;
      Fail(input, Cause(choice.outcome, Stage::Choice, EscapeName(output), state), error);
    }
    return false;
  }
  const wav::SampleFormat format = choice.format;

  if (const std::string refusal = CheckOutput(input, output); !refusal.empty()) {
    Fail(input, refusal);
    return false;
  }

  Recorder run(console_, EscapeName(input));
  const convert::RunResult r = convert::Run(options_.mode, input, output, state, run, {stop_});
  run.ClearBar();
  if (options_.verbose) PrintReport(input, run.lines());

  if (!r.ok) {
    Fail(input, Cause(r.outcome, Stage::Run, EscapeName(output), state), r.error);
    return false;
  }
  if (const auto id = wav::FileIdOf(output)) written_.insert(*id);

  if (r.clipped > 0) {
    // Not an error: the filtered peaks of a loud input pass full scale.
    Flush();
    std::fprintf(console_.err, "%s: %s: %lld samples clipped at full scale by the low-pass filter\n",
                 kProgramName.data(), EscapeName(input).c_str(), static_cast<long long>(r.clipped));
    std::fflush(console_.err);
  }
  if (!options_.quiet) {
    std::string rate = std::to_string(r.format.nSamplesPerSec) + " Hz";
    if (half) rate = std::to_string(static_cast<std::uint32_t>(state.Freq)) + " Hz -> " + rate;
    const std::int64_t frames = r.format.nChannels == 0 ? 0 : r.samples / r.format.nChannels;
    const unsigned channels = r.format.nChannels;
    std::fprintf(console_.out, "%s -> %s: %s -> %s, %s, %u %s, %lld samples (%lld frames)\n", EscapeName(input).c_str(),
                 EscapeName(output).c_str(), FormatName(format).data(), OutputFormatName(options_.mode, format).data(),
                 rate.c_str(), channels, channels == 1 ? "channel" : "channels", static_cast<long long>(r.samples),
                 static_cast<long long>(frames));
    Flush();
  }
  return true;
}

}  // namespace cli
