// Inputs over 2 GiB, as sparse files with marked frames at the start, across
// the 2 GiB line and at the very end: they convert correctly to the end.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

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
  return {0, 1, 2, 3, two_gib_frame - 2, two_gib_frame - 1, two_gib_frame, two_gib_frame + 1, kFrames - 2,
          kFrames - 1};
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
