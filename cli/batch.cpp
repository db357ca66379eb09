#include "cli/batch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "wav/header_reader.h"

namespace cli {
namespace {

constexpr int kBarWidth = 30;

void AppendHex(std::string& s, unsigned char c) {
  static constexpr char kDigits[] = "0123456789abcdef";
  s += "\\x";
  s += kDigits[c >> 4];
  s += kDigits[c & 15];
}

// Length of the well-formed UTF-8 sequence at the start of s, or 0.
std::size_t Utf8Length(std::string_view s) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const auto cont = [&](std::size_t i, unsigned lo = 0x80, unsigned hi = 0xBF) {
    return i < s.size() && b(i) >= lo && b(i) <= hi;
  };
  const unsigned c = b(0);
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    const unsigned lo = c == 0xE0 ? 0xA0 : 0x80;  // no overlong forms
    const unsigned hi = c == 0xED ? 0x9F : 0xBF;  // no surrogates
    return cont(1, lo, hi) && cont(2) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    const unsigned lo = c == 0xF0 ? 0x90 : 0x80;
    const unsigned hi = c == 0xF4 ? 0x8F : 0xBF;
    return cont(1, lo, hi) && cont(2) && cont(3) ? 4 : 0;
  }
  return 0;
}

// Records what the engine says, and draws the progress bar of one run.
class Recorder : public wav::Report {
 public:
  Recorder(const Console* console, std::string label) : console_(console), label_(std::move(label)) {}
  ~Recorder() override { ClearBar(); }

  void AddLine(std::string_view line) override { lines_.emplace_back(line); }

  void SetProgress(int position) override {
    if (console_ == nullptr || !console_->progress || position == last_) return;
    last_ = position;
    const int filled = position * kBarWidth / 100;
    std::string bar = "\r" + label_ + " [" + std::string(static_cast<std::size_t>(filled), '#') +
                      std::string(static_cast<std::size_t>(kBarWidth - filled), '.') + "] " + std::to_string(position) +
                      "%";
    drawn_ = bar.size() - 1;
    std::fputs(bar.c_str(), console_->err);
    std::fflush(console_->err);
  }

  // Takes the bar off the terminal line, so that what follows starts clean.
  void ClearBar() {
    if (drawn_ == 0) return;
    std::fputs(("\r" + std::string(drawn_, ' ') + "\r").c_str(), console_->err);
    std::fflush(console_->err);
    drawn_ = 0;
  }

  const std::vector<std::string>& lines() const { return lines_; }

 private:
  const Console* console_;
  std::string label_;
  std::vector<std::string> lines_;
  int last_ = -1;
  std::size_t drawn_ = 0;
};

std::string WithError(const std::string& cause, int error) {
  return error == 0 ? cause : cause + " (" + std::strerror(error) + ")";
}

std::string_view KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

// The English cause behind a failed run's line.
std::string RunFailureCause(const convert::RunResult& r, const std::vector<std::string>& lines,
                            const std::string& output) {
  const std::string out = EscapeName(output);
  if (r.failure == convert::kNoMemory) return "out of memory";
  if (r.failure == convert::kOutputOpenFailed) return "cannot create the output " + out;
  if (r.failure == convert::kUnsupportedInput) return "not a PCM WAV file of S24_3LE or S16_LE samples";
  if (r.failure == convert::kOutputIsInput) return "the output " + out + " is the input itself";
  if (r.failure == convert::kInputChanged) return "the input's format changed while it was being converted";
  if (r.failure == convert::kOutputTooLarge) return "the output would pass the 4 GiB limit of a WAV file";
  if (r.failure == convert::kWriteFailed) return "writing the output " + out + " failed";
  if (r.failure == convert::kReadFailed) return "reading the input failed";
  // The second reading of the header gave up; its own line says why.
  if (r.failure.empty()) {
    if (!lines.empty() && lines.back() == wav::kOpenFailed) return "cannot open the input again";
    return "the input's header could not be read again";
  }
  return EscapeLine(r.failure);
}

}  // namespace

std::string EscapeLine(std::string_view line) {
  std::string s;
  s.reserve(line.size());
  while (!line.empty()) {
    const std::size_t n = Utf8Length(line);
    const auto c = static_cast<unsigned char>(line[0]);
    const bool c0 = n == 1 && (c < 0x20 || c == 0x7F);
    const bool c1 = n == 2 && c == 0xC2 && static_cast<unsigned char>(line[1]) < 0xA0;
    if (n == 0 || c0 || c1) {
      const std::size_t bad = n == 0 ? 1 : n;
      for (std::size_t i = 0; i < bad; ++i) AppendHex(s, static_cast<unsigned char>(line[i]));
      line.remove_prefix(bad);
    } else {
      s.append(line.substr(0, n));
      line.remove_prefix(n);
    }
  }
  return s;
}

std::string EscapeName(std::string_view name) {
  std::string s;
  s.reserve(name.size());
  for (const char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) {
      AppendHex(s, c);
    } else {
      s += ch;
    }
  }
  return s;
}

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
      break;
  }
  return FormatName(input);
}

Batch::Batch(const Options& options, const Console& console) : options_(options), console_(console) {
  for (const std::string& in : options_.inputs) {
    struct stat st {};
    if (::stat(in.c_str(), &st) == 0) inputs_.insert({st.st_dev, st.st_ino});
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
  struct stat target {};
  if (::stat(output.c_str(), &target) == 0) {
    const FileId id{target.st_dev, target.st_ino};
    if (wav::SameFile(input, output)) return "the output " + out + " is the input itself";
    if (inputs_.count(id) != 0) return "the output " + out + " is another INPUT of this command";
    if (written_.count(id) != 0) return "the output " + out + " was already written from another INPUT";
  }

  struct stat link {};
  if (::lstat(output.c_str(), &link) == 0) {
    if (!options_.force) return "the output " + out + " exists (--force replaces it)";
    // Only a regular file is replaced; a device, a FIFO or a folder of that
    // name is left exactly as it is.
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
  const bool half = options_.mode == convert::Mode::HalfRate;
  const std::string output = options_.output.empty() ? convert::DefaultOutputName(input, half) : options_.output;

  // The input as the window takes it when it is chosen: its size, and the
  // header walk that fills the format fields.
  wav::WaveState state;
  state.FileSize = wav::MeasureFileSize(input);
  Recorder header(nullptr, {});
  errno = 0;
  const bool walked = wav::ReadWaveHeader(input, 0, state, header);
  const int walk_error = errno;
  if (options_.verbose) PrintReport(input, header.lines());
  if (!walked) {
    struct stat st {};
    if (::stat(input.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
      Fail(input, "the input is " + std::string(KindOf(st.st_mode)) + ", not a WAV file");
    } else if (!header.lines().empty() && header.lines().front() == wav::kOpenFailed) {
      Fail(input, "cannot open the input", walk_error);
    } else {
      Fail(input, "no \"fmt \" chunk within the first " + std::to_string(wav::kScanBound) + " bytes: not a WAV file");
    }
    return false;
  }
  const wav::SampleFormat format = wav::SupportedInput(state);
  if (format == wav::SampleFormat::Unsupported) {
    Fail(input, "not a PCM WAV file of S24_3LE or S16_LE samples (bits per sample " + std::to_string(state.NBit) +
                    ", bytes per frame " + std::to_string(state.NBlock) + ", channels " +
                    std::to_string(state.Channel) + ")");
    return false;
  }

  if (const std::string refusal = CheckOutput(input, output); !refusal.empty()) {
    Fail(input, refusal);
    return false;
  }

  Recorder run(&console_, EscapeName(input));
  const convert::RunResult r = convert::Run(options_.mode, input, output, state, run);
  run.ClearBar();
  if (options_.verbose) PrintReport(input, run.lines());

  if (!r.ok) {
    Fail(input, RunFailureCause(r, run.lines(), output), r.error);
    return false;
  }
  struct stat st {};
  if (::stat(output.c_str(), &st) == 0) written_.insert({st.st_dev, st.st_ino});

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
