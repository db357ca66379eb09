#include "convert/run.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "wav/header_reader.h"
#include "wav/metadata.h"
#include "wav/sys.h"

namespace convert {
namespace {

bool SameFormat(const wav::WaveState& a, const wav::WaveState& b) {
  return a.Freq == b.Freq && a.Channel == b.Channel && a.NBit == b.NBit && a.NBlock == b.NBlock;
}

void Close(int& fd) {
  wav::Close(fd);
  fd = -1;
}

// A total of sample bytes that only the end of the input gives.
constexpr std::int64_t kToTheEnd = -1;

// What a stream's header says about its length: the declared data size, or
// kToTheEnd where the field holds a streaming writer's placeholder instead.
// ffmpeg writes 0xFFFFFFFF and some recorders 0; sox writes the most whole
// frames that fit in 0x7FFFF000 bytes and then goes on past them (a 2.2 GB
// stream of sox's declared 0x7FFFF000 held 2208000000 sample bytes). arecord
// without a duration declares 0x80000000 and stops there, so that size is
// taken as it stands.
std::int64_t StreamTotal(const wav::WaveState& s) {
  if (!s.DataChunkFound || s.DataSize == 0 || s.DataSize == wav::kUnknownSize) return kToTheEnd;
  constexpr std::uint32_t kSoxPlaceholder = 0x7FFFF000;
  if (s.NBlock > 0 && s.DataSize == kSoxPlaceholder / static_cast<std::uint32_t>(s.NBlock) * s.NBlock) return kToTheEnd;
  return s.DataSize;
}

// One run: owns the buffer and closes the files it opened on every path out.
class Runner {
 public:
  Runner(Mode mode, const Source& source, const Sink& sink, wav::WaveState& state, wav::Report& report,
         const RunControl& control)
      : mode_(mode), source_(source), sink_(sink), state_(state), report_(report), control_(control) {}

  ~Runner() {
    if (source_.fd() >= 0) {
      state_.InHandle = -1;  // the caller's
    } else if (source_.stream() == nullptr) {
      Close(state_.InHandle);
    }
    if (owns_output_) {
      Close(state_.OutHandle);
    } else {
      state_.OutHandle = -1;
    }
  }

  RunResult Go();

 private:
  RunResult& EndWith(wav::Outcome outcome, int error = 0) {
    report_.AddOutcome(outcome);
    return Ended(outcome, error);
  }

  // Ends the run without a line of its own: the walk has reported why.
  RunResult& Ended(wav::Outcome outcome, int error) {
    result_.outcome = outcome;
    result_.ok = outcome == wav::Outcome::Ok;
    result_.error = error;
    return result_;
  }

  // After a failed write: cut the output back to the blocks already counted,
  // so that the header describes exactly what the file holds. A negative
  // count means the header itself did not go in, and nothing is kept.
  // An output whose header cannot be rewritten (a pipe) is left as it is.
  RunResult& FailWrite(std::int64_t committed_data) {
    const int error = errno;
    const std::int64_t length = header_at_ + (committed_data < 0 ? 0 : HeaderBytes() + committed_data);
    if (sized_ && wav::Truncate(state_.OutHandle, length) && committed_data >= 0) {
      wav::WriteSizesWith(state_.OutHandle, result_.format, static_cast<std::uint32_t>(committed_data), header_at_,
                          between_);
    }
    return EndWith(wav::Outcome::WriteFailed, error);
  }

  // A write that a stop request ended (the output is a pipe, whose reader
  // took nothing for a while) is a stop; any other, a failed write.
  RunResult& WriteEnded(std::int64_t committed_data) {
    if (errno == ECANCELED) return EndWith(wav::Outcome::Stopped);
    return FailWrite(committed_data);
  }

  // Appends a converted block and then the sizes that count it, so that the
  // header never claims a byte that is not there. A header that counts must
  // stay within its 32 bits: a stream, whose length nobody knew in advance,
  // stops before the block that would pass them.
  bool Append(const BlockOut& block, std::int64_t& sample_count, int out_sample_bytes) {
    if (block.failed) {
      EndWith(wav::Outcome::FilterFailed);
      return false;
    }
    if (block.bytes == 0) return true;
    const std::int64_t committed = sample_count * out_sample_bytes;
    if (sized_ && committed + static_cast<std::int64_t>(block.bytes) > MaxDataSize()) {
      EndWith(wav::Outcome::OutputTooLarge);
      return false;
    }
    if (!writer_->Write(block.data, block.bytes, out_frame_)) {
      WriteEnded(committed);
      return false;
    }
    if (control_.on_data) control_.on_data(block.data, block.bytes);
    sample_count += block.samples;
    if (sized_ &&
        !wav::WriteSizesWith(state_.OutHandle, result_.format,
                             static_cast<std::uint32_t>(sample_count * out_sample_bytes), header_at_, between_)) {
      FailWrite(committed);
      return false;
    }
    return true;
  }

  // Up to n sample bytes into buf: from a file n, fewer only at its end;
  // from a stream what has come, without waiting for more once anything
  // has, 0 only at its end. -1 with errno set when a read failed, or with
  // errno ECANCELED when a stop request ended the wait for a stream.
  std::int64_t ReadSamples(std::uint8_t* buf, std::size_t n) {
    wav::StreamReader* stream = source_.stream();
    if (stream == nullptr) return wav::ReadFull(state_.InHandle, buf, n);
    const std::size_t got = stream->ReadAvailable(buf, n);
    if (got == 0 && stream->stopped()) {
      errno = ECANCELED;
      return -1;
    }
    if (got == 0 && stream->error() != 0) {
      errno = stream->error();
      return -1;
    }
    return static_cast<std::int64_t>(got);
  }

  // The sample bytes to convert, or kToTheEnd.
  std::int64_t SampleTotal() {
    if (source_.stream() != nullptr) {
      to_the_end_ = StreamTotal(state_) == kToTheEnd;
      return StreamTotal(state_);
    }
    // Everything from the first sample byte to the end of the file, unless the
    // header named a "data" chunk whose size fits in the file: then exactly
    // its samples, and a metadata chunk after them (LIST, id3) is left alone.
    // A size of 0 or one past the end, as streamed or unfinished recordings
    // declare, is not trusted.
    const std::int64_t position = walked_at_ >= 0 ? walked_at_ : wav::PositionOf(state_.InHandle);
    result_.input_at = position;
    const std::int64_t remaining = state_.FileSize - position;
    // One pass, front to back; a file that one read takes whole has nothing
    // to read ahead.
    if (remaining > static_cast<std::int64_t>(kBufferSize)) wav::ReadsSequentially(state_.InHandle);
    if (state_.DataChunkFound && state_.DataSize > 0 && state_.DataSize <= remaining) return state_.DataSize;
    to_the_end_ = true;
    return remaining;
  }

  // The header of an Opened source walked again through its descriptor, as
  // ReadWaveHeader walks it through a new one, and the descriptor left at
  // the first sample byte.
  wav::Outcome WalkOpened() {
    state_.InHandle = source_.fd();
    wav::FileReader in(state_.InHandle);
    const wav::Outcome walked = wav::WalkWaveHeader(in, state_, report_);
    if (walked == wav::Outcome::Ok) {
      walked_at_ = in.Position();
      if (!wav::SeekTo(state_.InHandle, walked_at_)) walked_at_ = -1;
    }
    return walked;
  }

  // Whether the output's header can be kept current, and where it starts: a
  // named file always, from its start; a descriptor when it is a regular
  // file that a positioned write reaches (not one open for appending, where
  // Linux appends what pwrite(2) writes), from where it stands. False for a
  // descriptor that takes no WAV file at all.
  bool LookAtOutput() {
    if (sink_.fd() < 0) return true;
    if (sink_.created()) {
      sink_stat_ = sink_.created_stat();
      header_at_ = 0;
      return true;
    }
    const wav::OutputPlace place = wav::LookAtOutput(sink_.fd());
    if (!place.takes_wav) return false;
    sink_stat_ = place.status;
    sized_ = place.sized;
    header_at_ = place.at;
    output_is_file_ = place.is_file;
    return true;
  }

  // Writing the output would write over the input.
  bool OutputIsInput() const {
    const std::optional<wav::FileId> input =
        source_.fd() >= 0 ? source_.id()
                          : wav::FileIdOf(source_.stream() != nullptr ? source_.stream()->fd() : state_.InHandle);
    if (sink_.fd() < 0) return wav::OutputIsInput(input, sink_.name());
    // The descriptor's status as LookAtOutput found it.
    return output_is_file_ && input && sink_stat_.id == input;
  }

  bool OpenOutput() {
    if (sink_.fd() >= 0) {
      state_.OutHandle = sink_.fd();
      return true;
    }
    owns_output_ = true;
    state_.OutHandle = wav::OpenOutput(sink_.name(), control_.output_open == OutputOpen::CreateNew);
    return state_.OutHandle >= 0;
  }

  std::int64_t HeaderBytes() const { return kHeaderSize + static_cast<std::int64_t>(between_.size()); }
  // The most sample bytes whose header, chunks and all, still counts in 32 bits.
  std::int64_t MaxDataSize() const {
    return wav::kMaxDataSize - static_cast<std::int64_t>(between_.size()) - static_cast<std::int64_t>(behind_.size()) -
           1;
  }

  // The input's metadata chunks, laid out for the output: those before the
  // samples go between "fmt " and "data", those after behind the samples. A
  // stream keeps only what its walk passed; a pipe takes nothing behind the
  // samples, since its reader plays to the end.
  void TakeMetadata(const Plan& plan, std::int64_t total_size) {
    wav::FileChunks chunks;
    if (source_.stream() != nullptr) {
      if (control_.stream_chunks != nullptr) chunks.before = *control_.stream_chunks;
    } else if (state_.DataChunkFound && total_size >= 0 && total_size <= 0xFFFFFFFFLL) {
      chunks = wav::ReadFileChunks(state_.InHandle, state_.FileSize, result_.input_at,
                                   static_cast<std::uint32_t>(total_size));
    }
    const auto from = static_cast<std::uint32_t>(state_.Freq);
    const std::uint32_t to = plan.format.nSamplesPerSec;
    auto note = [&](std::vector<wav::Chunk>& list, const char* where) {
      for (wav::Chunk& c : list) {
        const bool scaled = from != to && wav::ScalePositions(c, from, to);
        if (control_.kept_lines != nullptr) {
          control_.kept_lines->push_back("kept " + c.Id() + " (" + std::to_string(c.body.size()) + " bytes, " + where +
                                         (scaled ? ", positions scaled to " + std::to_string(to) + " Hz)" : ")"));
        }
      }
    };
    note(chunks.before, "before the samples");
    between_ = wav::ChunkBytes(chunks.before);
    if (!sized_) {
      if (!chunks.after.empty() && control_.kept_lines != nullptr) {
        control_.kept_lines->push_back("left out " + std::to_string(chunks.after.size()) +
                                       " chunks after the samples: a stream's reader plays to its end");
      }
      return;
    }
    note(chunks.after, "after the samples");
    behind_ = wav::ChunkBytes(chunks.after);
  }

  // The chunks behind the samples, after a pad byte where the data's size is
  // odd, and then the RIFF size that counts them.
  bool AppendBehind(std::int64_t data_bytes) {
    const std::size_t pad = data_bytes % 2 != 0 ? 1 : 0;
    std::vector<std::uint8_t> tail(pad + behind_.size(), 0);
    std::copy(behind_.begin(), behind_.end(), tail.begin() + static_cast<std::ptrdiff_t>(pad));
    if (!writer_->Write(tail.data(), tail.size(), tail.size()) ||
        !wav::WriteSizesWith(state_.OutHandle, result_.format, static_cast<std::uint32_t>(data_bytes), header_at_,
                             between_, static_cast<std::uint32_t>(tail.size()))) {
      FailWrite(data_bytes);
      return false;
    }
    return true;
  }

  bool StopRequested() const { return control_.stop != nullptr && control_.stop->load(std::memory_order_relaxed); }

  void ReportReadSize(const Plan& plan) { report_.AddLine(std::string(kReadSize) + std::to_string(plan.read_size0)); }

  Mode mode_;
  const Source& source_;
  const Sink& sink_;
  wav::WaveState& state_;
  wav::Report& report_;
  const RunControl& control_;
  RunResult result_;
  bool sized_ = true;                             // the header counts the samples and is rewritten after every block
  std::int64_t header_at_ = 0;                    // where the output's header starts
  bool output_is_file_ = true;                    // the output is a regular file
  bool owns_output_ = false;                      // the run opened the output, and closes it
  std::int64_t walked_at_ = -1;                   // where WalkOpened left the input, or -1
  wav::FileStatus sink_stat_;                     // a descriptor sink's status, as LookAtOutput found it
  bool to_the_end_ = false;                       // the samples run to the end of the input, whatever the header said
  std::unique_ptr<wav::StopAwareWriter> writer_;  // writes the output
  std::size_t out_frame_ = 1;                     // bytes of an output frame
  std::vector<std::uint8_t> between_;             // metadata chunks between "fmt " and "data"
  std::vector<std::uint8_t> behind_;              // metadata chunks after the samples
};

RunResult Runner::Go() {
  using wav::Outcome;
  // The reading that the output's header is prepared from: the one made when
  // the input was chosen.
  const wav::WaveState chosen = state_;
  const Plan plan = MakePlan(mode_, chosen, control_.shape);
  wav::StreamReader* const stream = source_.stream();

  if (!plan.start_line.empty()) report_.AddLine(plan.start_line);
  if (stream != nullptr && StreamTotal(state_) == kToTheEnd) {
    report_.SetProgressBytes(0);
  } else {
    report_.SetProgress(0);
  }
  if (plan.checks_before_walk) {
    if (plan.sample_bytes == 0) return EndWith(Outcome::UnsupportedInput);
    ReportReadSize(plan);
  }
  result_.format = plan.format;

  std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[kBufferSize]);
  if (!buffer) return EndWith(Outcome::NoMemory);

  if (stream == nullptr) {
    // A file is read again from its start; a stream was walked once, when it
    // was chosen, and goes on from there.
    errno = 0;
    const Outcome walked = source_.fd() >= 0
                               ? WalkOpened()
                               : wav::ReadWaveHeader(source_.name(), wav::AfterWalk::KeepOpen, state_, report_);
    if (walked != Outcome::Ok) return Ended(walked, errno);
    // A file that changed since it was chosen would get a header that
    // declares one format over samples of another.
    if (!SameFormat(chosen, state_)) return EndWith(Outcome::InputChanged);
  }
  if (plan.sample_bytes == 0) return EndWith(Outcome::UnsupportedInput);

  const std::int64_t total_size = SampleTotal();
  if (!LookAtOutput()) return EndWith(Outcome::OutputOpenFailed, errno);
  // A file's samples are all there: one that would pass the limit is refused
  // before anything is written. A stream may end long before the size it
  // declares, so it is stopped only when its samples really pass it.
  if (control_.keep_metadata) TakeMetadata(plan, total_size);
  if (sized_ && stream == nullptr && plan.OutputBytes(total_size) > MaxDataSize()) {
    return EndWith(Outcome::OutputTooLarge);
  }
  if (OutputIsInput()) return EndWith(Outcome::OutputIsInput);

  if (!OpenOutput()) return EndWith(Outcome::OutputOpenFailed, errno);
  writer_ = sink_.fd() >= 0 ? std::make_unique<wav::StopAwareWriter>(state_.OutHandle, control_.wake_fd, sink_stat_)
                            : std::make_unique<wav::StopAwareWriter>(state_.OutHandle, control_.wake_fd);
  out_frame_ = std::max<std::size_t>(1, result_.format.nBlockAlign);
  result_.output_data_at = HeaderBytes();
  const auto header = sized_ ? wav::BuildHeaderWith(result_.format, 0, between_)
                             : wav::BuildUnsizedHeaderWith(result_.format, between_);
  if (!writer_->Write(header.data(), header.size(), header.size())) return WriteEnded(-1);
  if (!plan.checks_before_walk) ReportReadSize(plan);

  if (stream != nullptr) wav::WidenPipe(stream->fd());
  if (sink_.fd() >= 0) wav::WidenPipe(sink_.fd(), sink_stat_);
  const std::unique_ptr<BlockTransform> transform = plan.MakeTransform(control_.filter_threads, &result_.reason);
  if (!transform) return EndWith(Outcome::FilterFailed);
  std::int64_t sample_count = 0;
  std::int64_t read_total = 0;
  std::uint8_t* buf = buffer.get();
  const bool bounded = total_size != kToTheEnd;
  // A block is converted and written as soon as it is read. A file's blocks
  // are read_size0 bytes, the last one shorter. From a stream a block is
  // what one read delivers, so that a live stream is passed on as it comes
  // rather than a whole block later; its reads never cross a multiple of
  // read_size0, so that progress is reported where a file's would be. A
  // block converts its whole frames; the bytes of a frame begun (carry) wait
  // at the front of the buffer for the rest of it, and at the end of the
  // input they are left out: every output holds whole frames only.
  const std::size_t in_frame = static_cast<std::size_t>(state_.Channel) * static_cast<std::size_t>(plan.sample_bytes);
  const auto block_size = static_cast<std::int64_t>(plan.read_size0);
  std::vector<std::uint8_t> begun(in_frame);
  std::size_t carry = 0;
  std::int64_t progress_at = 0;  // read_total when progress was last reported
  const auto report_progress = [&] {
    progress_at = read_total;
    if (bounded) {
      report_.SetProgress(static_cast<int>(static_cast<double>(read_total) / static_cast<double>(total_size) * 100));
    } else {
      report_.SetProgressBytes(read_total);
    }
  };
  bool ended = false;
  while (!ended && (!bounded || read_total < total_size)) {
    // Between blocks the output is a whole WAV file: its header counts every
    // block written, so a stop here leaves nothing half done. What a mode
    // holds back for its end (Finish) is not written either.
    if (StopRequested()) return EndWith(Outcome::Stopped);
    std::int64_t want = block_size - read_total % block_size;
    if (bounded) want = std::min(want, total_size - read_total);
    const std::int64_t read_len = ReadSamples(buf + carry, static_cast<std::size_t>(want));
    if (read_len < 0) {
      const int error = errno;
      if (error == ECANCELED) return EndWith(Outcome::Stopped);
      return EndWith(Outcome::ReadFailed, error);
    }
    read_total += read_len;
    result_.input_bytes = read_total;
    // A file that gives less than asked has ended; a stream ends with nothing.
    ended = stream != nullptr ? read_len == 0 : read_len != want;

    const std::size_t have = carry + static_cast<std::size_t>(read_len);
    const std::size_t whole = have / in_frame * in_frame;
    carry = have - whole;
    // The mode converts in place and may write past the whole frames (a
    // widened block is longer): the frame begun is kept aside meanwhile.
    std::copy_n(buf + whole, carry, begun.data());
    if (whole > 0 && !Append(transform->Apply(buf, whole), sample_count, plan.out_sample_bytes)) return result_;
    std::copy_n(begun.data(), carry, buf);
    result_.samples = sample_count;
    result_.data_bytes = sample_count * plan.out_sample_bytes;

    if (stream == nullptr || read_total % block_size == 0) report_progress();
  }
  if (read_total != progress_at) report_progress();
  // A stream that ended before the size its header declared ran to its end,
  // as a file's samples do when their declared size is past the file's end.
  if (bounded && read_total < total_size) to_the_end_ = true;
  // A chunk of an odd size is followed by a pad byte. Where the samples were
  // taken to the end of the input (sox streams an odd-sized data chunk so,
  // its sizes unknown, and then that byte), one byte after an odd count of
  // sample bytes is that pad: no part of a frame, and nothing to tell.
  const bool pad_byte = to_the_end_ && carry == 1 && (read_total - 1) % 2 == 1;
  result_.partial_frame_bytes = pad_byte ? 0 : static_cast<std::int64_t>(carry);
  for (;;) {
    const BlockOut tail = transform->Finish(buf);
    if (!Append(tail, sample_count, plan.out_sample_bytes)) return result_;
    if (tail.bytes == 0) break;
  }
  result_.samples = sample_count;
  result_.data_bytes = sample_count * plan.out_sample_bytes;
  result_.clipped = transform->clipped();
  if (!behind_.empty() && !AppendBehind(result_.data_bytes)) return result_;
  if (result_.partial_frame_bytes > 0) report_.AddPartialFrame(result_.partial_frame_bytes);

  return EndWith(Outcome::Ok);
}

}  // namespace

RunResult Run(Mode mode, const Source& source, const Sink& sink, wav::WaveState& state, wav::Report& report,
              const RunControl& control) {
  return Runner(mode, source, sink, state, report, control).Go();
}

RunResult Run(Mode mode, const std::string& input_name, const std::string& output_name, wav::WaveState& state,
              wav::Report& report, const RunControl& control) {
  return Run(mode, Source::File(input_name), Sink::File(output_name), state, report, control);
}

}  // namespace convert
