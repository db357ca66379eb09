// Reading an output back: the narrowing that undoes each widening, and the
// comparison of a written file with its input that finds the first frame
// that is not what the input makes of it.

#include "convert/verify.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

#include "convert/run.h"
#include "convert/transform.h"
#include "tests/support/files.h"
#include "tests/support/recording_report.h"
#include "tests/support/wav_bytes.h"
#include "wav/input_choice.h"

namespace {

using convert::Mode;
using testing_support::Bytes;
using testing_support::TempDir;

struct MapCase {
  convert::WidenMap map;
  wav::SampleFormat input;
  bool s32;
};

const MapCase kMaps[] = {
    {convert::WidenMap::S24_3LE_to_S24_LE, wav::SampleFormat::S24_3LE, false},
    {convert::WidenMap::S24_3LE_to_S32_LE, wav::SampleFormat::S24_3LE, true},
    {convert::WidenMap::S16_LE_to_S24_LE, wav::SampleFormat::S16_LE, false},
    {convert::WidenMap::S16_LE_to_S32_LE, wav::SampleFormat::S16_LE, true},
};

// Every input value (all 2^24 of them for 24 bits) widened by the plain
// widening and narrowed back is itself.
TEST(Narrow, UndoesEveryWideningOfEveryValue) {
  for (const MapCase& m : kMaps) {
    const int bytes = convert::InputSampleBytes(m.map);
    const std::uint32_t count = 1u << (8 * bytes);
    std::size_t wrong = 0;
    for (std::uint32_t v = 0; v < count; ++v) {
      std::uint8_t buf[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                             static_cast<std::uint8_t>(v >> 16), 0};
      const std::uint8_t in[3] = {buf[0], buf[1], buf[2]};
      convert::reference::Widen(m.map, buf, 1);
      std::uint8_t back[3] = {};
      wrong += !convert::Narrow(m.input, m.s32 ? 32 : 24, buf, back) ||
               std::memcmp(back, in, static_cast<std::size_t>(bytes)) != 0;
    }
    EXPECT_EQ(wrong, 0u) << "map " << static_cast<int>(m.map);
  }
}

TEST(Narrow, RefusesWordsThatNoWideningMakes) {
  struct Row {
    wav::SampleFormat input;
    bool s32;
    std::uint8_t word[4];
  };
  const Row rows[] = {
      {wav::SampleFormat::S24_3LE, false, {0x01, 0x02, 0x83, 0x00}},  // negative, sign byte clear
      {wav::SampleFormat::S24_3LE, false, {0x01, 0x02, 0x03, 0xFF}},  // positive, sign byte set
      {wav::SampleFormat::S24_3LE, true, {0x01, 0x02, 0x03, 0x04}},   // low byte not zero
      {wav::SampleFormat::S16_LE, false, {0x01, 0x02, 0x03, 0x00}},   // low byte not zero
      {wav::SampleFormat::S16_LE, true, {0x00, 0x01, 0x02, 0x03}},    // second byte not zero
  };
  for (const Row& r : rows) {
    std::uint8_t out[3];
    EXPECT_FALSE(convert::Narrow(r.input, r.s32 ? 32 : 24, r.word, out))
        << static_cast<int>(r.word[0]) << " " << static_cast<int>(r.word[3]);
  }
}

// An input converted by the real run, then read back and held to it; then
// the output spoiled in one frame, cut short, or given a frame too many.
TEST(VerifyOutput, FindsTheFirstFrameThatDiffers) {
  struct Case {
    Mode mode;
    int bits, channels;
  };
  const Case cases[] = {{Mode::S24LE, 24, 2},    {Mode::S32LE, 16, 3},    {Mode::S24LE, 16, 1},
                        {Mode::HalfRate, 24, 2}, {Mode::HalfRate, 16, 1}, {Mode::S32LE, 24, 6}};
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.mode)) + ", " + std::to_string(c.bits) + " bits, " +
                 std::to_string(c.channels) + " channels");
    const std::size_t frame = static_cast<std::size_t>(c.channels * c.bits / 8);
    const std::size_t frames = 100001;  // several blocks, and odd
    const Bytes samples = testing_support::Noise(frames * frame, 7);
    const std::string in = dir.File("in.wav");
    const std::string out = dir.File("out.wav");
    testing_support::WriteFile(in, testing_support::CanonicalWav(static_cast<std::uint16_t>(c.channels), 48000,
                                                                 static_cast<std::uint16_t>(c.bits), samples));
    ::unlink(out.c_str());
    wav::WaveState state;
    testing_support::RecordingReport report;
    wav::ChooseInput(in, state, report);
    const convert::Plan plan = convert::MakePlan(c.mode, state);
    ASSERT_TRUE(convert::Run(c.mode, in, out, state, report).ok);

    const auto verify = [&](const Bytes& output) {
      testing_support::WriteFile(out, output);
      const int in_fd = ::open(in.c_str(), O_RDONLY);
      const int out_fd = ::open(out.c_str(), O_RDONLY);
      const convert::Verdict v = convert::VerifyOutput(plan, in_fd, 44, static_cast<std::int64_t>(samples.size()),
                                                       out_fd, 46, static_cast<std::int64_t>(output.size()) - 46);
      ::close(in_fd);
      ::close(out_fd);
      return v;
    };
    const Bytes good = testing_support::ReadFile(out);
    const std::size_t out_frame = static_cast<std::size_t>(plan.format.nBlockAlign);
    const std::int64_t out_frames = static_cast<std::int64_t>((good.size() - 46) / out_frame);
    const convert::Verdict v = verify(good);
    EXPECT_TRUE(v.ok);
    EXPECT_EQ(v.first_bad_frame, -1);
    EXPECT_EQ(v.frames, out_frames);

    for (const std::int64_t bad : {std::int64_t{0}, out_frames / 2 + 1, out_frames - 1}) {
      Bytes spoiled = good;
      spoiled[46 + static_cast<std::size_t>(bad) * out_frame + out_frame - 1] ^= 0x01;
      const convert::Verdict s = verify(spoiled);
      EXPECT_FALSE(s.ok);
      EXPECT_EQ(s.first_bad_frame, bad);
    }
    const Bytes short_by_one(good.begin(), good.end() - static_cast<long>(out_frame));
    EXPECT_EQ(verify(short_by_one).first_bad_frame, out_frames - 1);
    Bytes one_too_many = good;
    one_too_many.insert(one_too_many.end(), good.end() - static_cast<long>(out_frame), good.end());
    const convert::Verdict m = verify(one_too_many);
    EXPECT_FALSE(m.ok);
    EXPECT_EQ(m.first_bad_frame, out_frames);
  }
}

// A header read back is held to the file and the format: each field that can
// disagree with them, changed on its own, is caught, in the plain header and
// in an RF64 one (whose sizes are its ds64's).
TEST(HeaderDescribes, CatchesEachFieldThatDisagrees) {
  wav::OutputFormat format;
  format.nChannels = 2;
  format.nSamplesPerSec = 44100;
  format.nAvgBytesPerSec = 44100 * 8;
  format.nBlockAlign = 8;
  format.wBitsPerSample = 32;
  const std::uint32_t data = 8 * 100;
  struct Case {
    const char* what;
    std::size_t at;
  };
  const wav::HeaderShape plain{};
  const std::vector<std::uint8_t> good = wav::BuildShapedHeader(format, plain, data, 0, 0, true);
  const std::int64_t file = wav::kHeaderSize + data;
  ASSERT_EQ(good.size(), wav::kHeaderSize);
  ASSERT_TRUE(convert::HeaderDescribes(good, plain, file, data, format));
  EXPECT_FALSE(convert::HeaderDescribes(good, plain, file + 2, data, format))
      << "a RIFF size that does not count the file";
  EXPECT_FALSE(convert::HeaderDescribes(good, plain, file, data - 8, format)) << "a data size of other bytes";
  const Case fields[] = {{"RIFF", 0},   {"RIFF size", 4}, {"WAVE", 8},  {"channels", 22}, {"rate", 24},
                         {"block", 32}, {"bits", 34},     {"data", 38}, {"data size", 42}};
  for (const Case& c : fields) {
    SCOPED_TRACE(c.what);
    std::vector<std::uint8_t> bad = good;
    bad[c.at] ^= 0x01;
    EXPECT_FALSE(convert::HeaderDescribes(bad, plain, file, data, format));
  }
  wav::HeaderShape rf64{};
  rf64.rf64 = true;
  const std::vector<std::uint8_t> big = wav::BuildShapedHeader(format, rf64, data, 0, 0, true);
  const std::int64_t big_file = static_cast<std::int64_t>(big.size()) + data;
  ASSERT_TRUE(convert::HeaderDescribes(big, rf64, big_file, data, format));
  EXPECT_FALSE(convert::HeaderDescribes(big, plain, big_file, data, format)) << "RF64 read as a plain header";
  const Case rf64_fields[] = {{"RF64", 0},
                              {"32-bit RIFF size", 4},
                              {"ds64", 12},
                              {"RIFF size", 20},
                              {"data size", 28},
                              {"frame count", 36},
                              {"channels", 58},
                              {"rate", 60},
                              {"32-bit data size", big.size() - 4}};
  for (const Case& c : rf64_fields) {
    SCOPED_TRACE(c.what);
    std::vector<std::uint8_t> bad = big;
    bad[c.at] ^= 0x01;
    EXPECT_FALSE(convert::HeaderDescribes(bad, rf64, big_file, data, format));
  }
  // Whole frames only, and a frame of some bytes.
  wav::OutputFormat odd = format;
  odd.nBlockAlign = 6;
  odd.wBitsPerSample = 24;
  EXPECT_FALSE(convert::HeaderDescribes(wav::BuildShapedHeader(odd, plain, 100, 0, 0, true), plain,
                                        wav::kHeaderSize + 100, 100, odd))
      << "100 bytes are no whole frames";
  wav::OutputFormat none = format;
  none.nBlockAlign = 0;
  EXPECT_FALSE(
      convert::HeaderDescribes(wav::BuildShapedHeader(none, plain, 0, 0, 0, true), plain, wav::kHeaderSize, 0, none));
}

// A header of another shape names the samples' own format: float samples
// (a half-rate output of a float input) stay tag 3 in an RF64 header, and
// the float subformat in an extensible "fmt "; PCM ones keep tag 1.
TEST(ShapedHeader, NamesTheFormatsOwnTag) {
  for (const std::uint16_t tag : {std::uint16_t{1}, std::uint16_t{3}}) {
    SCOPED_TRACE(tag);
    wav::OutputFormat format;
    format.nChannels = 6;
    format.nSamplesPerSec = 48000;
    format.nAvgBytesPerSec = 48000 * 24;
    format.nBlockAlign = 24;
    format.wBitsPerSample = 32;
    format.wFormatTag = tag;
    wav::HeaderShape rf64{};
    rf64.rf64 = true;
    const std::vector<std::uint8_t> big = wav::BuildShapedHeader(format, rf64, 240, 0, 0, true);
    EXPECT_EQ(big[56] | (big[57] << 8), tag) << "the RF64 header's format tag";
    wav::HeaderShape layout{};
    layout.channel_mask = 0x3F;
    layout.valid_bits = 32;
    const std::vector<std::uint8_t> ext = wav::BuildShapedHeader(format, layout, 240, 0, 0, true);
    EXPECT_EQ(ext[20] | (ext[21] << 8), 0xFFFE);
    EXPECT_EQ(ext[44] | (ext[45] << 8), tag) << "the subformat's tag";
    const std::uint8_t rest[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    EXPECT_EQ(std::vector<std::uint8_t>(ext.begin() + 46, ext.begin() + 60), std::vector<std::uint8_t>(rest, rest + 14))
        << "the rest of the standard GUID";
  }
}

}  // namespace
