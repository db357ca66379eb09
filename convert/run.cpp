#include "convert/run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "convert/transform.h"
#include "wav/header_reader.h"

namespace convert {
namespace {

void PutLe16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

void PutLe32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The RIFF size is the data size plus the rest of the header after it.
constexpr std::uint32_t kRiffOverhead = kHeaderSize - 8;
// The largest data size whose RIFF size still fits in 32 bits.
constexpr std::int64_t kMaxDataSize = 0xFFFFFFFFLL - kRiffOverhead;

// Reads until n bytes are in or the file ends; a read(2) may deliver less
// than asked without being at the end. -1 on a read error.
ssize_t ReadFull(int fd, std::uint8_t* buf, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    const ssize_t got = ::read(fd, buf + done, n - done);
    if (got < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return static_cast<ssize_t>(done);
}

bool WriteFull(int fd, const std::uint8_t* buf, std::size_t n) {
  while (n > 0) {
    const ssize_t put = ::write(fd, buf, n);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      if (put == 0) errno = EIO;
      return false;
    }
    buf += put;
    n -= static_cast<std::size_t>(put);
  }
  return true;
}

// Both size fields for a data size, in one write of header bytes 4 to 45
// (the fields and what lies between them), so that a kill can never leave
// one field counting a block and the other not. The data is always written
// before the sizes that count it, so the header never claims a byte that is
// not there.
bool WriteSizes(int fd, const OutputFormat& format, std::uint32_t data_size) {
  const auto header = BuildHeader(format, data_size);
  constexpr std::size_t kFirst = 4;
  constexpr std::size_t kLength = kHeaderSize - kFirst;
  for (;;) {
    const ssize_t put = ::pwrite(fd, header.data() + kFirst, kLength, kFirst);
    if (put == static_cast<ssize_t>(kLength)) return true;
    if (put < 0 && errno == EINTR) continue;
    if (put >= 0) errno = EIO;
    return false;
  }
}

OutputFormat WideningFormat(const wav::WaveState& s, Mode mode) {
  // In 32-bit arithmetic as the header fields hold it; unsigned so that an
  // absurd rate wraps instead of overflowing.
  const auto freq = static_cast<std::uint32_t>(s.Freq);
  const auto channels = static_cast<std::uint32_t>(static_cast<std::int32_t>(s.Channel));
  OutputFormat f;
  f.nChannels = static_cast<std::uint16_t>(s.Channel);
  f.nSamplesPerSec = freq;
  f.nAvgBytesPerSec = freq * 4u * channels;
  f.nBlockAlign = static_cast<std::uint16_t>(channels * 4u);
  f.wBitsPerSample = mode == Mode::S32LE ? 32 : 24;
  return f;
}

OutputFormat HalfRateFormat(const wav::WaveState& s, int sample_bytes) {
  const auto half_freq = static_cast<std::uint32_t>(s.Freq / 2);
  const auto channels = static_cast<std::uint32_t>(static_cast<std::int32_t>(s.Channel));
  const auto width = static_cast<std::uint32_t>(sample_bytes);
  OutputFormat f;
  f.nChannels = static_cast<std::uint16_t>(s.Channel);
  f.nSamplesPerSec = half_freq;
  f.nAvgBytesPerSec = half_freq * width * channels;
  f.nBlockAlign = static_cast<std::uint16_t>(channels * width);
  f.wBitsPerSample = static_cast<std::uint16_t>(width * 8);
  return f;
}

WidenMap MapFor(Mode mode, int sample_bytes) {
  if (mode == Mode::S32LE) return sample_bytes == 3 ? WidenMap::S24_3LE_to_S32_LE : WidenMap::S16_LE_to_S32_LE;
  return sample_bytes == 3 ? WidenMap::S24_3LE_to_S24_LE : WidenMap::S16_LE_to_S24_LE;
}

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
         wav::Report& report)
      : mode_(mode), input_name_(input_name), output_name_(output_name), state_(state), report_(report) {}

  ~Runner() {
    Close(state_.InHandle);
    Close(state_.OutHandle);
  }

  RunResult Go();

 private:
  RunResult& Fail(std::string_view line, int error = 0) {
    report_.AddLine(line);
    result_.ok = false;
    result_.failure = line;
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
      WriteSizes(state_.OutHandle, result_.format, static_cast<std::uint32_t>(committed_data));
    }
    return Fail(kWriteFailed, error);
  }

  bool OutputIsInput() const {
    struct stat in {};
    struct stat out {};
    return ::fstat(state_.InHandle, &in) == 0 && ::stat(output_name_.c_str(), &out) == 0 &&
           in.st_dev == out.st_dev && in.st_ino == out.st_ino;
  }

  bool OpenOutput() {
    // Non-blocking for the open, so that a FIFO named as the output is refused
    // rather than left to block the program on its first full write. A disk
    // is never written over with a WAV file either.
    state_.OutHandle = ::open(output_name_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666);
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

  Mode mode_;
  const std::string& input_name_;
  const std::string& output_name_;
  wav::WaveState& state_;
  wav::Report& report_;
  RunResult result_;
};

RunResult Runner::Go() {
  const bool half = mode_ == Mode::HalfRate;
  // The reading that the output's header is prepared from: the one made when
  // the input was chosen.
  const wav::WaveState chosen = state_;

  int sample_bytes = 0;
  std::int32_t read_size0 = 0;
  if (half) {
    report_.AddLine(kHalfRateStart);
    report_.SetProgress(0);
    sample_bytes = wav::SampleBytes(wav::SupportedInput(chosen));
    if (sample_bytes == 0) return Fail(kUnsupportedInput);
    // The largest whole number of frames that fits in the buffer.
    const std::int32_t frame = chosen.Channel * sample_bytes;
    read_size0 = kBufferSize / frame * frame;
    report_.AddLine(std::string(kReadSize) + std::to_string(read_size0));
  } else {
    report_.SetProgress(0);
  }
  result_.format = half ? HalfRateFormat(chosen, sample_bytes) : WideningFormat(chosen, mode_);

  std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[kBufferSize]);
  if (!buffer) return Fail(kNoMemory);

  if (!wav::ReadWaveHeader(input_name_, 1, state_, report_)) {
    result_.error = errno;
    return result_;
  }
  // A file that changed since it was chosen would get a header that declares
  // one format over samples of another.
  if (!SameFormat(chosen, state_)) return Fail(kInputChanged);
  if (!half) {
    sample_bytes = wav::SampleBytes(wav::SupportedInput(state_));
    if (sample_bytes == 0) return Fail(kUnsupportedInput);
    // F whole frames, whose widened form fills the buffer as far as it can.
    const std::int32_t frames = kBufferSize / (state_.Channel * 4);
    read_size0 = frames * state_.Channel * sample_bytes;
  }
  const std::int32_t frame_size = state_.Channel * sample_bytes;
  const int out_sample_bytes = half ? sample_bytes : 4;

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

  std::int64_t planned_data = 0;
  if (total_size > 0) {
    planned_data = half ? (total_size / frame_size + 1) / 2 * frame_size : total_size / sample_bytes * 4;
  }
  if (planned_data > kMaxDataSize) return Fail(kOutputTooLarge);
  if (OutputIsInput()) return Fail(kOutputIsInput);

  if (!OpenOutput()) return Fail(kOutputOpenFailed, errno);
  const auto header = BuildHeader(result_.format, 0);
  if (!WriteFull(state_.OutHandle, header.data(), header.size())) return FailWrite(-1);
  if (!half) report_.AddLine(std::string(kReadSize) + std::to_string(read_size0));

  const WidenMap map = MapFor(mode_, sample_bytes);
  bool keep_next = true;  // frame 0 of the stream is kept
  std::int64_t sample_count = 0;
  std::int64_t read_total = 0;
  std::uint8_t* buf = buffer.get();
  while (read_total < total_size) {
    const auto want = static_cast<std::size_t>(std::min<std::int64_t>(read_size0, total_size - read_total));
    const ssize_t read_len = ReadFull(state_.InHandle, buf, want);
    if (read_len < 0) {
      result_.error = errno;
      return Fail(kReadFailed, result_.error);
    }
    read_total += read_len;

    const auto len = static_cast<std::size_t>(read_len);
    std::size_t out_len = 0;
    std::int64_t count = 0;
    if (half) {
      const std::size_t kept = DropFrames(buf, len / frame_size, frame_size, keep_next);
      out_len = kept * frame_size;
      count = static_cast<std::int64_t>(kept) * state_.Channel;
    } else {
      const std::size_t n = len / sample_bytes;
      Widen(map, buf, n);
      out_len = 4 * n;
      count = static_cast<std::int64_t>(n);
    }
    if (out_len > 0) {
      const std::int64_t committed = sample_count * out_sample_bytes;
      if (!WriteFull(state_.OutHandle, buf, out_len)) return FailWrite(committed);
      sample_count += count;
      if (!WriteSizes(state_.OutHandle, result_.format, static_cast<std::uint32_t>(sample_count * out_sample_bytes))) {
        return FailWrite(committed);
      }
    }
    result_.samples = sample_count;
    result_.data_bytes = sample_count * out_sample_bytes;

    report_.SetProgress(static_cast<int>(static_cast<double>(read_total) / static_cast<double>(total_size) * 100));
    if (read_len != static_cast<ssize_t>(want)) break;  // the file ended early
  }

  report_.AddLine(kFinished);
  result_.ok = true;
  return result_;
}

}  // namespace

std::array<std::uint8_t, kHeaderSize> BuildHeader(const OutputFormat& format, std::uint32_t data_size) {
  std::array<std::uint8_t, kHeaderSize> h{};
  std::uint8_t* p = h.data();
  std::memcpy(p + 0, "RIFF", 4);
  PutLe32(p + 4, data_size + kRiffOverhead);
  std::memcpy(p + 8, "WAVE", 4);
  std::memcpy(p + 12, "fmt ", 4);
  PutLe32(p + 16, 18);
  PutLe16(p + 20, 1);  // PCM
  PutLe16(p + 22, format.nChannels);
  PutLe32(p + 24, format.nSamplesPerSec);
  PutLe32(p + 28, format.nAvgBytesPerSec);
  PutLe16(p + 32, format.nBlockAlign);
  PutLe16(p + 34, format.wBitsPerSample);
  PutLe16(p + 36, 0);  // cbSize
  std::memcpy(p + 38, "data", 4);
  PutLe32(p + 42, data_size);
  return h;
}

RunResult Run(Mode mode, const std::string& input_name, const std::string& output_name, wav::WaveState& state,
              wav::Report& report) {
  return Runner(mode, input_name, output_name, state, report).Go();
}

}  // namespace convert
