#include "convert/run.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "convert/ends.h"
#include "wav/metadata.h"
#include "wav/sys.h"

namespace convert {
namespace {

bool SameFormat(const wav::WaveState& a, const wav::WaveState& b) {
  return a.Freq == b.Freq && a.Channel == b.Channel && a.NBit == b.NBit && a.NBlock == b.NBlock;
}

// One run: owns the buffer, and through its ends the files it opened,
// which close on every path out.
class Runner {
 public:
  Runner(Mode mode, const Source& source, const Sink& sink, wav::WaveState& state, wav::Report& report,
         const RunControl& control)
      : mode_(mode),
        state_(state),
        report_(report),
        control_(control),
        input_(InputEnd::Of(source, state)),
        output_(OutputEnd::Of(sink, state)) {}

  RunResult Go();

 private:
  RunResult& EndWith(wav::Outcome outcome, int error = 0) { return EndWith({outcome, error}); }
  RunResult& EndWith(const wav::Status& status) {
    report_.AddOutcome(status.outcome);
    return Ended(status);
  }

  // Ends the run without a line of its own: the walk has reported why.
  RunResult& Ended(const wav::Status& status) {
    result_.outcome = status.outcome;
    result_.ok = status.ok();
    result_.error = status.error;
    return result_;
  }

  // After a failed write: cut the output back to the blocks already counted,
  // so that the header describes exactly what the file holds. A negative
  // count means the header itself did not go in, and nothing is kept.
  // An output whose header cannot be rewritten (a pipe) is left as it is.
  RunResult& FailWrite(std::int64_t committed_data) {
    const int error = errno;
    const std::int64_t header_at = output_->header_at();
    const std::int64_t length = header_at + (committed_data < 0 ? 0 : HeaderBytes() + committed_data);
    if (output_->sized() && wav::Truncate(output_->fd(), length) && committed_data >= 0) {
      wav::WriteSizesWith(output_->fd(), result_.format, static_cast<std::uint32_t>(committed_data), header_at,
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
    if (output_->sized() && committed + static_cast<std::int64_t>(block.bytes) > MaxDataSize()) {
      EndWith(wav::Outcome::OutputTooLarge);
      return false;
    }
    if (!writer_->Write(block.data, block.bytes, out_frame_)) {
      WriteEnded(committed);
      return false;
    }
    if (control_.on_data) control_.on_data(block.data, block.bytes);
    sample_count += block.samples;
    if (output_->sized() &&
        !wav::WriteSizesWith(output_->fd(), result_.format, static_cast<std::uint32_t>(sample_count * out_sample_bytes),
                             output_->header_at(), between_)) {
      FailWrite(committed);
      return false;
    }
    return true;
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
    wav::FileChunks chunks = input_->Metadata(state_, total_size, control_.stream_chunks);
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
    if (!output_->sized()) {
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
        !wav::WriteSizesWith(output_->fd(), result_.format, static_cast<std::uint32_t>(data_bytes),
                             output_->header_at(), between_, static_cast<std::uint32_t>(tail.size()))) {
      FailWrite(data_bytes);
      return false;
    }
    return true;
  }

  bool StopRequested() const { return control_.stop != nullptr && control_.stop->load(std::memory_order_relaxed); }

  void ReportReadSize(const Plan& plan) { report_.AddLine(std::string(kReadSize) + std::to_string(plan.read_size0)); }

  Mode mode_;
  wav::WaveState& state_;
  wav::Report& report_;
  const RunControl& control_;
  const std::unique_ptr<InputEnd> input_;
  const std::unique_ptr<OutputEnd> output_;
  RunResult result_;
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

  if (!plan.start_line.empty()) report_.AddLine(plan.start_line);
  if (input_->LengthUnknown(state_)) {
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

  // A file is read again from its start; a stream was walked once, when it
  // was chosen, and goes on from there.
  if (const wav::Status walked = input_->Walk(state_, report_); !walked.ok()) return Ended(walked);
  // A file that changed since it was chosen would get a header that
  // declares one format over samples of another.
  if (!SameFormat(chosen, state_)) return EndWith(Outcome::InputChanged);
  if (plan.sample_bytes == 0) return EndWith(Outcome::UnsupportedInput);

  const std::int64_t total_size = input_->Total(state_);
  result_.input_at = input_->samples_at();
  if (const wav::Status looked = output_->Look(); !looked.ok()) return EndWith(looked);
  // A file's samples are all there: one that would pass the limit is refused
  // before anything is written. A stream may end long before the size it
  // declares, so it is stopped only when its samples really pass it.
  if (control_.keep_metadata) TakeMetadata(plan, total_size);
  if (output_->sized() && input_->HoldsTotal() && plan.OutputBytes(total_size) > MaxDataSize()) {
    return EndWith(Outcome::OutputTooLarge);
  }
  if (output_->IsInput(input_->Id())) return EndWith(Outcome::OutputIsInput);

  if (const wav::Status opened = output_->Open(control_.output_open); !opened.ok()) return EndWith(opened);
  writer_ = output_->Writer(control_.wake_fd);
  out_frame_ = std::max<std::size_t>(1, result_.format.nBlockAlign);
  result_.output_data_at = HeaderBytes();
  const auto header = output_->sized() ? wav::BuildHeaderWith(result_.format, 0, between_)
                                       : wav::BuildUnsizedHeaderWith(result_.format, between_);
  if (!writer_->Write(header.data(), header.size(), header.size())) return WriteEnded(-1);
  if (!plan.checks_before_walk) ReportReadSize(plan);

  input_->ReadyForBlocks();
  output_->ReadyForBlocks();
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
    const InputEnd::Got got = input_->Read(buf + carry, static_cast<std::size_t>(want));
    if (got.bytes < 0) {
      if (got.error == ECANCELED) return EndWith(Outcome::Stopped);
      return EndWith(Outcome::ReadFailed, got.error);
    }
    const std::int64_t read_len = got.bytes;
    read_total += read_len;
    result_.input_bytes = read_total;
    ended = got.ended;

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

    if (read_total % block_size == 0) report_progress();
    if (control_.between_blocks) control_.between_blocks();
  }
  if (read_total != progress_at) report_progress();
  // A stream that ended before the size its header declared ran to its end,
  // as a file's samples do when their declared size is past the file's end.
  const bool to_the_end = input_->runs_to_end() || (bounded && read_total < total_size);
  // A chunk of an odd size is followed by a pad byte. Where the samples were
  // taken to the end of the input (sox streams an odd-sized data chunk so,
  // its sizes unknown, and then that byte), one byte after an odd count of
  // sample bytes is that pad: no part of a frame, and nothing to tell.
  const bool pad_byte = to_the_end && carry == 1 && (read_total - 1) % 2 == 1;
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
