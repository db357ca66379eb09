#include "convert/run.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <climits>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "convert/ends.h"
#include "convert/layout.h"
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
      wav::WriteShapedSizes(output_->fd(), result_.format, shape_, committed_data, header_at, between_bytes_);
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
        !wav::WriteShapedSizes(output_->fd(), result_.format, shape_, sample_count * out_sample_bytes,
                               output_->header_at(), between_bytes_)) {
      FailWrite(committed);
      return false;
    }
    return true;
  }

  std::int64_t HeaderBytes() const { return shape_.Size() + between_bytes_; }
  // The most sample bytes whose header, chunks and all, still counts in 32
  // bits; an RF64 header's sizes have no such bound.
  std::int64_t MaxDataSize() const {
    if (shape_.rf64) return INT64_MAX / 2;
    return wav::kMaxDataSize - (shape_.ChunksAt() - wav::kChunksAt) - between_bytes_ - behind_bytes_ - 1;
  }

  // The header's shape: the channels' speakers where the run keeps them and
  // the input names them, and RF64 where the front end asks for it always,
  // or (auto) where a file's samples will pass what 32-bit sizes count.
  void ChooseShape(const Plan& plan, std::int64_t total_size) {
    if (control_.keep_layout) {
      static const std::vector<int> kAsTheyAre;
      const std::uint32_t mask =
          KeptChannelMask(state_.ChannelMask, state_.Channel, control_.shape ? control_.shape->map : kAsTheyAre);
      // Only the output's own count of channels can be named.
      if (mask != 0 && std::popcount(mask) == plan.format.nChannels) {
        shape_.channel_mask = mask;
        // The valid bits repeat the header's bits per sample, so that every
        // reader takes the samples as it takes them under the plain "fmt ".
        // (24 valid bits in the 32-bit word of --s32 would describe the word
        // as well, but ffmpeg 5 then decodes it as packed 24-bit float and
        // sox 14.4 refuses it.)
        shape_.valid_bits = plan.format.wBitsPerSample;
      }
    }
    switch (control_.rf64) {
      case Rf64::Never:
        break;
      case Rf64::Auto:
        // A file's samples, or the size a stream's header declares (its
        // samples end there): where they pass 4 GiB in a file, RF64 from
        // the start, rather than a stop at 4 GiB.
        shape_.rf64 = output_->sized() && total_size != kToTheEnd && plan.OutputBytes(total_size) > MaxDataSize();
        break;
      case Rf64::Always:
        shape_.rf64 = true;
        break;
    }
    result_.shape = shape_;
  }

  // The input's metadata chunks, laid out for the output: those before the
  // samples go between "fmt " and "data", those after behind the samples. A
  // stream keeps only what its walk passed; a pipe takes nothing behind the
  // samples, since its reader plays to the end. Only their places and sizes
  // are taken here: the bodies are copied when the chunks are written.
  void TakeMetadata(const Plan& plan, std::int64_t total_size) {
    KeptMetadata chunks = input_->Metadata(state_, total_size, control_.stream_chunks);
    scale_.from_rate = static_cast<std::uint32_t>(state_.Freq);
    scale_.to_rate = plan.format.nSamplesPerSec;
    // Half the frames are kept whatever the header's rate says: a rate of 0
    // (or 1, halved to 0) cannot scale a position, two frames to one can.
    const std::uint32_t out_rate = scale_.to_rate;
    if (HalvesTheRate(plan.mode) && (scale_.from_rate == 0 || scale_.to_rate == 0)) {
      scale_.from_rate = 2;
      scale_.to_rate = 1;
      scale_.keep_period = true;
    }
    // Where the frames are known, a position on the input's last frame
    // stays on the output's.
    const std::int64_t in_frame = static_cast<std::int64_t>(state_.Channel) * plan.sample_bytes;
    if (input_->HoldsTotal() && in_frame > 0 && plan.format.nBlockAlign > 0) {
      scale_.in_frames = total_size / in_frame;
      scale_.out_frames = plan.OutputBytes(total_size) / plan.format.nBlockAlign;
    }
    auto note = [&](std::vector<wav::KeptChunk>& list, bool behind) {
      std::int64_t bytes = 0;
      for (wav::KeptChunk& c : list) {
        c.scaled = scale_.from_rate != scale_.to_rate && wav::HoldsPositions(c, state_.InHandle);
        bytes += c.Bytes();
        result_.chunk_notes.push_back({.kind = ChunkNote::Kind::Kept,
                                       .id = c.Id(),
                                       .bytes = c.size,
                                       .behind = behind,
                                       .scaled = c.scaled,
                                       .scaled_to = out_rate});
      }
      return bytes;
    };
    between_bytes_ = note(chunks.before, false);
    between_ = std::move(chunks.before);
    for (ChunkNote& left_out : chunks.left_out) result_.chunk_notes.push_back(std::move(left_out));
    if (!output_->sized()) {
      if (!chunks.after.empty()) {
        result_.chunk_notes.push_back(
            {.kind = ChunkNote::Kind::AfterStream, .count = static_cast<std::uint64_t>(chunks.after.size())});
      }
      return;
    }
    behind_bytes_ = note(chunks.after, true);
    behind_ = std::move(chunks.after);
  }

  // Writes the kept chunks, each once, through the run's writer, a piece of
  // the buffer at a time. False, with the run ended, where a read of the
  // input or a write failed; committed_data as for FailWrite.
  bool WriteChunks(const std::vector<wav::KeptChunk>& chunks, std::uint8_t* buf, std::int64_t committed_data) {
    // Every piece as it goes out is also handed to on_chunks (--verify's
    // hash of what was meant): before the samples where no data is committed.
    const bool behind = committed_data >= 0;
    const auto put = [this, behind](const std::uint8_t* p, std::size_t n) {
      if (!writer_->Write(p, n, n)) return false;
      if (control_.on_chunks) control_.on_chunks(p, n, behind);
      return true;
    };
    for (const wav::KeptChunk& c : chunks) {
      switch (wav::WriteKeptChunk(c, state_.InHandle, scale_, buf, static_cast<std::size_t>(kBufferSize), put)) {
        case wav::ChunkCopy::Done:
          break;
        case wav::ChunkCopy::ReadFailed: {
          const int error = errno;
          // What was written of it is no valid file: cut back as a failed
          // write is, and say what failed.
          if (output_->sized() &&
              wav::Truncate(output_->fd(),
                            output_->header_at() + (committed_data < 0 ? 0 : HeaderBytes() + committed_data))) {
            if (committed_data >= 0) {
              wav::WriteShapedSizes(output_->fd(), result_.format, shape_, committed_data, output_->header_at(),
                                    between_bytes_);
            }
          }
          EndWith(wav::Outcome::ReadFailed, error);
          return false;
        }
        case wav::ChunkCopy::WriteFailed:
          WriteEnded(committed_data);
          return false;
      }
    }
    return true;
  }

  // The header, with the chunks kept before the samples between "fmt " and
  // "data", each written once.
  bool WriteHeader(std::uint8_t* buf) {
    const auto header = wav::BuildShapedHeader(result_.format, shape_, 0, between_bytes_, 0, output_->sized());
    const auto head = static_cast<std::size_t>(shape_.ChunksAt());
    if (!writer_->Write(header.data(), head, head)) {
      WriteEnded(-1);
      return false;
    }
    if (!WriteChunks(between_, buf, -1)) return false;
    if (!writer_->Write(header.data() + head, 8, 8)) {
      WriteEnded(-1);
      return false;
    }
    return true;
  }

  // The chunks behind the samples, after a pad byte where the data's size is
  // odd, and then the RIFF size that counts them.
  bool AppendBehind(std::int64_t data_bytes, std::uint8_t* buf) {
    const std::uint8_t pad = 0;
    const bool padded = data_bytes % 2 != 0;
    if (padded && !writer_->Write(&pad, 1, 1)) {
      FailWrite(data_bytes);
      return false;
    }
    if (padded && control_.on_chunks) control_.on_chunks(&pad, 1, true);
    if (!WriteChunks(behind_, buf, data_bytes)) return false;
    const std::int64_t extra = (padded ? 1 : 0) + behind_bytes_;
    if (!wav::WriteShapedSizes(output_->fd(), result_.format, shape_, data_bytes, output_->header_at(), between_bytes_,
                               extra)) {
      FailWrite(data_bytes);
      return false;
    }
    result_.tail_bytes = extra;
    return true;
  }

  // The header's bytes as they stand once the run is over: the sizes of
  // the last WriteShapedSizes, the chunks between left out.
  void NoteHeader() {
    result_.header =
        wav::BuildShapedHeader(result_.format, shape_, result_.data_bytes, between_bytes_, result_.tail_bytes, true);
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
  std::vector<wav::KeptChunk> between_;           // metadata chunks between "fmt " and "data"
  std::vector<wav::KeptChunk> behind_;            // metadata chunks after the samples
  std::int64_t between_bytes_ = 0;                // what they take in the output
  std::int64_t behind_bytes_ = 0;
  wav::PositionScale scale_;  // how their positions follow the rate
  wav::HeaderShape shape_;    // what the header holds beyond the plain 46 bytes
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
  result_.empty_data = input_->empty_data();
  if (const wav::Status looked = output_->Look(); !looked.ok()) return EndWith(looked);
  // A file's samples are all there: one that would pass the limit is refused
  // before anything is written. A stream may end long before the size it
  // declares, so it is stopped only when its samples really pass it.
  if (control_.keep_metadata) {
    TakeMetadata(plan, total_size);
    result_.chunks_before = between_;
    result_.chunks_after = behind_;
    result_.chunk_scale = scale_;
  }
  ChooseShape(plan, total_size);
  if (output_->sized() && input_->HoldsTotal() && plan.OutputBytes(total_size) > MaxDataSize()) {
    return EndWith(Outcome::OutputTooLarge);
  }
  if (output_->IsInput(input_->Id())) return EndWith(Outcome::OutputIsInput);
  if (control_.dry_run) return Ended({});

  if (const wav::Status opened = output_->Open(control_.output_open); !opened.ok()) return EndWith(opened);
  writer_ = output_->Writer(control_.wake_fd);
  out_frame_ = std::max<std::size_t>(1, result_.format.nBlockAlign);
  result_.output_data_at = HeaderBytes();
  result_.output_at = output_->header_at();
  result_.output_sized = output_->sized();
  if (!WriteHeader(buffer.get())) return result_;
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
  result_.clipped_before_filter = transform->clipped_before_filter();
  if (!behind_.empty() && !AppendBehind(result_.data_bytes, buf)) return result_;
  if (result_.partial_frame_bytes > 0) report_.AddPartialFrame(result_.partial_frame_bytes);
  NoteHeader();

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
