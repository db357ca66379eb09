#include "cli/conversion.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/device_fit.h"
#include "cli/messages.h"
#include "cli/output_file.h"
#include "cli/reach.h"
#include "cli/recorder.h"
#include "cli/stdio.h"
#include "convert/decode.h"
#include "convert/endpoints.h"
#include "convert/verify.h"
#include "wav/byte_reader.h"
#include "wav/input_choice.h"
#include "wav/sys.h"

namespace cli {
namespace {

// The first bytes of a named input that the walk found no usable format in,
// to tell what it is; none for a stream (readable empty), for other
// outcomes, or where it does not open again.
std::optional<std::vector<std::uint8_t>> FirstBytesOf(const std::string& readable, wav::Outcome outcome) {
  if (readable.empty() || (outcome != wav::Outcome::UnsupportedInput && outcome != wav::Outcome::NoFmtChunk &&
                           outcome != wav::Outcome::HeaderCutShort)) {
    return std::nullopt;
  }
  const int fd = wav::OpenForReading(readable);
  if (fd < 0) return std::nullopt;
  std::vector<std::uint8_t> head(1 << 16);
  std::size_t got = 0;
  while (got < head.size()) {
    const std::int64_t n = wav::ReadAt(fd, head.data() + got, head.size() - got, static_cast<std::int64_t>(got));
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  wav::Close(fd);
  head.resize(got);
  return head;
}

}  // namespace

namespace {
std::function<void()>& BetweenBlocks() {
  static std::function<void()> hook;
  return hook;
}
}  // namespace

void SetBetweenBlocks(std::function<void()> hook) { BetweenBlocks() = std::move(hook); }

std::string_view FormatName(wav::SampleFormat format) {
  switch (format) {
    case wav::SampleFormat::S24_3LE:
      return "S24_3LE";
    case wav::SampleFormat::S16_LE:
      return "S16_LE";
    case wav::SampleFormat::U8:
      return "U8";
    case wav::SampleFormat::S32_LE:
      return "S32_LE";
    case wav::SampleFormat::F32_LE:
      return "FLOAT_LE";
    case wav::SampleFormat::F64_LE:
      return "FLOAT64_LE";
    case wav::SampleFormat::Unsupported:
      break;
  }
  return "unsupported";
}

std::string_view OutputFormatName(convert::Mode mode, wav::SampleFormat input) {
  const std::string_view own = convert::RowOf(mode).output_format;
  return own.empty() ? FormatName(input) : own;
}

Conversion::Conversion(const Options& options, const Setting& setting) : options_(options), setting_(setting) {}

void Conversion::Tell(FileJob& f, What what, int error) { f.events.push_back({.what = what, .errnum = error}); }

void Conversion::TellOutcome(FileJob& f, wav::Outcome outcome, Stage stage, const wav::WaveState& state, int error,
                             const std::string& reason) {
  f.events.push_back(
      {.what = What::Outcome, .errnum = error, .text = reason, .outcome = outcome, .stage = stage, .state = state});
}

void Conversion::AddReport(FileJob& f, const std::vector<std::string>& lines) {
  if (!lines.empty()) f.events.push_back({.what = What::Report, .lines = lines});
}

void Conversion::NotStarted(FileJob& f) {
  f.not_started = true;
  Mark(f, kNotStarted, "stopped-before-start");
}

void Conversion::Mark(FileJob& f, std::string_view status, std::string_view code) {
  f.record.status = status;
  f.record.code = code;
}

Conversion::Verdict Conversion::CheckOutput(const FileJob& f, bool written_before, bool& replace,
                                            FileResult::Event& refusal, std::string& code) {
  const std::string& input = f.source.input;
  const std::string& output = f.source.output;
  replace = false;
  // One look at the name, and one more where it is a link, tells whether
  // there is a file and which.
  wav::FileStatus link;
  const bool exists = LStatName(output, link) == 0;
  const int missing = exists ? 0 : errno;
  wav::FileStatus target = link;
  const bool reached = exists && (link.kind != wav::FileKind::Link || StatName(output, target) == 0);
  // The input is never an output: not by its name, nor through a hard or
  // symbolic link; nor is another input of the command, which would be
  // overwritten before its turn, nor an output that an earlier file of this
  // batch produced.
  if (reached) {
    const wav::FileId id = target.id;
    const std::optional<wav::FileId> input_id = f.input_id ? f.input_id : InputId(input);
    if (input_id && *input_id == id) {
      refusal = {.what = What::Outcome, .outcome = wav::Outcome::OutputIsInput, .stage = Stage::Choice};
      code = "output-is-input";
      return Verdict::Refuse;
    }
    if (setting_.inputs.count(id) != 0) {
      refusal = {.what = What::OutputIsAnotherInput};
      code = "output-is-another-input";
      return Verdict::Refuse;
    }
  }
  if (written_before) {
    refusal = {.what = What::OutputWrittenBefore};
    code = "output-written-before";
    return Verdict::Refuse;
  }

  if (exists) {
    if (options_.skip_existing) return Verdict::PassOver;
    if (!options_.force) {
      refusal = {.what = What::OutputExists};
      code = "output-exists";
      return Verdict::Refuse;
    }
    // Only a regular file is replaced; a device, a FIFO or a folder of that
    // name is left exactly as it is.
    if (!reached) {
      refusal = {.what = What::OutputDanglingLink};
      code = "output-dangling-link";
      return Verdict::Refuse;
    }
    if (!target.regular()) {
      refusal = {.what = What::OutputNotAFile, .kind = target.kind};
      code = "output-not-a-regular-file";
      return Verdict::Refuse;
    }
    replace = true;
    return Verdict::Write;
  }
  if (missing != ENOENT) {
    refusal = {.what = What::OutputUnreachable, .errnum = missing};
    code = "output-unreachable";
    return Verdict::Refuse;
  }
  return Verdict::Write;
}

convert::RunControl Conversion::ControlFor(convert::OutputOpen open, Md5* md5, Hash64* written,
                                           const std::vector<wav::Chunk>* chunks,
                                           const convert::OutputShape* shape) const {
  convert::RunControl control{setting_.stop, open, shape, setting_.wake_fd};
  control.between_blocks = BetweenBlocks();
  if (md5 != nullptr || written != nullptr) {
    control.on_data = [md5, written](const std::uint8_t* data, std::size_t n) {
      if (md5 != nullptr) md5->Add(data, n);
      if (written != nullptr) written->Add(data, n);
    };
  }
  control.keep_metadata = options_.keep_metadata;
  control.keep_layout = options_.keep_metadata;
  control.rf64 = options_.rf64;
  control.stream_chunks = chunks;
  control.filter_threads = setting_.filter_threads;
  return control;
}

void Conversion::AfterRun(FileJob& f, const std::vector<convert::ChunkNote>& notes, Md5* md5) {
  for (const convert::ChunkNote& note : notes) {
    // Chunks that could not be kept are worth a word without -v too.
    if (note.left_out()) {
      f.events.push_back({.what = What::ChunkLeftOut, .chunk = note});
    } else if (options_.verbose) {
      f.events.push_back({.what = What::ChunkKept, .chunk = note});
    }
  }
  if (md5 != nullptr && f.record.md5.empty()) f.record.md5 = md5->Hex();
}

bool Conversion::Verified(FileJob& f, const wav::WaveState& state, const std::string& input, const std::string& name,
                          const convert::RunResult& r, const Hash64* written, const ChunkHashes& chunks, bool input_too,
                          int reopened) {
  // why: what the output was found to be.
  const auto refuse = [&](FileResult::Event why) {
    f.record.verified = Verification::Differed;
    Mark(f, kFailed, "verify-mismatch");
    f.events.push_back(std::move(why));
    return false;
  };
  const auto unreadable = [&](int error) { return refuse({.what = What::OutputUnreadable, .errnum = error}); };
  const int out = reopened >= 0 ? reopened : wav::OpenForReading(name);
  if (out < 0) return unreadable(errno);
  // Where the file's WAV starts: the standard output is written from where
  // it stood.
  const std::int64_t base = r.output_at;
  wav::FileStatus st;
  if (!wav::StatusOf(out, st) || st.size < base + r.output_data_at + r.data_bytes) {
    wav::Close(out);
    return refuse({.what = What::OutputShorter});
  }
  // Nothing behind what was written, nor missing of it.
  const std::int64_t length = r.output_data_at + r.data_bytes + r.tail_bytes;
  if (st.size - base != length) {
    wav::Close(out);
    return refuse({.what = What::OutputLength, .count = st.size - base, .expected = length});
  }
  // What lies from `from` to `to` in the output, hashed a piece at a time
  // (chunks of any size take no more memory than a piece); false where a
  // read failed, with its errno in *error.
  std::vector<std::uint8_t> piece;
  const auto hash_range = [&](std::int64_t from, std::int64_t to, Hash64& hash, int* error) {
    piece.resize(static_cast<std::size_t>(std::clamp<std::int64_t>(to - from, 0, 1 << 20)));
    for (std::int64_t at = from; at < to;) {
      const std::int64_t got = wav::ReadAt(
          out, piece.data(), static_cast<std::size_t>(std::min<std::int64_t>(piece.size(), to - at)), base + at);
      if (got <= 0) {
        *error = got < 0 ? errno : 0;
        return false;
      }
      hash.Add(piece.data(), static_cast<std::size_t>(got));
      at += got;
    }
    return true;
  };
  // The header as read back: its first bytes (38 of the plain header) and,
  // behind the chunks kept between "fmt " and "data", its last 8 ("data" and
  // the data size).
  const auto kCut = static_cast<std::size_t>(r.shape.ChunksAt());
  std::vector<std::uint8_t> head(r.header.size());
  const bool head_read = head.size() == kCut + 8 && r.output_data_at >= static_cast<std::int64_t>(head.size()) &&
                         wav::ReadAt(out, head.data(), kCut, base) == static_cast<std::int64_t>(kCut) &&
                         wav::ReadAt(out, head.data() + kCut, 8, base + r.output_data_at - 8) == 8;
  if (!head_read) {
    const int error = errno;
    wav::Close(out);
    return unreadable(error);
  }
  // Byte for byte what the run wrote last: its 46 bytes, the chunks left
  // out, a difference named by its field.
  for (std::size_t i = 0; i < r.header.size(); ++i) {
    if (head[i] != r.header[i]) {
      wav::Close(out);
      return refuse({.what = What::OutputHeaderDiffers, .name = std::string(convert::HeaderField(i, r.shape))});
    }
  }
  // The chunks, against what went into the file: those between "fmt " and
  // "data", and those behind the samples (with the pad byte before them).
  {
    Hash64 before;
    int error = 0;
    if (!hash_range(static_cast<std::int64_t>(kCut), r.output_data_at - 8, before, &error)) {
      wav::Close(out);
      return unreadable(error);
    }
    if (before.Value() != chunks.before.Value()) {
      wav::Close(out);
      return refuse({.what = What::OutputChunksBefore});
    }
    Hash64 behind;
    if (!hash_range(r.output_data_at + r.data_bytes, length, behind, &error)) {
      wav::Close(out);
      return unreadable(error);
    }
    if (behind.Value() != chunks.behind.Value()) {
      wav::Close(out);
      return refuse({.what = What::OutputChunksBehind});
    }
  }
  // The header held to the run itself: the format it declared, sizes that
  // count the file, and whole frames.
  if (!convert::HeaderDescribes(head, r.shape, st.size - base, r.data_bytes, r.format)) {
    wav::Close(out);
    return refuse({.what = What::OutputHeaderWrong});
  }
  if (written != nullptr) {
    // The samples cannot be held to the input's (a stream is gone, a
    // filter's samples are its own): what the file holds now against what
    // went into it.
    Hash64 back;
    int error = 0;
    if (!hash_range(r.output_data_at, r.output_data_at + r.data_bytes, back, &error)) {
      wav::Close(out);
      return unreadable(error);
    }
    if (back.Value() != written->Value()) {
      wav::Close(out);
      return refuse({.what = What::OutputOtherSamples});
    }
    if (!input_too) {
      wav::Close(out);
      f.record.verified = Verification::HeldToWritten;
      return true;
    }
  }
  // The input read again, and each of the output's frames taken back to its
  // width and held to it.
  const int in = wav::OpenForReading(input);
  if (in < 0) {
    const int error = errno;
    wav::Close(out);
    return refuse({.what = What::InputUnopenedAgain, .errnum = error});
  }
  const convert::OutputShape formats{0, {}, options_.shape.inputs};  // the mode's own plan, for every input format
  const convert::Plan plan = convert::MakePlan(options_.mode, state, &formats);
  const convert::Verdict v =
      convert::VerifyOutput(plan, in, r.input_at, r.input_bytes, out, base + r.output_data_at, r.data_bytes);
  wav::Close(in);
  wav::Close(out);
  if (!v.ok) {
    if (v.error != 0) return refuse({.what = What::InputNotHeld, .errnum = v.error});
    return refuse({.what = What::OutputDiffersAtFrame, .count = v.first_bad_frame});
  }
  f.record.verified = Verification::HeldToInput;
  return true;
}

bool Conversion::StdoutVerified(FileJob& f, const wav::WaveState& state, const convert::Source& source,
                                const convert::RunResult& r, const Hash64* written, const ChunkHashes& chunks,
                                bool input_too) {
  const int back = r.output_sized ? wav::ReopenForReading(setting_.data_fd) : -1;
  if (back < 0) {
    // Not a failure of the output: it is written, and only cannot be held.
    f.events.push_back({.what = What::StdoutNotVerified});
    return true;
  }
  const std::size_t before = f.events.size();
  if (Verified(f, state, source.name(), std::string(), r, written, chunks, input_too, back)) return true;
  // The bytes are out already: nothing is held back from a place, so the
  // words of a named output's refusal do not fit. One line says it.
  f.events.resize(before);
  f.events.push_back({.what = What::StdoutDiffers});
  return false;
}

void Conversion::RunFailed(FileJob& f, const convert::RunResult& r, const wav::WaveState& state) {
  // A filter that could not be set up says why, after the usual words; a
  // stream of no known length that passed 4 GiB under --rf64 auto, what
  // would have taken it.
  TellOutcome(f, r.outcome, Stage::Run, state, r.error, r.reason);
  if (r.outcome == wav::Outcome::OutputTooLarge && options_.rf64 == convert::Rf64::Auto) {
    f.events.back().rf64_would = true;
  }
  Mark(f, kFailed, OutcomeCode(r.outcome));
}

bool Conversion::DryRun(FileJob& f, const convert::Source& source, const convert::Sink& sink, wav::WaveState& state,
                        const std::vector<wav::Chunk>* chunks) {
  // The run itself, up to where it would open its output: its checks are
  // the real run's, and so are its words where one fails.
  Recorder unseen;
  convert::RunControl control = ControlFor(convert::OutputOpen::CreateNew, nullptr, nullptr, chunks, &f.shape);
  control.dry_run = true;
  const convert::RunResult r = convert::Run(options_.mode, source, sink, state, unseen, control);
  if (r.ok) return true;
  RunFailed(f, r, state);
  return false;
}

convert::RunResult Conversion::RunInto(FileJob& f, const convert::Source& source, const convert::Sink& sink,
                                       convert::OutputOpen open, wav::WaveState& state,
                                       const std::vector<wav::Chunk>* chunks, Hash64* written,
                                       ChunkHashes* chunk_hashes) {
  Recorder run(&f.position, setting_.bar, ShownInput(f.source.input));
  std::optional<Md5> md5;
  if (options_.md5) md5.emplace();
  convert::RunControl control = ControlFor(open, md5 ? &*md5 : nullptr, written, chunks, &f.shape);
  if (chunk_hashes != nullptr) {
    control.on_chunks = [chunk_hashes](const std::uint8_t* data, std::size_t n, bool behind) {
      (behind ? chunk_hashes->behind : chunk_hashes->before).Add(data, n);
    };
  }
  const convert::RunResult r = convert::Run(options_.mode, source, sink, state, run, control);
  run.ClearBar();
  if (options_.verbose) AddReport(f, run.lines());
  if (r.ok) AfterRun(f, r.chunk_notes, md5 ? &*md5 : nullptr);
  return r;
}

bool Conversion::WriteOutput(FileJob& f, bool replace, const convert::Source& source, wav::WaveState& state,
                             convert::RunResult& r, const std::vector<wav::Chunk>* chunks) {
  const std::string& input = f.source.input;
  const std::string& output = f.source.output;
  // Samples that cannot be held to the input's are held to a hash of what
  // was written.
  std::optional<Hash64> written;
  const bool own_samples = convert::RowOf(options_.mode).new_samples || !f.shape.map.empty() ||
                           (f.shape.rate != 0 && f.shape.rate != static_cast<std::uint32_t>(state.Freq));
  // Words rounded from the input (floats, and 32-bit samples dithered into
  // S24_LE) are held to it only within the rounding: a low bit damaged on
  // the way to the disk would pass. Those are held to a hash of what was
  // written as well.
  const wav::SampleFormat format = wav::InputFormat(state, options_.shape.inputs);
  const bool rounded = !HalvesTheRate(options_.mode) && convert::IsDecoded(format) &&
                       !convert::DecodesExactly(format, convert::RowOf(options_.mode).out_bits == 32);
  if (options_.verify && (source.stream() != nullptr || own_samples || rounded)) {
    written.emplace();
  }
  // Rounded words of a file are held to the input as well as to the hash.
  const bool input_too = rounded && source.stream() == nullptr && !own_samples;
  ChunkHashes chunk_hashes;
  ChunkHashes* const hashes = options_.verify ? &chunk_hashes : nullptr;
  if (IsStdio(output)) {
    // The standard output is written as it comes: no name to put in place.
    // A regular file there, whose header the run kept current, is read back
    // as a named output is; a pipe or a terminal cannot be.
    r = RunInto(f, source, convert::Sink::Descriptor(setting_.data_fd), convert::OutputOpen::CreateOrTruncate, state,
                chunks, written ? &*written : nullptr, hashes);
    f.interrupted = r.outcome == wav::Outcome::Stopped;
    if (r.ok && options_.verify) {
      return StdoutVerified(f, state, source, r, written ? &*written : nullptr, chunk_hashes, input_too);
    }
    if (r.ok) return true;
    // Only a pipe breaks: the program reading the standard output is gone.
    const bool gone = r.outcome == wav::Outcome::WriteFailed && r.error == EPIPE;
    if (gone) {
      Tell(f, What::ReaderGone, r.error);
    } else {
      TellOutcome(f, r.outcome, Stage::Run, state, r.error);
    }
    Mark(f, r.outcome == wav::Outcome::Stopped ? kStoppedStatus : kFailed,
         gone ? "reader-gone" : OutcomeCode(r.outcome));
    return false;
  }
  // Replacing through a symbolic link replaces the file it points to, as
  // writing into it did; the link stays.
  std::string target = output;
  if (replace && !ReplacedFile(output, target)) {
    Tell(f, What::OutputUnreachable, errno);
    return false;
  }
  const std::optional<wav::FileId> input_id = f.input_id ? f.input_id : InputId(input);

  // What runs that were killed or stopped left of this output goes first:
  // nothing else ever takes it away. It is named in the output's folder as
  // given, unless a link of the output's name led elsewhere.
  wav::FileStatus link;
  const bool through_link = replace && LStatName(output, link) == 0 && link.kind == wav::FileKind::Link;
  for (const Leftovers::Removal& removal : leftovers_.Clear(target)) {
    f.events.push_back({.what = removal.error == 0 ? What::LeftoverRemoved : What::LeftoverNotRemoved,
                        .errnum = removal.error,
                        .name = JoinPath(ParentOf(through_link ? target : output), removal.part)});
  }

  // The run writes a new file of a name of its own beside the target, which
  // this run holds locked until it is renamed or removed. Whatever way this
  // function is left, a temporary that is not put in place (nor kept, after
  // a stop) goes with it.
  TemporaryOutput temporary(target);
  bool created = temporary.Create();
  // The folders below --out-dir are made when the first file that goes
  // there finds them missing, not looked for before every file.
  if (!created && (errno == ENOENT || errno == ENOTDIR) && !options_.out_dir.empty()) {
    if (!MakeFoldersFor(output)) {
      TellOutcome(f, wav::Outcome::OutputOpenFailed, Stage::Run, state, errno);
      return false;
    }
    created = temporary.Create();
  }
  if (created) {
    // A new empty file at its start, as fstat(2) just saw it (where it could).
    const convert::Sink sink = temporary.created() != nullptr
                                   ? convert::Sink::Created(temporary.fd(), *temporary.created())
                                   : convert::Sink::Descriptor(temporary.fd());
    r = RunInto(f, source, sink, convert::OutputOpen::CreateOrTruncate, state, chunks, written ? &*written : nullptr,
                hashes);
  } else {
    // Not created: the run tries once more itself, and says why it cannot
    // in its own words and lines, as for any output it cannot open.
    const Reach reach(temporary.name());
    r = RunInto(f, source, convert::Sink::File(reach.name()), convert::OutputOpen::CreateNew, state, chunks,
                written ? &*written : nullptr, hashes);
    // A failed open created nothing of ours; after any other end the run
    // made the file, and may have left part of it.
    if (r.outcome != wav::Outcome::OutputOpenFailed) temporary.Adopt();
  }
  if (r.outcome == wav::Outcome::Stopped) {
    f.interrupted = true;
    // What was converted before the stop stays, a valid WAV file, but under
    // its temporary name: it must not pass for the finished output (nor
    // take the place of an earlier one).
    temporary.Keep();
    f.events.push_back({.what = What::StoppedPartway, .name = temporary.name(), .replace = replace});
    Mark(f, kStoppedStatus, OutcomeCode(r.outcome));
    return false;
  }
  if (!r.ok) {
    RunFailed(f, r, state);
    return false;
  }
  if (options_.verify) {
    const Reach back(temporary.name());
    if (!Verified(f, state, source.name(), back.name(), r, written ? &*written : nullptr, chunk_hashes, input_too)) {
      return false;
    }
  }

  if (replace) temporary.TakeOverAttributes(target);
  // Looked at once more right before the rename: whatever has come to stand
  // under the output's name since, the input is not replaced. Where nothing
  // is replaced, the rename itself refuses whatever stands there, and only
  // then is it worth a look.
  if (replace && IsInput(input_id, target)) {
    TellOutcome(f, wav::Outcome::OutputIsInput, Stage::Run, state);
    return false;
  }
  if (!temporary.PutInPlace(replace)) {
    const int error = errno;
    if (error == EEXIST && IsInput(input_id, target)) {
      TellOutcome(f, wav::Outcome::OutputIsInput, Stage::Run, state);
    } else if (error == EEXIST) {
      Tell(f, What::OutputExists);
    } else {
      TellOutcome(f, wav::Outcome::OutputOpenFailed, Stage::Run, state, error);
    }
    return false;
  }
  f.wrote = true;
  return true;
}

void Conversion::Convert(FileJob& f, bool written_before) {
  const std::string& input = f.source.input;
  if (f.source.folder_error != 0) {
    Tell(f, What::FolderUnreadable, f.source.folder_error);
    Mark(f, kFailed, "folder-unreadable");
    return;
  }

  // The input as the window takes it when it is chosen: its size, and the
  // header walk that fills the format fields. A named input is opened (by a
  // name the system takes, however deep the file lies) and held open for
  // its run; the standard input can be read once: its header is walked
  // here, and the run goes on from the first sample byte.
  const bool from_stdin = IsStdio(input);
  wav::WaveState state;
  Recorder header;
  std::optional<wav::StreamReader> stream;
  std::vector<wav::Chunk> chunks;  // what a stream's walk passed, for --keep-metadata
  const Reach reach(from_stdin ? std::string() : input);
  wav::InputChoice choice;
  if (from_stdin) {
    stream.emplace(wav::kStdin, setting_.wake_fd);
    choice =
        wav::ChooseStream(*stream, state, header, options_.keep_metadata ? &chunks : nullptr, options_.shape.inputs);
    // A stop while the header was awaited: nothing of this file was begun.
    if (stream->stopped()) {
      NotStarted(f);
      return;
    }
  } else {
    choice = wav::ChooseOpenInput(reach.name(), state, header, options_.shape.inputs);
  }
  const HeldInput held{choice.fd};
  f.input_id = choice.id;
  if (!Chosen(f, choice, state, header, from_stdin ? std::string() : reach.name())) return;
  if (!Shaped(f, state)) return;
  const convert::Source source = from_stdin ? convert::Source::Stream(*stream) : SourceOf(reach.name(), choice);
  ConvertInto(f, choice, state, source, written_before, from_stdin ? &chunks : nullptr);
}

Conversion::HeldInput::~HeldInput() { wav::Close(fd); }

convert::Source Conversion::SourceOf(const std::string& name, const wav::InputChoice& choice) {
  // The run reads through the open that chose the input.
  return choice.fd >= 0 && choice.id ? convert::Source::Opened(name, choice.fd, *choice.id)
                                     : convert::Source::File(name);
}

void Conversion::ConvertInto(FileJob& f, const wav::InputChoice& choice, wav::WaveState& state,
                             const convert::Source& source, bool written_before,
                             const std::vector<wav::Chunk>* chunks) {
  const std::string& output = f.source.output;
  // The standard output is no file of a name: nothing stands in its way.
  const bool to_stdout = IsStdio(output);
  bool replace = false;
  if (!to_stdout && !OutputAllowed(f, written_before, replace)) return;
  if (options_.dry_run) {
    const convert::Sink sink = to_stdout ? convert::Sink::Descriptor(setting_.data_fd) : convert::Sink::File(output);
    if (!DryRun(f, source, sink, state, chunks)) return;
    WouldWrite(f, choice, state, replace);
    // Counted as the run counts the output it put in place: a later INPUT
    // of the same output is refused alike.
    if (!to_stdout) f.wrote = true;
    return;
  }
  convert::RunResult r;
  if (!WriteOutput(f, replace, source, state, r, chunks)) return;
  f.ok = true;
  Summarize(f, choice.format, state, r);
}

void Conversion::WouldWrite(FileJob& f, const wav::InputChoice& choice, const wav::WaveState& state, bool replace) {
  f.ok = true;
  Mark(f, kWouldConvert, "");
  const convert::Plan plan = convert::MakePlan(options_.mode, state, &f.shape);
  Describe(f, choice.format, state, plan.format);
  if (options_.quiet) return;
  f.events.push_back({.what = What::WouldConvert,
                      .input_channels = state.Channel,
                      .replace = replace,
                      .rate_changes = f.record.output_rate != f.record.input_rate});
}

void Conversion::Describe(FileJob& f, wav::SampleFormat format, const wav::WaveState& state,
                          const wav::OutputFormat& output) const {
  FileRecord& record = f.record;
  record.input_format = FormatName(format);
  record.output_format = OutputFormatName(options_.mode, format);
  record.input_rate = static_cast<std::uint32_t>(state.Freq);
  record.output_rate = output.nSamplesPerSec;
  record.channels = output.nChannels;
}

bool Conversion::Chosen(FileJob& f, const wav::InputChoice& choice, const wav::WaveState& state, Recorder& header,
                        const std::string& readable) {
  const std::string& input = f.source.input;
  if (options_.verbose) {
    // A test open that failed walked nothing; the walk's own line says so.
    if (!choice.opened) header.AddOutcome(wav::Outcome::CannotOpenInput);
    AddReport(f, header.lines());
  }
  if (choice.outcome == wav::Outcome::Ok) return true;
  const bool unreadable = choice.outcome == wav::Outcome::CannotOpenInput || choice.outcome == wav::Outcome::ReadFailed;
  Mark(f, unreadable ? kFailed : kRefused, OutcomeCode(choice.outcome));
  wav::FileStatus st;
  if (choice.outcome == wav::Outcome::CannotOpenInput && StatName(input, st) == 0 && !st.regular()) {
    f.events.push_back({.what = What::InputNotAFile, .kind = st.kind});
    Mark(f, kRefused, "not-a-regular-file");
  } else if (std::optional<std::vector<std::uint8_t>> head = FirstBytesOf(readable, choice.outcome);
             head && NotWaveOf(choice.outcome, *head) != NotWaveKind::Wave) {
    f.events.push_back({.what = What::NotWave, .text = RiffForm(*head), .not_wave = NotWaveOf(choice.outcome, *head)});
  } else {
    // A stream that could not be read says why, as an input that does not open does.
    TellOutcome(f, choice.outcome, Stage::Choice, state, unreadable ? choice.error : 0);
  }
  return false;
}

bool Conversion::Shaped(FileJob& f, const wav::WaveState& state) {
  f.shape = options_.shape;
  const int channels = state.Channel;
  const int channels_wanted = options_.device ? FitDevice(f, state) : options_.channels;
  if (channels_wanted != 0 && f.shape.map.empty()) f.shape.map = convert::ChannelsMap(channels_wanted, channels);
  if (!convert::ChannelMapFits(f.shape.map, channels)) {
    f.events.push_back({.what = What::ChannelNotInInput,
                        .count = *std::max_element(f.shape.map.begin(), f.shape.map.end()),
                        .input_channels = channels});
    Mark(f, kRefused, "channel-not-in-input");
    return false;
  }
  // A header that declares 0 Hz gives no ratio to resample by: its samples
  // are copied at the rate they declare, but not turned into another one.
  if (f.shape.rate != 0 && state.Freq == 0) {
    f.events.push_back({.what = What::InputRateZero, .rate = f.shape.rate});
    Mark(f, kRefused, "input-rate-zero");
    return false;
  }
  // The header's bytes a second must fit its 32 bits.
  const std::uint64_t rate = f.shape.rate != 0 ? f.shape.rate : static_cast<std::uint32_t>(state.Freq);
  const std::uint64_t out_channels = f.shape.map.empty() ? static_cast<std::uint64_t>(channels) : f.shape.map.size();
  if (!HalvesTheRate(options_.mode) && rate * out_channels * 4 > 0xFFFFFFFFu) {
    f.events.push_back({.what = What::RateTooLarge,
                        .count = static_cast<std::int64_t>(out_channels),
                        .rate = static_cast<std::uint32_t>(rate)});
    Mark(f, kRefused, "output-rate-too-large");
    return false;
  }
  return true;
}

bool Conversion::OutputAllowed(FileJob& f, bool written_before, bool& replace) {
  FileResult::Event refusal{.what = What::OutputExists};
  std::string code;
  switch (CheckOutput(f, written_before, replace, refusal, code)) {
    case Verdict::Refuse:
      f.events.push_back(std::move(refusal));
      Mark(f, kRefused, code);
      return false;
    case Verdict::PassOver:
      Mark(f, kPassedOver, "output-exists");
      if (!options_.quiet) Tell(f, What::PassedOver);
      f.ok = true;
      return false;
    case Verdict::Write:
      break;
  }
  return true;
}

void Conversion::Summarize(FileJob& f, wav::SampleFormat format, const wav::WaveState& state,
                           const convert::RunResult& r) {
  f.converted = true;
  if (r.partial_frame_bytes > 0) {
    // Not an error either: a player would refuse a file that ends inside a
    // frame, so the output ends on the last whole one.
    f.events.push_back({.what = What::PartialFrame, .count = r.partial_frame_bytes});
  }
  // Not errors: what the input's header left open, and how it was read.
  if (r.empty_data != wav::EmptyData::None) f.events.push_back({.what = What::EmptyData, .empty_data = r.empty_data});
  FileRecord& record = f.record;
  Mark(f, kConverted, "");
  Describe(f, format, state, r.format);
  record.frames = r.format.nChannels == 0 ? 0 : r.samples / r.format.nChannels;
  record.clipped = r.clipped;
  // Every byte of the file: the pad byte and the chunks behind the samples too.
  record.bytes = r.output_data_at + r.data_bytes + r.tail_bytes;
  record.rf64 = r.shape.rf64;
  if (r.clipped > 0) {
    // Not an error: the filtered peaks of a loud input pass full scale, as
    // do float samples beyond +-1 (NaN, written as 0, counted with them).
    // Those clipped as they were decoded, before a filter, are counted
    // apart from the filter's own.
    const bool filtered = convert::RowOf(options_.mode).new_samples || record.output_rate != record.input_rate;
    const std::int64_t decoded = filtered ? r.clipped_before_filter : 0;
    if (decoded > 0) f.events.push_back({.what = What::Clipped, .count = decoded, .filtered = false});
    if (r.clipped > decoded) {
      f.events.push_back({.what = What::Clipped, .count = r.clipped - decoded, .filtered = filtered});
    }
  }
  if (!options_.quiet) {
    f.events.push_back({.what = What::Converted,
                        .count = r.samples,
                        .input_channels = state.Channel,
                        .rate_changes = HalvesTheRate(options_.mode) || record.output_rate != record.input_rate});
    if (record.verified == Verification::HeldToInput || record.verified == Verification::HeldToWritten) {
      Tell(f, What::Verified);
    }
  }
  // Asked for, so printed under -q too.
  if (options_.md5) Tell(f, What::Md5);
}

int Conversion::FitDevice(FileJob& f, const wav::WaveState& state) {
  const auto in_rate = static_cast<std::uint32_t>(state.Freq);
  const int in_channels = state.Channel;
  const int explicit_channels = f.shape.map.empty() ? options_.channels : static_cast<int>(f.shape.map.size());
  const DeviceChoice c = ChooseForDevice(*options_.device, in_rate, in_channels, f.shape.rate, explicit_channels);
  if (c.rate != in_rate) f.shape.rate = c.rate;
  if (!options_.quiet) {
    f.events.push_back({.what = What::DeviceChoice,
                        .name = options_.for_device,
                        .format = std::string(convert::RowOf(options_.mode).output_format),
                        .rate = c.rate,
                        .input_rate = in_rate,
                        .channels = c.channels,
                        .input_channels = in_channels});
  }
  if (c.drops_channels) {
    f.events.push_back({.what = What::DeviceDropsChannels,
                        .name = options_.for_device,
                        .channels = c.channels,
                        .input_channels = in_channels});
  }
  return c.channels == in_channels ? 0 : c.channels;
}

}  // namespace cli
