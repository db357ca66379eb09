#include "cli/batch.h"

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

#include "cli/in_order.h"
#include "cli/jobs.h"
#include "cli/language.h"
#include "cli/messages.h"
#include "cli/output_file.h"
#include "cli/reach.h"
#include "cli/recorder.h"
#include "cli/stdio.h"
#include "cli/terminal.h"
#include "convert/verify.h"
#include "wav/input_choice.h"
#include "wav/sys.h"

namespace cli {
namespace {

// What a file that is not a regular one is, in the user's language.
const char* KindOf(wav::FileKind kind) {
  // TRANSLATORS: what a file is, in "the input is %s, not a WAV file" and
  // "the output %s is %s and is not replaced".
  using wav::FileKind;
  if (kind == FileKind::Folder) return _("a folder");
  if (kind == FileKind::Fifo) return _("a FIFO");
  if (kind == FileKind::CharDevice || kind == FileKind::BlockDevice) return _("a device");
  if (kind == FileKind::Socket) return _("a socket");
  return _("not a regular file");
}

// The first bytes of a named input that the walk found no usable format in,
// to tell what it is; none for a stream (readable empty), for other
// outcomes, or where it does not open again.
std::optional<std::vector<std::uint8_t>> FirstBytesOf(const std::string& readable, wav::Outcome outcome) {
  if (readable.empty() || (outcome != wav::Outcome::UnsupportedInput && outcome != wav::Outcome::NoFmtChunk)) {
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
    case wav::SampleFormat::Unsupported:
      break;
  }
  return "unsupported";
}

std::string_view OutputFormatName(convert::Mode mode, wav::SampleFormat input) {
  const std::string_view own = convert::RowOf(mode).output_format;
  return own.empty() ? FormatName(input) : own;
}

Batch::Batch(const Options& options, const Console& console, std::vector<PlannedFile> sources,
             const std::atomic<bool>* stop, int wake_fd)
    : options_(options), console_(console), stop_(stop), wake_fd_(wake_fd), data_fd_(wav::DescriptorOf(console.out)) {
  for (PlannedFile& s : sources) {
    files_.push_back(std::make_unique<File>());
    files_.back()->source = std::move(s);
  }
  // The output WAV file goes to the standard output: what would be printed
  // there goes to the standard error instead.
  if (IsStdio(options_.output)) console_.out = console_.err;
}

Batch::~Batch() = default;

void Batch::Plan() {
  // The folders named on the command line: the files named there are among
  // the files, all but those that are the outputs of others (ExpandInputs),
  // which are outputs and no inputs.
  std::vector<wav::FileId> named;
  for (const std::string& in : options_.inputs) {
    wav::FileStatus st;
    if (!IsStdio(in) && StatName(in, st) == 0 && st.folder()) named.push_back(st.id);
  }
  std::vector<PlanFacts> facts(files_.size());
  for (std::size_t i = 0; i < files_.size(); ++i) {
    const PlannedFile& source = files_[i]->source;
    PlanFacts& fact = facts[i];
    fact.skipped = source.folder_error != 0;
    if (fact.skipped) continue;
    // What the walk of the folders learned is not asked again.
    fact.input_id = source.input_id ? source.input_id : InputId(source.input);
    fact.input_key = source.input_key.empty() ? FileKey(source.input) : source.input_key;
    fact.output_key = source.output_key.empty() ? FileKey(source.output) : source.output_key;
  }
  CommandPlan plan = PlanCommand(named, facts);
  inputs_ = std::move(plan.inputs);
  for (std::size_t i = 0; i < files_.size(); ++i) files_[i]->waits = std::move(plan.files[i]);
}

void Batch::Flush() {
  // With -o -, out is the standard error, whose failures go unreported.
  if (std::fflush(console_.out) != 0 && output_error_ == 0 && console_.out != console_.err) output_error_ = errno;
}

void Batch::Fail(File& f, const Compose& cause, int error, bool of_file) {
  f.lines.push_back({true, cause(), error, of_file, InEnglish(cause)});
}

void Batch::AddReport(File& f, const std::vector<std::string>& lines) {
  const std::string prefix = ShownInput(f.source.input) + ": ";
  for (const std::string& line : lines) f.lines.push_back({false, prefix + EscapeLine(line), 0});
}

void Batch::Print(const File& f) {
  bool printed = false;
  for (const Line& line : f.lines) {
    if (options_.json && !line.error) continue;  // the JSON line says it all
    if (line.error) {
      Flush();  // what stdout got before stays before on a shared terminal
      if (line.note && !line.of_file) {
        std::fprintf(console_.err, "%s\n", line.text.c_str());
      } else if (line.of_file) {
        std::fprintf(console_.err, "%s: %s: %s\n", kProgramName.data(), ShownInput(f.source.input).c_str(),
                     WithError(line.text, line.errnum).c_str());
      } else {
        std::fprintf(console_.err, "%s: %s\n", kProgramName.data(), WithError(line.text, line.errnum).c_str());
      }
      std::fflush(console_.err);
      printed = false;
    } else {
      std::fprintf(console_.out, "%s\n", line.text.c_str());
      printed = true;
    }
  }
  if (options_.json) {
    FileRecord record = f.record;
    record.input = f.source.input;
    record.output = f.source.output;
    for (const Line& line : f.lines) {
      if (line.error && !line.note && record.message.empty()) {
        record.message = InEnglish([&] { return WithError(line.english, line.errnum); });
      }
    }
    std::fprintf(console_.out, "%s\n", JsonLine(record).c_str());
    printed = true;
  }
  if (printed) Flush();
}

void Batch::NotStarted(File& f) {
  f.not_started = true;
  Mark(f, kNotStarted, "stopped-before-start");
}

void Batch::Mark(File& f, std::string_view status, std::string_view code) {
  f.record.status = status;
  f.record.code = code;
}

Batch::Verdict Batch::CheckOutput(const File& f, bool written_before, bool& replace, Compose& refusal, int& error,
                                  std::string& code) {
  const std::string& input = f.source.input;
  const std::string& output = f.source.output;
  const std::string out = EscapeName(output);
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
      refusal = [out] { return Cause(wav::Outcome::OutputIsInput, Stage::Choice, out, {}); };
      code = "output-is-input";
      return Verdict::Refuse;
    }
    if (inputs_.count(id) != 0) {
      refusal = [out] { return Format(_("the output %s is another INPUT of this command"), out.c_str()); };
      code = "output-is-another-input";
      return Verdict::Refuse;
    }
  }
  if (written_before) {
    refusal = [out] { return Format(_("the output %s was already written from another INPUT"), out.c_str()); };
    code = "output-written-before";
    return Verdict::Refuse;
  }

  if (exists) {
    if (options_.skip_existing) return Verdict::PassOver;
    if (!options_.force) {
      refusal = [out] { return Format(_("the output %s exists (--force replaces it)"), out.c_str()); };
      code = "output-exists";
      return Verdict::Refuse;
    }
    // Only a regular file is replaced; a device, a FIFO or a folder of that
    // name is left exactly as it is.
    if (!reached) {
      refusal = [out] { return Format(_("the output %s is a symbolic link to nothing"), out.c_str()); };
      code = "output-dangling-link";
      return Verdict::Refuse;
    }
    if (!target.regular()) {
      refusal = [out, kind = target.kind] {
        return Format(_("the output %s is %s and is not replaced"), out.c_str(), KindOf(kind));
      };
      code = "output-not-a-regular-file";
      return Verdict::Refuse;
    }
    replace = true;
    return Verdict::Write;
  }
  if (missing != ENOENT) {
    refusal = [out] { return Format(_("cannot reach the output %s"), out.c_str()); };
    error = missing;
    code = "output-unreachable";
    return Verdict::Refuse;
  }
  return Verdict::Write;
}

convert::RunControl Batch::ControlFor(convert::OutputOpen open, Md5* md5, Hash64* written,
                                      std::vector<std::string>* kept, const std::vector<wav::Chunk>* chunks,
                                      const convert::OutputShape* shape) const {
  convert::RunControl control{stop_, open, shape, wake_fd_};
  control.between_blocks = BetweenBlocks();
  if (md5 != nullptr || written != nullptr) {
    control.on_data = [md5, written](const std::uint8_t* data, std::size_t n) {
      if (md5 != nullptr) md5->Add(data, n);
      if (written != nullptr) written->Add(data, n);
    };
  }
  control.keep_metadata = options_.keep_metadata;
  control.kept_lines = kept;
  control.stream_chunks = chunks;
  control.filter_threads = filter_threads_;
  return control;
}

void Batch::AfterRun(File& f, const std::vector<std::string>& kept, Md5* md5) {
  const std::string prefix = ShownInput(f.source.input) + ": ";
  for (const std::string& line : kept) {
    // Chunks that could not go into a pipe are worth a word without -v too.
    if (line.rfind("left out", 0) == 0) {
      f.lines.push_back({true, line, 0, true, line});
    } else if (options_.verbose) {
      f.lines.push_back({false, prefix + line, 0});
    }
  }
  if (md5 != nullptr && f.record.md5.empty()) f.record.md5 = md5->Hex();
}

bool Batch::Verified(File& f, const wav::WaveState& state, const std::string& input, const std::string& name,
                     const convert::RunResult& r, const Hash64* written, const ChunkHashes& chunks) {
  const std::string shown = EscapeName(f.source.output);
  // why: the message, with %s for the output's name.
  const auto refuse = [&](const char* why, int error) {
    f.record.verified = 0;
    Mark(f, kFailed, "verify-mismatch");
    Fail(
        f, [&] { return Format(_(why), shown.c_str()); }, error);
    return false;
  };
  const int out = wav::OpenForReading(name);
  if (out < 0) return refuse(N_("the output %s cannot be read back; it is not put in place"), errno);
  wav::FileStatus st;
  if (!wav::StatusOf(out, st) || st.size < r.output_data_at + r.data_bytes) {
    wav::Close(out);
    return refuse(N_("the output %s is shorter than what was written; it is not put in place"), 0);
  }
  // Nothing behind what was written, nor missing of it.
  const std::int64_t length = r.output_data_at + r.data_bytes + r.tail_bytes;
  if (st.size != length) {
    wav::Close(out);
    f.record.verified = 0;
    Mark(f, kFailed, "verify-mismatch");
    Fail(f, [&] {
      return Format(_("the output %s is %lld bytes long where %lld bytes were written; it is not put in place"),
                    shown.c_str(), static_cast<long long>(st.size), static_cast<long long>(length));
    });
    return false;
  }
  // What lies from `from` to `to` in the output, hashed a piece at a time
  // (chunks of any size take no more memory than a piece); false where a
  // read failed, with its errno in *error.
  std::vector<std::uint8_t> piece;
  const auto hash_range = [&](std::int64_t from, std::int64_t to, Hash64& hash, int* error) {
    piece.resize(static_cast<std::size_t>(std::clamp<std::int64_t>(to - from, 0, 1 << 20)));
    for (std::int64_t at = from; at < to;) {
      const std::int64_t got =
          wav::ReadAt(out, piece.data(), static_cast<std::size_t>(std::min<std::int64_t>(piece.size(), to - at)), at);
      if (got <= 0) {
        *error = got < 0 ? errno : 0;
        return false;
      }
      hash.Add(piece.data(), static_cast<std::size_t>(got));
      at += got;
    }
    return true;
  };
  // The header as read back: its first 38 bytes and, behind the chunks kept
  // between "fmt " and "data", its last 8 ("data" and the data size).
  constexpr std::size_t kCut = wav::kHeaderSize - 8;
  std::array<std::uint8_t, wav::kHeaderSize> head{};
  const bool head_read = r.output_data_at >= static_cast<std::int64_t>(wav::kHeaderSize) &&
                         wav::ReadAt(out, head.data(), kCut, 0) == static_cast<std::int64_t>(kCut) &&
                         wav::ReadAt(out, head.data() + kCut, 8, r.output_data_at - 8) == 8;
  if (!head_read) {
    const int error = errno;
    wav::Close(out);
    return refuse(N_("the output %s cannot be read back; it is not put in place"), error);
  }
  // Byte for byte what the run wrote last: its 46 bytes, the chunks left
  // out, a difference named by its field.
  for (std::size_t i = 0; i < r.header.size(); ++i) {
    if (head[i] != r.header[i]) {
      wav::Close(out);
      f.record.verified = 0;
      Mark(f, kFailed, "verify-mismatch");
      const std::string field(convert::HeaderField(i));
      Fail(f, [&] {
        return Format(_("the output %s differs from what was written in its header's %s; it is not put in place"),
                      shown.c_str(), field.c_str());
      });
      return false;
    }
  }
  // The chunks, against what went into the file: those between "fmt " and
  // "data", and those behind the samples (with the pad byte before them).
  {
    Hash64 before;
    int error = 0;
    if (!hash_range(static_cast<std::int64_t>(kCut), r.output_data_at - 8, before, &error)) {
      wav::Close(out);
      return refuse(N_("the output %s cannot be read back; it is not put in place"), error);
    }
    if (before.Value() != chunks.before.Value()) {
      wav::Close(out);
      return refuse(
          N_("the output %s differs from what was written in the chunks before its samples; it is not put in place"),
          0);
    }
    Hash64 behind;
    if (!hash_range(r.output_data_at + r.data_bytes, length, behind, &error)) {
      wav::Close(out);
      return refuse(N_("the output %s cannot be read back; it is not put in place"), error);
    }
    if (behind.Value() != chunks.behind.Value()) {
      wav::Close(out);
      return refuse(
          N_("the output %s differs from what was written after its samples (the chunks there or a pad byte); it is "
             "not put in place"),
          0);
    }
  }
  // The header held to the run itself: the format it declared, sizes that
  // count the file, and whole frames.
  const auto le16 = [&](std::size_t at) { return static_cast<std::uint32_t>(head[at] | (head[at + 1] << 8)); };
  const auto le32 = [&](std::size_t at) { return le16(at) | (le16(at + 2) << 16); };
  const std::size_t size_at = head.size() - 4;
  if (std::memcmp(head.data(), "RIFF", 4) != 0 || std::memcmp(head.data() + 8, "WAVE", 4) != 0 ||
      std::memcmp(head.data() + size_at - 4, "data", 4) != 0 || le32(4) != static_cast<std::uint64_t>(st.size) - 8 ||
      le32(size_at) != static_cast<std::uint64_t>(r.data_bytes) || le16(22) != r.format.nChannels ||
      le32(24) != r.format.nSamplesPerSec || le16(32) != r.format.nBlockAlign || le16(34) != r.format.wBitsPerSample ||
      r.format.nBlockAlign == 0 || r.data_bytes % r.format.nBlockAlign != 0) {
    wav::Close(out);
    return refuse(N_("the output %s has a header that does not describe what was written; it is not put in place"), 0);
  }
  if (written != nullptr) {
    // The samples cannot be held to the input's (a stream is gone, a
    // filter's samples are its own): what the file holds now against what
    // went into it.
    Hash64 back;
    int error = 0;
    if (!hash_range(r.output_data_at, r.output_data_at + r.data_bytes, back, &error)) {
      wav::Close(out);
      return refuse(N_("the output %s cannot be read back; it is not put in place"), error);
    }
    wav::Close(out);
    if (back.Value() != written->Value()) {
      return refuse(N_("the output %s holds other samples than were written; it is not put in place"), 0);
    }
    f.record.verified = 2;
    return true;
  }
  // The input read again, and each of the output's frames taken back to its
  // width and held to it.
  const int in = wav::OpenForReading(input);
  if (in < 0) {
    const int error = errno;
    wav::Close(out);
    return refuse(N_("the output %s cannot be held to the input, which does not open; it is not put in place"), error);
  }
  const convert::Plan plan = convert::MakePlan(options_.mode, state);
  const convert::Verdict v =
      convert::VerifyOutput(plan, in, r.input_at, r.input_bytes, out, r.output_data_at, r.data_bytes);
  wav::Close(in);
  wav::Close(out);
  if (!v.ok) {
    if (v.error != 0) return refuse(N_("the output %s cannot be held to the input; it is not put in place"), v.error);
    f.record.verified = 0;
    Mark(f, kFailed, "verify-mismatch");
    Fail(f, [&] {
      return Format(_("the output %s differs from the input from frame %lld on; it is not put in place"), shown.c_str(),
                    static_cast<long long>(v.first_bad_frame));
    });
    return false;
  }
  f.record.verified = 1;
  return true;
}

void Batch::RunFailed(File& f, const convert::RunResult& r, const std::string& shown, const wav::WaveState& state) {
  // A filter that could not be set up says why, after the usual words.
  Fail(
      f,
      [&] {
        std::string cause = Cause(r.outcome, Stage::Run, shown, state);
        if (!r.reason.empty()) {
          cause += ": ";
          cause += r.reason;
        }
        return cause;
      },
      r.error);
  Mark(f, kFailed, OutcomeCode(r.outcome));
}

bool Batch::DryRun(File& f, const convert::Source& source, const convert::Sink& sink, const std::string& shown,
                   wav::WaveState& state, const std::vector<wav::Chunk>* chunks) {
  // The run itself, up to where it would open its output: its checks are
  // the real run's, and so are its words where one fails.
  Recorder unseen;
  convert::RunControl control = ControlFor(convert::OutputOpen::CreateNew, nullptr, nullptr, nullptr, chunks, &f.shape);
  control.dry_run = true;
  const convert::RunResult r = convert::Run(options_.mode, source, sink, state, unseen, control);
  if (r.ok) return true;
  RunFailed(f, r, shown, state);
  return false;
}

bool Batch::WriteOutput(File& f, bool replace, const convert::Source& source, wav::WaveState& state,
                        convert::RunResult& r, const std::vector<wav::Chunk>* chunks) {
  const std::string& input = f.source.input;
  const std::string& output = f.source.output;
  const std::string shown = EscapeName(output);
  // Replacing through a symbolic link replaces the file it points to, as
  // writing into it did; the link stays.
  std::string target = output;
  if (replace && !ReplacedFile(output, target)) {
    Fail(
        f, [&] { return Format(_("cannot reach the output %s"), shown.c_str()); }, errno);
    return false;
  }
  const std::optional<wav::FileId> input_id = f.input_id ? f.input_id : InputId(input);

  // What runs that were killed or stopped left of this output goes first:
  // nothing else ever takes it away. It is named in the output's folder as
  // given, unless a link of the output's name led elsewhere.
  wav::FileStatus link;
  const bool through_link = replace && LStatName(output, link) == 0 && link.kind == wav::FileKind::Link;
  for (const Leftovers::Removal& removal : leftovers_.Clear(target)) {
    const std::string name = EscapeName(JoinPath(ParentOf(through_link ? target : output), removal.part));
    Fail(
        f,
        [&] {
          return Format(removal.error == 0 ? _("removed %s, left by a run that did not finish")
                                           : _("cannot remove %s, left by a run that did not finish"),
                        name.c_str());
        },
        removal.error, false);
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
      Fail(
          f, [&] { return Cause(wav::Outcome::OutputOpenFailed, Stage::Run, shown, state); }, errno);
      return false;
    }
    created = temporary.Create();
  }
  Recorder run(&f.position, bar_per_file_ ? console_.err : nullptr, ShownInput(input));
  std::optional<Md5> md5;
  if (options_.md5) md5.emplace();
  // Samples that cannot be held to the input's are held to a hash of what
  // was written.
  std::optional<Hash64> written;
  const bool own_samples = convert::RowOf(options_.mode).new_samples || !f.shape.map.empty() ||
                           (f.shape.rate != 0 && f.shape.rate != static_cast<std::uint32_t>(state.Freq));
  if (options_.verify && (source.stream() != nullptr || own_samples)) {
    written.emplace();
  }
  ChunkHashes chunk_hashes;
  const auto with_chunk_hashes = [&](convert::RunControl control) {
    if (options_.verify) {
      control.on_chunks = [&chunk_hashes](const std::uint8_t* data, std::size_t n, bool behind) {
        (behind ? chunk_hashes.behind : chunk_hashes.before).Add(data, n);
      };
    }
    return control;
  };
  std::vector<std::string> kept;
  if (created) {
    // A new empty file at its start, as fstat(2) just saw it (where it could).
    const convert::Sink sink = temporary.created() != nullptr
                                   ? convert::Sink::Created(temporary.fd(), *temporary.created())
                                   : convert::Sink::Descriptor(temporary.fd());
    r = convert::Run(options_.mode, source, sink, state, run,
                     with_chunk_hashes(ControlFor(convert::OutputOpen::CreateOrTruncate, md5 ? &*md5 : nullptr,
                                                  written ? &*written : nullptr, &kept, chunks, &f.shape)));
  } else {
    // Not created: the run tries once more itself, and says why it cannot
    // in its own words and lines, as for any output it cannot open.
    const Reach reach(temporary.name());
    r = convert::Run(options_.mode, source, convert::Sink::File(reach.name()), state, run,
                     with_chunk_hashes(ControlFor(convert::OutputOpen::CreateNew, md5 ? &*md5 : nullptr,
                                                  written ? &*written : nullptr, &kept, chunks, &f.shape)));
    // A failed open created nothing of ours; after any other end the run
    // made the file, and may have left part of it.
    if (r.outcome != wav::Outcome::OutputOpenFailed) temporary.Adopt();
  }
  run.ClearBar();
  if (options_.verbose) AddReport(f, run.lines());
  if (r.ok) AfterRun(f, kept, md5 ? &*md5 : nullptr);
  if (r.outcome == wav::Outcome::Stopped) {
    f.interrupted = true;
    // What was converted before the stop stays, a valid WAV file, but under
    // its temporary name: it must not pass for the finished output (nor
    // take the place of an earlier one).
    temporary.Keep();
    Fail(f, [&] {
      return Format(replace ? _("%s; %s is left as it was") : _("%s; %s is not written"),
                    Cause(r.outcome, Stage::Run, EscapeName(temporary.name()), state).c_str(), shown.c_str());
    });
    Mark(f, kStoppedStatus, OutcomeCode(r.outcome));
    return false;
  }
  if (!r.ok) {
    RunFailed(f, r, shown, state);
    return false;
  }
  if (options_.verify) {
    const Reach back(temporary.name());
    if (!Verified(f, state, source.name(), back.name(), r, written ? &*written : nullptr, chunk_hashes)) return false;
  }

  if (replace) temporary.TakeOverAttributes(target);
  // Looked at once more right before the rename: whatever has come to stand
  // under the output's name since, the input is not replaced. Where nothing
  // is replaced, the rename itself refuses whatever stands there, and only
  // then is it worth a look.
  if (replace && IsInput(input_id, target)) {
    Fail(f, [&] { return Cause(wav::Outcome::OutputIsInput, Stage::Run, shown, state); });
    return false;
  }
  if (!temporary.PutInPlace(replace)) {
    const int error = errno;
    if (error == EEXIST && IsInput(input_id, target)) {
      Fail(f, [&] { return Cause(wav::Outcome::OutputIsInput, Stage::Run, shown, state); });
    } else if (error == EEXIST) {
      Fail(f, [&] { return Format(_("the output %s exists (--force replaces it)"), shown.c_str()); });
    } else {
      Fail(
          f, [&] { return Cause(wav::Outcome::OutputOpenFailed, Stage::Run, shown, state); }, error);
    }
    return false;
  }
  f.wrote = true;
  return true;
}

void Batch::Convert(File& f) {
  bool written_before = false;
  for (const std::size_t j : f.waits.after) jobs_->WaitFor(j);
  for (const std::size_t j : f.waits.same_output) {
    jobs_->WaitFor(j);
    written_before = written_before || files_[j]->wrote;
  }

  // After a stop no further file is started.
  if (stop_ != nullptr && stop_->load(std::memory_order_relaxed)) {
    NotStarted(f);
    return;
  }

  if (UsesStdio(f.source)) {
    ConvertStdio(f, written_before);
    return;
  }
  const std::string& input = f.source.input;
  if (f.source.folder_error != 0) {
    Fail(
        f, [] { return std::string(_("cannot read the folder")); }, f.source.folder_error);
    Mark(f, kFailed, "folder-unreadable");
    return;
  }

  // The input as the window takes it when it is chosen: its size, and the
  // header walk that fills the format fields.
  // (By a name the system takes, however deep the file lies.)
  wav::WaveState state;
  Recorder header;
  const Reach reach(input);
  const wav::InputChoice choice = wav::ChooseOpenInput(reach.name(), state, header);
  const HeldInput held{choice.fd};
  f.input_id = choice.id;
  if (!Chosen(f, choice, state, header, reach.name())) return;
  if (!Shaped(f, state)) return;
  ConvertToFile(f, choice, state, SourceOf(reach.name(), choice), written_before);
}

Batch::HeldInput::~HeldInput() { wav::Close(fd); }

convert::Source Batch::SourceOf(const std::string& name, const wav::InputChoice& choice) {
  // The run reads through the open that chose the input.
  return choice.fd >= 0 && choice.id ? convert::Source::Opened(name, choice.fd, *choice.id)
                                     : convert::Source::File(name);
}

void Batch::ConvertToFile(File& f, const wav::InputChoice& choice, wav::WaveState& state, const convert::Source& source,
                          bool written_before, const std::vector<wav::Chunk>* chunks) {
  bool replace = false;
  if (!OutputAllowed(f, written_before, replace)) return;
  if (options_.dry_run) {
    const std::string& output = f.source.output;
    if (!DryRun(f, source, convert::Sink::File(output), EscapeName(output), state, chunks)) return;
    WouldWrite(f, choice, state, replace);
    // Counted as the run counts the output it put in place: a later INPUT
    // of the same output is refused alike.
    f.wrote = true;
    return;
  }
  convert::RunResult r;
  if (!WriteOutput(f, replace, source, state, r, chunks)) return;
  f.ok = true;
  Summarize(f, choice.format, state, r);
}

void Batch::WouldWrite(File& f, const wav::InputChoice& choice, const wav::WaveState& state, bool replace) {
  f.ok = true;
  Mark(f, kWouldConvert, "");
  const convert::Plan plan = convert::MakePlan(options_.mode, state, &f.shape);
  const auto in_rate = static_cast<std::uint32_t>(state.Freq);
  f.record.input_format = FormatName(choice.format);
  f.record.output_format = OutputFormatName(options_.mode, choice.format);
  f.record.input_rate = in_rate;
  f.record.output_rate = plan.format.nSamplesPerSec;
  f.record.channels = plan.format.nChannels;
  if (options_.quiet) return;
  // As the summary line of the run would show them.
  std::string rate = std::to_string(plan.format.nSamplesPerSec) + " Hz";
  if (plan.format.nSamplesPerSec != in_rate) rate = std::to_string(in_rate) + " Hz -> " + rate;
  const unsigned channels = plan.format.nChannels;
  std::string from_channels;
  if (static_cast<std::int32_t>(channels) != state.Channel) from_channels = std::to_string(state.Channel) + " -> ";
  f.lines.push_back({false, ShownInput(f.source.input) + " -> " + ShownOutput(f.source.output) +
                                ": would be converted" + (replace ? ", replacing the file there" : "") + ", " +
                                std::string(FormatName(choice.format)) + " -> " +
                                std::string(OutputFormatName(options_.mode, choice.format)) + ", " + rate + ", " +
                                from_channels + std::to_string(channels) + (channels == 1 ? " channel" : " channels")});
}

bool Batch::Chosen(File& f, const wav::InputChoice& choice, const wav::WaveState& state, Recorder& header,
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
    Fail(f, [&] { return Format(_("the input is %s, not a WAV file"), KindOf(st.kind)); });
    Mark(f, kRefused, "not-a-regular-file");
  } else if (std::optional<std::vector<std::uint8_t>> head = FirstBytesOf(readable, choice.outcome);
             head && !NotWaveCause(choice.outcome, *head).empty()) {
    Fail(f, [outcome = choice.outcome, bytes = std::move(*head)] { return NotWaveCause(outcome, bytes); });
  } else {
    // A stream that could not be read says why, as an input that does not open does.
    const bool has_error =
        choice.outcome == wav::Outcome::CannotOpenInput || choice.outcome == wav::Outcome::ReadFailed;
    Fail(
        f, [&] { return Cause(choice.outcome, Stage::Choice, ShownOutput(f.source.output), state); },
        has_error ? choice.error : 0);
  }
  return false;
}

bool Batch::Shaped(File& f, const wav::WaveState& state) {
  f.shape = options_.shape;
  const int channels = state.Channel;
  const int channels_wanted = options_.device ? FitDevice(f, state) : options_.channels;
  if (channels_wanted != 0 && f.shape.map.empty()) f.shape.map = convert::ChannelsMap(channels_wanted, channels);
  if (!convert::ChannelMapFits(f.shape.map, channels)) {
    const int wanted = *std::max_element(f.shape.map.begin(), f.shape.map.end());
    Fail(f, [&] {
      return Format(P_("--map takes channel %d, and the input has %d channel",
                       "--map takes channel %d, and the input has %d channels", static_cast<unsigned long>(channels)),
                    wanted, channels);
    });
    Mark(f, kRefused, "channel-not-in-input");
    return false;
  }
  // The header's bytes a second must fit its 32 bits.
  const std::uint64_t rate = f.shape.rate != 0 ? f.shape.rate : static_cast<std::uint32_t>(state.Freq);
  const std::uint64_t out_channels = f.shape.map.empty() ? static_cast<std::uint64_t>(channels) : f.shape.map.size();
  if (!HalvesTheRate(options_.mode) && rate * out_channels * 4 > 0xFFFFFFFFu) {
    Fail(f, [&] {
      return Format(_("the output of %llu channels at %llu Hz needs more bytes a second than a WAV header can declare"),
                    static_cast<unsigned long long>(out_channels), static_cast<unsigned long long>(rate));
    });
    Mark(f, kRefused, "output-rate-too-large");
    return false;
  }
  return true;
}

bool Batch::OutputAllowed(File& f, bool written_before, bool& replace) {
  Compose refusal;
  int error = 0;
  std::string code;
  switch (CheckOutput(f, written_before, replace, refusal, error, code)) {
    case Verdict::Refuse:
      Fail(f, refusal, error);
      Mark(f, kRefused, code);
      return false;
    case Verdict::PassOver:
      Mark(f, kPassedOver, "output-exists");
      if (!options_.quiet) {
        f.lines.push_back({false, ShownInput(f.source.input) + " -> " + EscapeName(f.source.output) +
                                      ": passed over, the output exists"});
      }
      f.ok = true;
      return false;
    case Verdict::Write:
      break;
  }
  return true;
}

void Batch::Summarize(File& f, wav::SampleFormat format, const wav::WaveState& state, const convert::RunResult& r) {
  f.converted = true;
  if (r.partial_frame_bytes > 0) {
    // Not an error either: a player would refuse a file that ends inside a
    // frame, so the output ends on the last whole one.
    const long long n = r.partial_frame_bytes;
    Fail(f, [n] {
      return Format(
          P_("the input ends inside a frame: its last %lld byte was left out",
             "the input ends inside a frame: its last %lld bytes were left out", static_cast<unsigned long>(n)),
          n);
    });
  }
  switch (r.empty_data) {
    // Not errors: what the input's header left open, and how it was read.
    case wav::EmptyData::NoSamples:
      Fail(f, [] { return std::string(_("its data chunk declares no samples and chunks follow it: it has none")); });
      break;
    case wav::EmptyData::LaterData:
      Fail(f, [] {
        return std::string(
            _("its first data chunk declares no samples; the samples are those of the data chunk "
              "after it"));
      });
      break;
    case wav::EmptyData::ToTheEnd:
      Fail(f, [] {
        return std::string(
            _("its data chunk declares no samples, but samples follow it (a recording whose size was "
              "never written?): they are read to the end of the file"));
      });
      break;
    case wav::EmptyData::None:
      break;
  }
  FileRecord& record = f.record;
  Mark(f, kConverted, "");
  record.input_format = FormatName(format);
  record.output_format = OutputFormatName(options_.mode, format);
  record.input_rate = static_cast<std::uint32_t>(state.Freq);
  record.output_rate = r.format.nSamplesPerSec;
  record.channels = r.format.nChannels;
  record.frames = r.format.nChannels == 0 ? 0 : r.samples / r.format.nChannels;
  record.clipped = r.clipped;
  record.bytes = r.output_data_at + r.data_bytes;
  if (r.clipped > 0) {
    // Not an error: the filtered peaks of a loud input pass full scale.
    Fail(f, [clipped = static_cast<long long>(r.clipped)] {
      return Format(_("%lld samples clipped at full scale by the low-pass filter"), clipped);
    });
  }
  // As md5sum prints a file's sum, with the output's name; asked for, so
  // printed under -q too.
  const auto md5_line = [&] {
    if (options_.md5) f.lines.push_back({false, record.md5 + "  " + ShownOutput(f.source.output), 0});
  };
  if (options_.quiet) {
    md5_line();
    return;
  }
  const auto in_rate = static_cast<std::uint32_t>(state.Freq);
  std::string rate = std::to_string(r.format.nSamplesPerSec) + " Hz";
  if (HalvesTheRate(options_.mode) || r.format.nSamplesPerSec != in_rate) {
    rate = std::to_string(in_rate) + " Hz -> " + rate;
  }
  const std::int64_t frames = r.format.nChannels == 0 ? 0 : r.samples / r.format.nChannels;
  const unsigned channels = r.format.nChannels;
  // A changed channel count shows the input's too.
  std::string from_channels;
  if (static_cast<std::int32_t>(channels) != state.Channel) from_channels = std::to_string(state.Channel) + " -> ";
  char counts[200];
  std::snprintf(counts, sizeof counts, ": %s -> %s, %s, %s%u %s, %lld samples (%lld frames)", FormatName(format).data(),
                OutputFormatName(options_.mode, format).data(), rate.c_str(), from_channels.c_str(), channels,
                channels == 1 ? "channel" : "channels", static_cast<long long>(r.samples),
                static_cast<long long>(frames));
  f.lines.push_back({false, ShownInput(f.source.input) + " -> " + ShownOutput(f.source.output) + counts});
  if (record.verified >= 1) {
    f.lines.push_back({false, ShownOutput(f.source.output) + ": verified, " + std::to_string(record.frames) +
                                  " frames read back and held to " +
                                  (record.verified == 1 ? "the input" : "what was written")});
  }
  md5_line();
}

void Batch::DrawProgress() {
  BatchStanding s;
  s.files = files_.size();
  for (const std::unique_ptr<File>& f : files_) {
    const bool done = f->done.load(std::memory_order_acquire);
    const std::int64_t read = f->source.size * f->position.load(std::memory_order_relaxed) / 100;
    s.files_done += done ? 1 : 0;
    s.bytes_done += read;
    // A file passed over or refused reads nothing more: its bytes leave the total.
    s.bytes += done ? read : f->source.size;
  }
  s.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  progress_->Draw(s);
}

std::string Batch::StopLine() const {
  std::size_t converted = 0;
  std::size_t not_started = 0;
  for (const std::unique_ptr<File>& f : files_) {
    if (f->interrupted) return {};
    converted += f->converted ? 1 : 0;
    not_started += f->not_started ? 1 : 0;
  }
  if (converted == 0) return _("stopped before any output was written: nothing was converted");
  if (not_started == 0) {
    return converted == 1 ? _("stopped after the conversion had ended: the output is complete")
                          : _("stopped after the conversions had ended: every output is complete");
  }
  return Format(P_("stopped: %zu INPUT was not converted; the outputs written are complete",
                   "stopped: %zu INPUTs were not converted; the outputs written are complete", not_started),
                not_started);
}

bool Batch::ConvertAll() {
  Plan();
  const std::size_t n = files_.size();
  bar_per_file_ = console_.progress && n == 1;
  if (console_.progress && n > 1) progress_ = std::make_unique<BatchProgressLine>(console_.err);
  start_ = std::chrono::steady_clock::now();

  // Without a progress line to draw, this thread is woken only when a file
  // with something to print can be printed (InOrderPrinting). The printing
  // stays on this thread, where a stop ends a write that waits for its
  // reader. Made before the jobs, whose end waits for their threads.
  const bool wake_to_print = !progress_;
  InOrderPrinting in_order(n);
  Jobs jobs(n);
  jobs_ = &jobs;
  // The processors this command may use are shared out among the files that
  // run side by side: a file that runs alone spreads its filter over all of
  // them, files side by side take their share. What other programs run is
  // left to the system's scheduler, so that the same command on the same
  // file always runs the same threads.
  const int processors = wav::UsableProcessors();
  const int threads = options_.jobs > 0 ? options_.jobs : processors;
  const auto side_by_side = static_cast<int>(std::min<std::size_t>(n, static_cast<std::size_t>(std::max(1, threads))));
  const int per_file = std::max(1, processors / std::max(1, side_by_side));
  filter_threads_ = static_cast<unsigned>(per_file);
  jobs.Start(threads, [this, wake_to_print, &in_order](std::size_t i) {
    File& f = *files_[i];
    const auto started = std::chrono::steady_clock::now();
    Convert(f);
    f.record.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    f.done.store(true, std::memory_order_release);
    if (wake_to_print) in_order.Finished(i, options_.json || !f.lines.empty());
  });
  bool all = true;
  if (wake_to_print) {
    for (std::size_t printed = 0; printed < n;) {
      for (const std::size_t ready = in_order.Wait(printed); printed < ready; ++printed) Print(*files_[printed]);
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (progress_) {
      DrawProgress();
      while (!jobs.WaitFor(i, std::chrono::milliseconds(100))) DrawProgress();
      if (!files_[i]->lines.empty()) progress_->Clear();
      Print(*files_[i]);
    }
    all = all && files_[i]->ok;
  }
  progress_.reset();
  return all;
}

}  // namespace cli
