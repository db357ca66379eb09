#include "convert/run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>
#include <string>

#include "wav/header_reader.h"
#include "wav/posix_file.h"

namespace convert {
namespace {

bool SameFormat(const wav::WaveState& a, const wav::WaveState& b) {
  return a.Freq == b.Freq && a.Channel == b.Channel && a.NBit == b.NBit && a.NBlock == b.NBlock;
}

void Close(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// One run: owns the buffer and closes both files on every path out.
class Runner {
 public:
  Runner(Mode mode, const std::string& input_name, const std::string& output_name, wav::WaveState& state,
         wav::Report& report, const RunControl& control)
      : mode_(mode),
        input_name_(input_name),
        output_name_(output_name),
        state_(state),
        report_(report),
        control_(control) {}

  ~Runner() {
    Close(state_.InHandle);
    Close(state_.OutHandle);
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
  RunResult& FailWrite(std::int64_t committed_data) {
    const int error = errno;
    const std::int64_t length = committed_data < 0 ? 0 : kHeaderSize + committed_data;
    if (::ftruncate(state_.OutHandle, length) == 0 && committed_data >= 0) {
      wav::WriteSizes(state_.OutHandle, result_.format, static_cast<std::uint32_t>(committed_data));
    }
    return EndWith(wav::Outcome::WriteFailed, error);
  }

  // Appends a converted block and then the sizes that count it, so that the
  // header never claims a byte that is not there.
  bool Append(const BlockOut& block, std::int64_t& sample_count, int out_sample_bytes) {
    if (block.failed) {
      EndWith(wav::Outcome::FilterFailed);
      return false;
    }
    if (block.bytes == 0) return true;
    const std::int64_t committed = sample_count * out_sample_bytes;
    if (!wav::WriteFull(state_.OutHandle, block.data, block.bytes)) {
      FailWrite(committed);
      return false;
    }
    sample_count += block.samples;
    if (!wav::WriteSizes(state_.OutHandle, result_.format,
                         static_cast<std::uint32_t>(sample_count * out_sample_bytes))) {
      FailWrite(committed);
      return false;
    }
    return true;
  }

  bool OpenOutput() {
    // Non-blocking for the open, so that a FIFO named as the output is refused
    // rather than left to block the program on its first full write. A disk
    // is never written over with a WAV file either.
    // A new file is created with O_EXCL rather than claimed empty beforehand
    // and truncated here: ext4 takes a truncated file rewritten in full as a
    // replacement and flushes all of it when it is closed.
    const int create = control_.output_open == OutputOpen::CreateNew ? O_CREAT | O_EXCL : O_CREAT | O_TRUNC;
    state_.OutHandle = ::open(output_name_.c_str(), O_RDWR | create | O_CLOEXEC | O_NONBLOCK, 0666);
    if (state_.OutHandle < 0) return false;
    struct stat st {};
    if (::fstat(state_.OutHandle, &st) != 0 || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) ||
        S_ISBLK(st.st_mode)) {
      Close(state_.OutHandle);
      errno = ESPIPE;
      return false;
    }
    const int flags = ::fcntl(state_.OutHandle, F_GETFL);
    if (flags >= 0) ::fcntl(state_.OutHandle, F_SETFL, flags & ~O_NONBLOCK);
    return true;
  }

  bool StopRequested() const {
    return control_.stop != nullptr && control_.stop->load(std::memory_order_relaxed);
  }

  void ReportReadSize(const Plan& plan) { report_.AddLine(std::string(kReadSize) + std::to_string(plan.read_size0)); }

  Mode mode_;
  const std::string& input_name_;
  const std::string& output_name_;
  wav::WaveState& state_;
  wav::Report& report_;
  const RunControl& control_;
  RunResult result_;
};

RunResult Runner::Go() {
  using wav::Outcome;
  // The reading that the output's header is prepared from: the one made when
  // the input was chosen.
  const wav::WaveState chosen = state_;
  const Plan plan = MakePlan(mode_, chosen);

  if (!plan.start_line.empty()) report_.AddLine(plan.start_line);
  report_.SetProgress(0);
  if (plan.checks_before_walk) {
    if (plan.sample_bytes == 0) return EndWith(Outcome::UnsupportedInput);
    ReportReadSize(plan);
  }
  result_.format = plan.format;

  std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[kBufferSize]);
  if (!buffer) return EndWith(Outcome::NoMemory);

  errno = 0;
  const Outcome walked = wav::ReadWaveHeader(input_name_, wav::AfterWalk::KeepOpen, state_, report_);
  if (walked != Outcome::Ok) return Ended(walked, errno);
  // A file that changed since it was chosen would get a header that declares
  // one format over samples of another.
  if (!SameFormat(chosen, state_)) return EndWith(Outcome::InputChanged);
  if (plan.sample_bytes == 0) return EndWith(Outcome::UnsupportedInput);

  // Everything from the first sample byte to the end of the file, unless the
  // header named a "data" chunk whose size fits in the file: then exactly its
  // samples, and a metadata chunk after them (LIST, id3) is left alone. A size
  // of 0 or one past the end, as streamed or unfinished recordings declare,
  // is not trusted.
  const std::int64_t position = ::lseek(state_.InHandle, 0, SEEK_CUR);
  ::posix_fadvise(state_.InHandle, 0, 0, POSIX_FADV_SEQUENTIAL);  // one pass, front to back
  const std::int64_t remaining = state_.FileSize - position;
  std::int64_t total_size = remaining;
  if (state_.DataChunkFound && state_.DataSize > 0 && state_.DataSize <= remaining) total_size = state_.DataSize;

  if (plan.OutputBytes(total_size) > wav::kMaxDataSize) return EndWith(Outcome::OutputTooLarge);
  if (wav::OutputIsInput(wav::FileIdOf(state_.InHandle), output_name_)) return EndWith(Outcome::OutputIsInput);

  if (!OpenOutput()) return EndWith(Outcome::OutputOpenFailed, errno);
  const auto header = BuildHeader(result_.format, 0);
  if (!wav::WriteFull(state_.OutHandle, header.data(), header.size())) return FailWrite(-1);
  if (!plan.checks_before_walk) ReportReadSize(plan);

  const std::unique_ptr<BlockTransform> transform = plan.MakeTransform();
  if (!transform) return EndWith(Outcome::FilterFailed);
  std::int64_t sample_count = 0;
  std::int64_t read_total = 0;
  std::uint8_t* buf = buffer.get();
  while (read_total < total_size) {
    // Between blocks the output is a whole WAV file: its header counts every
    // block written, so a stop here leaves nothing half done. What a mode
    // holds back for its end (Finish) is not written either.
    if (StopRequested()) return EndWith(Outcome::Stopped);
    const auto want = static_cast<std::size_t>(std::min<std::int64_t>(plan.read_size0, total_size - read_total));
    const ssize_t read_len = wav::ReadFull(state_.InHandle, buf, want);
    if (read_len < 0) {
      const int error = errno;
      return EndWith(Outcome::ReadFailed, error);
    }
    read_total += read_len;

    if (!Append(transform->Apply(buf, static_cast<std::size_t>(read_len)), sample_count, plan.out_sample_bytes)) {
      return result_;
    }
    result_.samples = sample_count;
    result_.data_bytes = sample_count * plan.out_sample_bytes;

    report_.SetProgress(static_cast<int>(static_cast<double>(read_total) / static_cast<double>(total_size) * 100));
    if (read_len != static_cast<ssize_t>(want)) break;  // the file ended early
  }
  for (;;) {
    const BlockOut tail = transform->Finish(buf);
    if (!Append(tail, sample_count, plan.out_sample_bytes)) return result_;
    if (tail.bytes == 0) break;
  }
  result_.samples = sample_count;
  result_.data_bytes = sample_count * plan.out_sample_bytes;
  result_.clipped = transform->clipped();

  return EndWith(Outcome::Ok);
}

}  // namespace

RunResult Run(Mode mode, const std::string& input_name, const std::string& output_name, wav::WaveState& state,
              wav::Report& report, const RunControl& control) {
  return Runner(mode, input_name, output_name, state, report, control).Go();
}

}  // namespace convert
