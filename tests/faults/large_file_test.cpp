// Inputs over 2 GiB, as sparse files with marked frames at the start, across
// the 2 GiB line and at the very end: they convert correctly to the end. And
// streams whose output passes the 4 GiB a WAV header can count, and a file
// whose output does, written as RF64.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "convert/run.h"
#include "tests/support/files.h"
#include "tests/support/recording_report.h"
#include "tests/support/wav_bytes.h"
#include "wav/header_reader.h"
#include "wav/input_choice.h"

namespace {

using testing_support::Bytes;
using testing_support::Le32At;

constexpr std::int64_t kFrames = 400000000;  // stereo 24-bit: 2.4 GB of samples
constexpr int kFrame = 6;

// A frame whose six bytes all hold its number's low byte plus one, so that no
// marked frame is zero.
void MarkFrame(int fd, std::int64_t frame) {
  const auto v = static_cast<std::uint8_t>(frame % 251 + 1);
  const std::uint8_t b[kFrame] = {v, v, v, v, v, v};
  ASSERT_EQ(::pwrite(fd, b, kFrame, 44 + frame * kFrame), kFrame);
}

std::vector<std::int64_t> Marks() {
  const std::int64_t two_gib_frame = (2147483648LL - 44) / kFrame;
  return {0, 1, 2, 3, two_gib_frame - 2, two_gib_frame - 1, two_gib_frame, two_gib_frame + 1, kFrames - 2, kFrames - 1};
}

class LargeInput : public ::testing::Test {
 protected:
  void SetUp() override {
    in_ = dir_.File("in.wav");
    out_ = dir_.File("out.wav");
    // The data chunk declares 0 bytes, as a stream does: the run goes to the
    // end of the file.
    testing_support::WriteFile(in_, testing_support::CanonicalWav(2, 96000, 24, {}));
    const int fd = ::open(in_.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 44 + kFrames * kFrame), 0);
    for (std::int64_t f : Marks()) MarkFrame(fd, f);
    ::close(fd);
  }

  convert::RunResult Convert(convert::Mode mode) {
    wav::WaveState state;
    testing_support::RecordingReport report;
    wav::ChooseInput(in_, state, report);
    return convert::Run(mode, in_, out_, state, report);
  }

  Bytes ReadAt(std::int64_t offset, std::size_t n) {
    Bytes b(n);
    const int fd = ::open(out_.c_str(), O_RDONLY);
    EXPECT_EQ(::pread(fd, b.data(), n, offset), static_cast<ssize_t>(n));
    ::close(fd);
    return b;
  }

  testing_support::TempDir dir_;
  std::string in_, out_;
};

TEST_F(LargeInput, WidensToTheEnd) {
  const convert::RunResult r = Convert(convert::Mode::S24LE);
  ASSERT_TRUE(r.ok);
  const std::int64_t data = kFrames * 8;
  EXPECT_EQ(wav::MeasureFileSize(out_), 46 + data);
  const Bytes head = ReadAt(0, 46);
  EXPECT_EQ(Le32At(head, 42), static_cast<std::uint32_t>(data));
  EXPECT_EQ(Le32At(head, 4), static_cast<std::uint32_t>(data + 38));
  for (std::int64_t f : Marks()) {
    const auto v = static_cast<std::uint8_t>(f % 251 + 1);
    const std::uint8_t sign = v & 0x80 ? 0xFF : 0x00;
    EXPECT_EQ(ReadAt(46 + f * 8, 8), (Bytes{v, v, v, sign, v, v, v, sign})) << "frame " << f;
  }
}

TEST_F(LargeInput, HalvesToTheEnd) {
  const convert::RunResult r = Convert(convert::Mode::HalfRate);
  ASSERT_TRUE(r.ok);
  const std::int64_t data = kFrames / 2 * kFrame;
  EXPECT_EQ(wav::MeasureFileSize(out_), 46 + data);
  EXPECT_EQ(Le32At(ReadAt(0, 46), 42), static_cast<std::uint32_t>(data));
  for (std::int64_t f : Marks()) {
    if (f % 2 != 0) continue;
    const auto v = static_cast<std::uint8_t>(f % 251 + 1);
    EXPECT_EQ(ReadAt(46 + f / 2 * kFrame, kFrame), Bytes(kFrame, v)) << "frame " << f;
  }
}

}  // namespace

namespace {

using testing_support::Bytes;
using testing_support::Le32At;

// A mono S16_LE stream of 2 GiB + 1 MiB of samples whose S24_LE form passes
// the 4 GiB a WAV header can count: a header with unknown sizes, then a 1 MiB
// pattern over and over, written by a thread as a producer would.
class LongStream {
 public:
  static constexpr std::int64_t kPiece = 1 << 20;
  static constexpr std::int64_t kSamples = (2048 + 1) * kPiece;

  LongStream() : pattern_(testing_support::Noise(kPiece, 7)) {
    ::signal(SIGPIPE, SIG_IGN);
    int fds[2];
    if (::pipe(fds) != 0) std::abort();
    read_ = fds[0];
    writer_ = std::thread([this, fd = fds[1]] {
      const Bytes header = testing_support::CanonicalWav(1, 48000, 16, {});
      bool ok = ::write(fd, header.data(), header.size()) == static_cast<ssize_t>(header.size());
      for (std::int64_t i = 0; ok && i < kSamples / kPiece; ++i) {
        for (std::int64_t at = 0; ok && at < kPiece;) {
          const ssize_t put = ::write(fd, pattern_.data() + at, static_cast<std::size_t>(kPiece - at));
          ok = put > 0;
          at += put;
        }
      }
      ::close(fd);
    });
  }
  ~LongStream() {
    ::close(read_);
    writer_.join();
  }
  int fd() const { return read_; }
  // The S24_LE form of the pattern's last sample: moved up by 8 bits.
  Bytes LastWidened() const {
    const std::uint8_t lo = pattern_[kPiece - 2], hi = pattern_[kPiece - 1];
    return {0, lo, hi, static_cast<std::uint8_t>(hi & 0x80 ? 0xFF : 0)};
  }

 private:
  Bytes pattern_;
  int read_ = -1;
  std::thread writer_;
};

convert::RunResult ConvertStream(LongStream& stream, const convert::Sink& sink) {
  wav::StreamReader in(stream.fd());
  wav::WaveState state;
  testing_support::RecordingReport report;
  EXPECT_EQ(wav::ChooseStream(in, state, report).outcome, wav::Outcome::Ok);
  return convert::Run(convert::Mode::S24LE, convert::Source::Stream(in), sink, state, report);
}

TEST(LargeStream, IntoAPipeHasNoLimit) {
  LongStream stream;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::int64_t got = 0;
  Bytes head, tail;
  std::thread reader([&] {
    std::vector<std::uint8_t> buf(1 << 20);
    for (;;) {
      const ssize_t n = ::read(fds[0], buf.data(), buf.size());
      if (n <= 0) break;
      if (head.size() < 46) head.insert(head.end(), buf.begin(), buf.begin() + std::min<ssize_t>(n, 46));
      tail.insert(tail.end(), buf.begin() + std::max<ssize_t>(0, n - 4), buf.begin() + n);
      if (tail.size() > 4) tail.erase(tail.begin(), tail.end() - 4);
      got += n;
    }
  });
  const convert::RunResult r = ConvertStream(stream, convert::Sink::Descriptor(fds[1]));
  ::close(fds[1]);
  reader.join();
  ::close(fds[0]);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.data_bytes, 2 * LongStream::kSamples);
  EXPECT_EQ(got, 46 + 2 * LongStream::kSamples);
  ASSERT_GE(head.size(), 46u);
  EXPECT_EQ(Le32At(head, 4), 0xFFFFFFFFu);
  EXPECT_EQ(Le32At(head, 42), 0xFFFFFFFFu);
  EXPECT_EQ(tail, stream.LastWidened());
}

TEST(LargeStream, IntoAFileStopsBeforeTheBlockThatWouldPassTheLimit) {
  LongStream stream;
  testing_support::TempDir dir;
  const std::string out = dir.File("out.wav");
  const int fd = ::open(out.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  const convert::RunResult r = ConvertStream(stream, convert::Sink::Descriptor(fd));
  ::close(fd);
  EXPECT_EQ(r.outcome, wav::Outcome::OutputTooLarge);
  // Blocks of 262144 output bytes: the last whole one within 0xFFFFFFFF - 38.
  const std::int64_t kept = (0xFFFFFFFFLL - 38) / 262144 * 262144;
  EXPECT_EQ(r.data_bytes, kept);
  EXPECT_EQ(wav::MeasureFileSize(out), 46 + kept);
  const int rd = ::open(out.c_str(), O_RDONLY);
  Bytes head(46);
  ASSERT_EQ(::pread(rd, head.data(), 46, 0), 46);
  ::close(rd);
  EXPECT_EQ(Le32At(head, 42), static_cast<std::uint32_t>(kept));
  EXPECT_EQ(Le32At(head, 4), static_cast<std::uint32_t>(kept + 38));
}

}  // namespace

namespace {

using testing_support::Bytes;
using testing_support::Le32At;

std::uint64_t Le64At(const Bytes& b, std::size_t at) {
  return Le32At(b, at) | (static_cast<std::uint64_t>(Le32At(b, at + 4)) << 32);
}

// A sparse stereo 24-bit input of 3.3 GB whose S32_LE form (4.4 GB) passes
// the 4 GiB of a RIFF header: with RF64 on auto it is written as RF64, and
// ffprobe, ffmpeg and the program's own walk read it back to its last frame.
TEST(LargeRf64, AnOutputPastFourGibIsWrittenAsRf64AndReadsBackToItsLastFrame) {
  constexpr std::int64_t kRf64Frames = 550'000'000;
  testing_support::TempDir dir;
  const std::string in = dir.File("in.wav");
  const std::string out = dir.File("out.wav");
  testing_support::WriteFile(in, testing_support::CanonicalWav(2, 96000, 24, {}));
  {
    const int fd = ::open(in.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 44 + kRf64Frames * kFrame), 0);
    ::close(fd);
  }
  // The frames at the start, where the output passes 4 GiB, and at the end.
  const std::int64_t past_4gib = (0x100000000LL - 82) / 8;
  const std::vector<std::int64_t> marks = {0, past_4gib - 1, past_4gib, kRf64Frames - 2, kRf64Frames - 1};
  {
    const int fd = ::open(in.c_str(), O_WRONLY);
    for (const std::int64_t f : marks) {
      const auto v = static_cast<std::uint8_t>(f % 251 + 1);
      const std::uint8_t b[kFrame] = {v, v, v, v, v, v};
      ASSERT_EQ(::pwrite(fd, b, kFrame, 44 + f * kFrame), kFrame);
    }
    ::close(fd);
  }
  wav::WaveState state;
  testing_support::RecordingReport report;
  wav::ChooseInput(in, state, report);
  convert::RunControl control;
  control.rf64 = convert::Rf64::Auto;
  const convert::RunResult r = convert::Run(convert::Mode::S32LE, in, out, state, report, control);
  ASSERT_TRUE(r.ok);
  EXPECT_TRUE(r.shape.rf64);
  const std::int64_t data = kRf64Frames * 8;
  ASSERT_EQ(wav::MeasureFileSize(out), 82 + data);
  const int fd = ::open(out.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  Bytes head(82);
  ASSERT_EQ(::pread(fd, head.data(), head.size(), 0), 82);
  EXPECT_EQ(std::string(head.begin(), head.begin() + 4), "RF64");
  EXPECT_EQ(std::string(head.begin() + 12, head.begin() + 16), "ds64");
  EXPECT_EQ(Le64At(head, 20), static_cast<std::uint64_t>(74 + data));
  EXPECT_EQ(Le64At(head, 28), static_cast<std::uint64_t>(data));
  EXPECT_EQ(Le64At(head, 36), static_cast<std::uint64_t>(kRf64Frames));
  EXPECT_EQ(Le32At(head, 78), 0xFFFFFFFFu);
  EXPECT_EQ(Bytes(head.begin(), head.end()), Bytes(r.header.begin(), r.header.end()));
  for (const std::int64_t f : marks) {
    const auto v = static_cast<std::uint8_t>(f % 251 + 1);
    Bytes frame(8);
    ASSERT_EQ(::pread(fd, frame.data(), 8, 82 + f * 8), 8);
    EXPECT_EQ(frame, (Bytes{0, v, v, v, 0, v, v, v})) << "frame " << f;
  }
  ::close(fd);

  // The program's own walk takes the samples by the ds64's size.
  wav::WaveState back;
  testing_support::RecordingReport back_report;
  ASSERT_EQ(wav::ReadWaveHeader(out, wav::AfterWalk::Close, back, back_report), wav::Outcome::Ok);
  EXPECT_EQ(back.LongDataSize, data);
  EXPECT_TRUE(back.DataChunkFound);
  EXPECT_EQ(back.Channel, 2);
  EXPECT_EQ(back.NBit, 32);

  // ffprobe counts every frame; ffmpeg decodes up to the last two, marked.
  const auto shell = [](const std::string& line) {
    std::string got;
    FILE* p = ::popen(line.c_str(), "r");
    if (p == nullptr) return got;
    char b[256];
    for (std::size_t n; (n = std::fread(b, 1, sizeof b, p)) > 0;) got.append(b, n);
    ::pclose(p);
    return got;
  };
  EXPECT_EQ(shell("ffprobe -v error -show_entries stream=duration_ts -of default=nw=1:nk=1 '" + out + "'"),
            std::to_string(kRf64Frames) + "\n");
  const std::string tail = shell("ffmpeg -v error -ss 5729 -i '" + out + "' -f s32le - | tail -c 16 | od -An -tx1");
  const auto hex = [](std::int64_t f) {
    char b[8];
    std::snprintf(b, sizeof b, "%02x", static_cast<unsigned>(f % 251 + 1));
    const std::string v = b;
    return " 00 " + v + " " + v + " " + v + " 00 " + v + " " + v + " " + v;
  };
  EXPECT_EQ(tail, hex(kRf64Frames - 2) + hex(kRf64Frames - 1) + "\n");
}

// A sparse RF64 input of 4.4 GB of 16-bit stereo samples, with a LIST chunk
// before them and an id3 chunk 4.4 GB on, behind them: --keep-metadata keeps
// both (they were left out, without a word, for any input whose samples
// passed 4 GiB). The half rate keeps its output at 2.2 GB.
TEST(LargeRf64, AnInputPastFourGibKeepsItsChunks) {
  constexpr std::int64_t kData = 4'400'000'000;
  testing_support::TempDir dir;
  const std::string in = dir.File("in.wav");
  const std::string out = dir.File("out.wav");
  const Bytes list = testing_support::ListChunk();
  const Bytes id3 = testing_support::ByteWriter().Tag("id3 ").U32(5).Tag("ID3x").Fill(1, 0x33).Fill(1).bytes();
  testing_support::ByteWriter w;
  const std::int64_t samples_at = 12 + 36 + 24 + static_cast<std::int64_t>(list.size()) + 8;
  const auto riff = static_cast<std::uint64_t>(samples_at - 8 + kData + static_cast<std::int64_t>(id3.size()));
  w.Tag("RF64").U32(0xFFFFFFFF).Tag("WAVE").Tag("ds64").U32(28);
  w.U32(static_cast<std::uint32_t>(riff)).U32(static_cast<std::uint32_t>(riff >> 32));
  w.U32(static_cast<std::uint32_t>(kData)).U32(static_cast<std::uint32_t>(kData >> 32));
  w.U32(static_cast<std::uint32_t>(kData / 4)).U32(0).U32(0);
  w.Tag("fmt ").U32(16).FormatRecord(1, 2, 48000, 4, 16).Raw(list).Tag("data").U32(0xFFFFFFFF);
  ASSERT_EQ(static_cast<std::int64_t>(w.size()), samples_at);
  testing_support::WriteFile(in, w.bytes());
  {
    const int fd = ::open(in.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, id3.data(), id3.size(), samples_at + kData), static_cast<ssize_t>(id3.size()));
    ::close(fd);
  }
  wav::WaveState state;
  testing_support::RecordingReport report;
  wav::ChooseInput(in, state, report);
  convert::RunControl control;
  control.keep_metadata = true;
  const convert::RunResult r = convert::Run(convert::Mode::HalfRate, in, out, state, report, control);
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(r.chunks_before.size(), 1u);
  EXPECT_EQ(r.chunks_before[0].Id(), "LIST");
  ASSERT_EQ(r.chunks_after.size(), 1u);
  EXPECT_EQ(r.chunks_after[0].Id(), "id3 ");
  // The output: its header with the LIST chunk, 2.2 GB of samples, the id3 chunk.
  const std::int64_t data = kData / 2;
  const std::int64_t header = 46 + static_cast<std::int64_t>(list.size());
  ASSERT_EQ(wav::MeasureFileSize(out), header + data + static_cast<std::int64_t>(id3.size()));
  const int fd = ::open(out.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  Bytes head(static_cast<std::size_t>(header));
  ASSERT_EQ(::pread(fd, head.data(), head.size(), 0), header);
  EXPECT_EQ(Bytes(head.begin() + 38, head.begin() + 38 + static_cast<std::ptrdiff_t>(list.size())), list);
  Bytes tail(id3.size());
  ASSERT_EQ(::pread(fd, tail.data(), tail.size(), header + data), static_cast<ssize_t>(id3.size()));
  EXPECT_EQ(tail, id3);
  ::close(fd);
}

}  // namespace
