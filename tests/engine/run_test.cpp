// Whole conversion runs on files built in the test, checked against a model
// of the output written here from the sample layouts, not from the engine.

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "convert/run.h"
#include "tests/support/files.h"
#include "tests/support/recording_report.h"
#include "tests/support/wav_bytes.h"
#include "wav/header_reader.h"
#include "wav/input_choice.h"

namespace {

using convert::Mode;
using testing_support::ByteWriter;
using testing_support::Bytes;
using testing_support::Le16At;
using testing_support::Le32At;
using testing_support::OutputHeader;
using testing_support::RecordingReport;
using testing_support::TempDir;
using Lines = std::vector<std::string>;

std::string ModeName(Mode m) { return std::string(convert::RowOf(m).name); }

// Each whole sample as a signed value, widened by arithmetic.
Bytes ModelWiden(const Bytes& samples, int sample_bytes, Mode mode) {
  ByteWriter out;
  for (std::size_t i = 0; i + sample_bytes <= samples.size(); i += sample_bytes) {
    std::int32_t v = samples[i] | (samples[i + 1] << 8);
    if (sample_bytes == 3) v |= samples[i + 2] << 16;
    const int bits = sample_bytes * 8;
    if (v & (1 << (bits - 1))) v -= 1 << bits;  // sign
    const int shift = mode == Mode::S32LE ? 32 - bits : 24 - bits;
    out.U32(static_cast<std::uint32_t>(v * (1 << shift)));
  }
  return out.bytes();
}

// Frames 0, 2, 4, ... of the whole stream; a last partial frame goes.
Bytes ModelHalf(const Bytes& samples, std::size_t frame) {
  Bytes out;
  for (std::size_t f = 0; (f + 1) * frame <= samples.size(); f += 2) {
    out.insert(out.end(), samples.begin() + static_cast<long>(f * frame),
               samples.begin() + static_cast<long>((f + 1) * frame));
  }
  return out;
}

struct Outcome {
  convert::RunResult result;
  Lines choice_lines;  // the header report made when the input was chosen
  RecordingReport report;
};

// What the window does: choose the input (measure it, walk its header), then
// run. on_progress sees the output between blocks.
Outcome ChooseAndRun(Mode mode, const std::string& in, const std::string& out,
                     std::function<void(int)> on_progress = nullptr) {
  Outcome o;
  wav::WaveState state;
  RecordingReport choice;
  wav::ChooseInput(in, state, choice);
  o.choice_lines = choice.lines;
  o.report.on_progress = std::move(on_progress);
  o.result = convert::Run(mode, in, out, state, o.report);
  EXPECT_EQ(state.InHandle, -1);
  EXPECT_EQ(state.OutHandle, -1);
  return o;
}

// The two size fields agree with the file's length.
void ExpectSizesMatchLength(const std::string& name) {
  const Bytes b = testing_support::ReadFile(name);
  ASSERT_GE(b.size(), 46u);
  EXPECT_EQ(Le32At(b, 4), b.size() - 8);
  EXPECT_EQ(Le32At(b, 42), b.size() - 46);
}

struct RunCase {
  Mode mode;
  std::uint16_t channels;
  std::uint16_t bits;
  std::size_t frames;
  std::int32_t read_size0;  // as the run reports it
};

class ConversionRun : public ::testing::TestWithParam<RunCase> {};

TEST_P(ConversionRun, WritesTheModelOutputWithTheHeaderCurrentAfterEveryBlock) {
  const RunCase& c = GetParam();
  const int sample_bytes = c.bits / 8;
  const std::size_t frame = c.channels * sample_bytes;
  TempDir dir;
  const std::string in = dir.File("in.wav");
  const std::string out = dir.File("out.wav");
  // Two stray bytes after the last whole frame, which are never written: the
  // output holds whole frames only, and says how much of a frame it left out
  // (nothing where the two bytes make a frame of their own).
  const Bytes samples = testing_support::Noise(c.frames * frame + 2, c.frames);
  const std::size_t left_out = samples.size() % frame;
  testing_support::WriteFile(in, testing_support::CanonicalWav(c.channels, 44101, c.bits, samples));

  int blocks_seen = 0;
  const int fds_before = testing_support::OpenDescriptors();
  // The first position, 0, comes before the output exists; each later one
  // follows a block.
  Outcome o = ChooseAndRun(c.mode, in, out, [&](int) {
    if (++blocks_seen > 1) ExpectSizesMatchLength(out);
  });
  EXPECT_EQ(testing_support::OpenDescriptors(), fds_before);
  ASSERT_TRUE(o.result.ok);

  const std::string size_line = "read_size0= " + std::to_string(c.read_size0);
  Lines expected_lines;
  Bytes expected;
  if (c.mode == Mode::HalfRate) {
    expected_lines = {std::string(convert::kHalfRateStart), size_line};
    expected_lines.insert(expected_lines.end(), o.choice_lines.begin(), o.choice_lines.end());
    const Bytes kept = ModelHalf(samples, frame);
    expected = OutputHeader(c.channels, 22050, c.bits, static_cast<std::uint16_t>(frame),
                            static_cast<std::uint32_t>(kept.size()));
    expected.insert(expected.end(), kept.begin(), kept.end());
    EXPECT_EQ(o.result.samples, static_cast<std::int64_t>((c.frames + 1) / 2 * c.channels));
  } else {
    expected_lines = o.choice_lines;
    expected_lines.push_back(size_line);
    const Bytes wide =
        ModelWiden(Bytes(samples.begin(), samples.end() - static_cast<long>(left_out)), sample_bytes, c.mode);
    expected = OutputHeader(c.channels, 44101, c.mode == Mode::S32LE ? 32 : 24,
                            static_cast<std::uint16_t>(c.channels * 4), static_cast<std::uint32_t>(wide.size()));
    expected.insert(expected.end(), wide.begin(), wide.end());
  }
  if (left_out != 0) expected_lines.push_back(wav::WithNumber(wav::kPartialFrame, static_cast<long long>(left_out)));
  expected_lines.emplace_back(wav::kFinished);
  EXPECT_EQ(o.report.lines, expected_lines);
  EXPECT_EQ(o.result.partial_frame_bytes, static_cast<std::int64_t>(left_out));

  const Bytes got = testing_support::ReadFile(out);
  ASSERT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected) << "output differs from the model";
  const std::size_t blocks = (samples.size() + c.read_size0 - 1) / c.read_size0;
  EXPECT_EQ(blocks_seen, static_cast<int>(1 + blocks));  // the opening 0, then one per block
  EXPECT_EQ(o.report.progress.back(), 100);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ConversionRun,
    ::testing::Values(
        // Several full blocks and a short last one.
        RunCase{Mode::S24LE, 2, 24, 32768 * 2 + 1000, 196608}, RunCase{Mode::S32LE, 2, 24, 32768 * 2 + 1000, 196608},
        RunCase{Mode::S24LE, 1, 16, 65536 + 7, 131072}, RunCase{Mode::S32LE, 1, 16, 65536 + 7, 131072},
        // Three channels: 21845 frames a block, widened into 262140 bytes.
        RunCase{Mode::S24LE, 3, 24, 21845 * 2 + 5, 196605}, RunCase{Mode::S32LE, 3, 16, 21845 + 5, 131070},
        // Half rate: frame parity runs on across blocks, whatever their frame counts.
        RunCase{Mode::HalfRate, 2, 24, 43690 * 2 + 11, 262140}, RunCase{Mode::HalfRate, 1, 24, 87381 * 2 + 3, 262143},
        RunCase{Mode::HalfRate, 2, 16, 65536 + 3, 262144}, RunCase{Mode::HalfRate, 1, 16, 131072 + 1, 262144},
        // Six channels keep whole frames.
        RunCase{Mode::HalfRate, 6, 16, 21845 * 2 + 3, 262140}, RunCase{Mode::HalfRate, 6, 24, 14563 + 9, 262134}),
    [](const auto& info) {
      const RunCase& c = info.param;
      return std::string(ModeName(c.mode)) + "_" + std::to_string(c.channels) + "ch" + std::to_string(c.bits);
    });

TEST(ConversionRunBlocks, SampleDataOfExactlyTwoBlocksReadsNoMore) {
  TempDir dir;
  const std::string in = dir.File("in.wav");
  testing_support::WriteFile(in, testing_support::CanonicalWav(2, 48000, 24, testing_support::Noise(2 * 196608, 3)));
  Outcome o = ChooseAndRun(Mode::S24LE, in, dir.File("out.wav"));
  ASSERT_TRUE(o.result.ok);
  EXPECT_EQ(o.report.progress, (std::vector<int>{0, 50, 100}));
  EXPECT_EQ(o.result.data_bytes, 2 * 262144);
}

TEST(ConversionRunBlocks, FirstFullStereoBlockSizes) {
  struct Row {
    Mode mode;
    std::uint16_t bits;
    std::uint32_t data_after_first, riff_after_first;
  };
  // 24-bit stereo: a widened block fills the buffer; half rate writes half a block.
  for (const Row& r : {Row{Mode::S24LE, 24, 262144, 262182}, Row{Mode::HalfRate, 24, 131070, 131108}}) {
    TempDir dir;
    const std::string in = dir.File("in.wav");
    const std::string out = dir.File("out.wav");
    testing_support::WriteFile(in, testing_support::CanonicalWav(2, 48000, r.bits, testing_support::Noise(600000, 5)));
    std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;
    ChooseAndRun(r.mode, in, out, [&](int) {
      const Bytes b = testing_support::ReadFile(out);
      if (b.size() >= 46) sizes.emplace_back(Le32At(b, 42), Le32At(b, 4));
    });
    // The opening position comes before the output exists.
    ASSERT_GE(sizes.size(), 1u);
    EXPECT_EQ(sizes[0], std::make_pair(r.data_after_first, r.riff_after_first)) << ModeName(r.mode);
  }
}

// The worked examples and the small files whose output can be read whole.
TEST(ConversionRunSmall, ExactOutputs) {
  struct Row {
    const char* what;
    Mode mode;
    std::uint16_t channels, bits;
    std::uint32_t rate;
    Bytes samples;
    Bytes expected_samples;
    std::uint32_t out_rate;
    std::uint16_t out_bits, out_block;
  };
  const Row rows[] = {
      {"HalfStereo16FourFrames", Mode::HalfRate, 2, 16, 44100,
       {0x00, 0x01, 0x02, 0x03, 0x10, 0x11, 0x12, 0x13, 0x20, 0x21, 0x22, 0x23, 0x30, 0x31, 0x32, 0x33},
       {0x00, 0x01, 0x02, 0x03, 0x20, 0x21, 0x22, 0x23}, 22050, 16, 4},
      {"HalfMono24ThreeFrames", Mode::HalfRate, 1, 24, 48000, {0, 1, 2, 0x10, 0x11, 0x12, 0x20, 0x21, 0x22},
       {0, 1, 2, 0x20, 0x21, 0x22}, 24000, 24, 3},
      {"HalfStereo16ThreeFramesKeepsTheLast", Mode::HalfRate, 2, 16, 44101,
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, {1, 2, 3, 4, 9, 10, 11, 12}, 22050, 16, 4},
      {"HalfStereo16StrayBytesDropped", Mode::HalfRate, 2, 16, 11025,
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}, {1, 2, 3, 4, 9, 10, 11, 12}, 5512, 16, 4},
      {"HalfStereo24NoWholeFrame", Mode::HalfRate, 2, 24, 48000, {1, 2, 3}, {}, 24000, 24, 6},
      {"HalfEmpty", Mode::HalfRate, 2, 24, 44100, {}, {}, 22050, 24, 6},
      {"S24Mono16Extremes", Mode::S24LE, 1, 16, 44100, {0x00, 0x80, 0xFF, 0x7F, 0x34, 0x12},
       {0x00, 0x00, 0x80, 0xFF, 0x00, 0xFF, 0x7F, 0x00, 0x00, 0x34, 0x12, 0x00}, 44100, 24, 4},
      {"S32Stereo24Extremes", Mode::S32LE, 2, 24, 48000, {0x00, 0x00, 0x80, 0xFF, 0xFF, 0x7F},
       {0x00, 0x00, 0x00, 0x80, 0x00, 0xFF, 0xFF, 0x7F}, 48000, 32, 8},
      {"S24FiveBytesWidenOneSample", Mode::S24LE, 1, 24, 48000, {0x56, 0x34, 0x12, 0x01, 0x00},
       {0x56, 0x34, 0x12, 0x00}, 48000, 24, 4},
      {"S24OneByteOf16BitWritesNothing", Mode::S24LE, 1, 16, 48000, {0x01}, {}, 48000, 24, 4},
      {"S24Empty", Mode::S24LE, 2, 24, 48000, {}, {}, 48000, 24, 8},
      // The rate field is unsigned: one of 2^31 Hz or more is halved as it
      // stands, never as a negative number.
      {"HalfRateOf2To31HzAndMore", Mode::HalfRate, 1, 16, 0x800000BB, {1, 2, 3, 4, 5, 6}, {1, 2, 5, 6}, 0x4000005D, 16,
       2},
      {"HalfRateOfTheLargestRate", Mode::HalfRate, 1, 16, 0xFFFFFFFF, {1, 2}, {1, 2}, 0x7FFFFFFF, 16, 2},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    TempDir dir;
    const std::string in = dir.File("in.wav");
    const std::string out = dir.File("out.wav");
    testing_support::WriteFile(in, testing_support::CanonicalWav(r.channels, r.rate, r.bits, r.samples));
    Outcome o = ChooseAndRun(r.mode, in, out);
    EXPECT_TRUE(o.result.ok);
    Bytes expected = OutputHeader(r.channels, r.out_rate, r.out_bits, r.out_block,
                                  static_cast<std::uint32_t>(r.expected_samples.size()));
    expected.insert(expected.end(), r.expected_samples.begin(), r.expected_samples.end());
    EXPECT_EQ(testing_support::ReadFile(out), expected);
    if (r.samples.empty()) {
      EXPECT_EQ(o.report.progress, std::vector<int>{0});
    }
  }
}

// A metadata chunk after the samples stays out of the output when the data
// chunk's size can be trusted, and the run goes to the end of the file when
// it cannot.
TEST(ConversionRunSamplesOnly, DataSizeBoundsTheSamplesWhenItFits) {
  const Bytes samples = testing_support::Noise(600, 9);
  const Bytes list = ByteWriter().Tag("LIST").U32(12).Tag("INFO").Tag("ISFT").U32(0).bytes();
  struct Row {
    const char* what;
    std::uint32_t declared;
    std::size_t converted;  // bytes of input that reach the output
  };
  const Row rows[] = {
      {"exact size", 600, 600},
      {"zero, as a stream declares", 0, 600 + 20},
      {"past the end of the file", 0xFFFFFFF0, 600 + 20},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    TempDir dir;
    const std::string in = dir.File("in.wav");
    const std::string out = dir.File("out.wav");
    ByteWriter w;
    w.Tag("RIFF").U32(0).Tag("WAVE").Tag("fmt ").U32(16).FormatRecord(1, 2, 44100, 4, 16);
    w.Tag("data").U32(r.declared).Raw(samples).Raw(list);
    testing_support::WriteFile(in, w.bytes());
    Outcome o = ChooseAndRun(Mode::S32LE, in, out);
    ASSERT_TRUE(o.result.ok);
    EXPECT_EQ(o.report.progress.back(), 100);
    Bytes all = samples;
    all.insert(all.end(), list.begin(), list.end());
    const Bytes wide = ModelWiden(Bytes(all.begin(), all.begin() + static_cast<long>(r.converted)), 2, Mode::S32LE);
    const Bytes got = testing_support::ReadFile(out);
    EXPECT_EQ(Bytes(got.begin() + 46, got.end()), wide);
  }
}

// Every refusal comes before the output is created or truncated: an existing
// file of the output's name keeps its bytes.
TEST(ConversionRunRefusals, NothingIsWrittenAndTheLineSaysWhy) {
  TempDir dir;
  const std::string good = dir.File("good.wav");
  testing_support::WriteFile(good, testing_support::CanonicalWav(2, 48000, 24, testing_support::Noise(600, 1)));
  const Bytes good_bytes = testing_support::ReadFile(good);
  const Bytes keep = {'k', 'e', 'e', 'p'};

  struct Row {
    const char* what;
    Mode mode;
    Bytes input;  // empty: the good file
    std::string output;
    std::string_view line;
  };
  const std::string fifo = dir.File("fifo.wav");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string hard = dir.File("hard.wav");
  const std::string soft = dir.File("soft.wav");
  ASSERT_EQ(::link(good.c_str(), hard.c_str()), 0);
  ASSERT_EQ(::symlink(good.c_str(), soft.c_str()), 0);
  const Bytes float32 = testing_support::CanonicalWav(2, 48000, 32, testing_support::Noise(64, 2));
  const Bytes no_channels = testing_support::CanonicalWav(0, 48000, 24, testing_support::Noise(64, 2), 6);

  const Row rows[] = {
      {"32-bit input, S24", Mode::S24LE, float32, dir.File("existing.wav"), wav::kUnsupportedInput},
      {"32-bit input, half", Mode::HalfRate, float32, dir.File("existing.wav"), wav::kUnsupportedInput},
      {"no channels", Mode::S32LE, no_channels, dir.File("existing.wav"), wav::kUnsupportedInput},
      {"no channels, half", Mode::HalfRate, no_channels, dir.File("existing.wav"), wav::kUnsupportedInput},
      {"output is the input", Mode::S24LE, {}, good, wav::kOutputIsInput},
      {"output is a hard link to the input", Mode::S32LE, {}, hard, wav::kOutputIsInput},
      {"output is a symbolic link to the input", Mode::HalfRate, {}, soft, wav::kOutputIsInput},
      {"output folder missing", Mode::S24LE, {}, dir.File("no/such/out.wav"), wav::kOutputOpenFailed},
      {"output is a folder", Mode::S24LE, {}, dir.path().string(), wav::kOutputOpenFailed},
      {"output is a FIFO", Mode::S24LE, {}, fifo, wav::kOutputOpenFailed},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const std::string in = r.input.empty() ? good : dir.File("in.wav");
    if (!r.input.empty()) testing_support::WriteFile(in, r.input);
    testing_support::WriteFile(dir.File("existing.wav"), keep);
    const int fds_before = testing_support::OpenDescriptors();
    Outcome o = ChooseAndRun(r.mode, in, r.output);
    EXPECT_FALSE(o.result.ok);
    EXPECT_EQ(o.report.lines.back(), r.line);
    EXPECT_EQ(std::count(o.report.lines.begin(), o.report.lines.end(), std::string(wav::kFinished)), 0);
    EXPECT_EQ(testing_support::OpenDescriptors(), fds_before);
    EXPECT_EQ(testing_support::ReadFile(dir.File("existing.wav")), keep);
    EXPECT_EQ(testing_support::ReadFile(good), good_bytes);
  }
}

TEST(ConversionRunRefusals, InputRemovedAfterItWasChosen) {
  TempDir dir;
  const std::string in = dir.File("in.wav");
  const std::string out = dir.File("out.wav");
  testing_support::WriteFile(in, testing_support::CanonicalWav(1, 8000, 16, testing_support::Noise(100, 1)));
  wav::WaveState state;
  RecordingReport choice;
  ASSERT_EQ(wav::ChooseInput(in, state, choice).outcome, wav::Outcome::Ok);
  ASSERT_EQ(::unlink(in.c_str()), 0);
  RecordingReport report;
  EXPECT_FALSE(convert::Run(Mode::S24LE, in, out, state, report).ok);
  EXPECT_EQ(report.lines, (Lines{std::string(wav::kOpenFailed)}));
  EXPECT_FALSE(testing_support::Exists(out));
}

TEST(ConversionRunRefusals, InputWhoseFormatChangedAfterItWasChosen) {
  TempDir dir;
  const std::string in = dir.File("in.wav");
  const std::string out = dir.File("out.wav");
  testing_support::WriteFile(in, testing_support::CanonicalWav(2, 48000, 24, testing_support::Noise(600, 1)));
  wav::WaveState state;
  RecordingReport choice;
  ASSERT_EQ(wav::ChooseInput(in, state, choice).outcome, wav::Outcome::Ok);
  // Another recording saved under the same name: mono 16-bit.
  testing_support::WriteFile(in, testing_support::CanonicalWav(1, 48000, 16, testing_support::Noise(600, 1)));
  for (Mode mode : {Mode::S24LE, Mode::HalfRate}) {
    RecordingReport report;
    wav::WaveState s = state;
    EXPECT_FALSE(convert::Run(mode, in, out, s, report).ok);
    EXPECT_EQ(report.lines.back(), wav::kInputChanged);
    EXPECT_FALSE(testing_support::Exists(out));
  }
}

// A run told to create its output new never writes into anything already
// there: not a file, nor through a link, not even one that points nowhere.
TEST(ConversionRunRefusals, ANewOutputIsNeverAFileOrLinkFoundUnderItsName) {
  const convert::RunControl kCreateNew{.output_open = convert::OutputOpen::CreateNew};
  TempDir dir;
  const std::string in = dir.File("in.wav");
  testing_support::WriteFile(in, testing_support::CanonicalWav(2, 48000, 24, testing_support::Noise(600, 1)));
  const Bytes keep = {'k', 'e', 'e', 'p'};
  testing_support::WriteFile(dir.File("existing.wav"), keep);
  ASSERT_EQ(::symlink(dir.File("existing.wav").c_str(), dir.File("link.wav").c_str()), 0);
  ASSERT_EQ(::symlink(dir.File("nowhere.wav").c_str(), dir.File("dangling.wav").c_str()), 0);

  for (const char* name : {"existing.wav", "link.wav", "dangling.wav"}) {
    SCOPED_TRACE(name);
    wav::WaveState state;
    RecordingReport report;
    ASSERT_EQ(wav::ChooseInput(in, state, report).outcome, wav::Outcome::Ok);
    const convert::RunResult r = convert::Run(Mode::S24LE, in, dir.File(name), state, report, kCreateNew);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, EEXIST);
    EXPECT_EQ(report.lines.back(), wav::kOutputOpenFailed);
  }
  EXPECT_EQ(testing_support::ReadFile(dir.File("existing.wav")), keep);
  EXPECT_FALSE(testing_support::Exists(dir.File("nowhere.wav")));

  // A free name: the same file as the window's way of opening writes.
  wav::WaveState state;
  RecordingReport report;
  ASSERT_EQ(wav::ChooseInput(in, state, report).outcome, wav::Outcome::Ok);
  EXPECT_TRUE(convert::Run(Mode::S24LE, in, dir.File("new.wav"), state, report, kCreateNew).ok);
  EXPECT_TRUE(ChooseAndRun(Mode::S24LE, in, dir.File("window.wav")).result.ok);
  EXPECT_EQ(testing_support::ReadFile(dir.File("new.wav")), testing_support::ReadFile(dir.File("window.wav")));
}

// The output on a full device: the run stops with an error, never with the
// end line.
TEST(ConversionRunWriteFailure, FullDeviceIsAnError) {
  TempDir dir;
  const std::string in = dir.File("in.wav");
  testing_support::WriteFile(in, testing_support::CanonicalWav(2, 48000, 24, testing_support::Noise(600, 1)));
  Outcome o = ChooseAndRun(Mode::S24LE, in, "/dev/full");
  EXPECT_FALSE(o.result.ok);
  EXPECT_EQ(o.result.error, ENOSPC);
  EXPECT_EQ(o.report.lines.back(), wav::kWriteFailed);
}

// A stop asked for between blocks, in every mode and before the first block:
// the run reads no further block, says so in its last line and in its
// outcome (never success), and leaves a whole WAV file whose header counts
// exactly the blocks written, every one of them right.
TEST(ConversionRunStop, EndsBeforeTheNextBlockWithExactlyTheBlocksWritten) {
  TempDir dir;
  const std::string in = dir.File("in.wav");
  const Bytes samples = testing_support::Noise(196608 * 5 + 300, 9);
  testing_support::WriteFile(in, testing_support::CanonicalWav(2, 48000, 24, samples));
  struct Case {
    Mode mode;
    std::size_t read_size0;
    std::uint32_t rate;
    std::uint16_t bits, block;
  };
  const Case cases[] = {{Mode::S24LE, 196608, 48000, 24, 8},
                        {Mode::S32LE, 196608, 48000, 32, 8},
                        {Mode::HalfRate, 262140, 24000, 24, 6}};
  for (const Case& c : cases) {
    for (const int stop_after : {0, 1, 3}) {
      SCOPED_TRACE(std::string(ModeName(c.mode)) + ", stopped after " + std::to_string(stop_after) + " blocks");
      const std::string out = dir.File(std::string(ModeName(c.mode)) + std::to_string(stop_after) + ".wav");
      wav::WaveState state;
      RecordingReport choice;
      ASSERT_EQ(wav::ChooseInput(in, state, choice).outcome, wav::Outcome::Ok);

      std::atomic<bool> stop{stop_after == 0};
      int blocks = 0;
      RecordingReport report;
      report.on_progress = [&](int position) {
        if (position == 0) return;  // the run's start, before any block
        if (++blocks == stop_after) stop = true;
      };
      const convert::RunResult r = convert::Run(c.mode, in, out, state, report, {&stop});

      EXPECT_EQ(r.outcome, wav::Outcome::Stopped);
      EXPECT_FALSE(r.ok);
      EXPECT_EQ(report.lines.back(), wav::kStopped);
      EXPECT_EQ(blocks, stop_after) << "a block was read after the stop";
      EXPECT_EQ(state.InHandle, -1);
      EXPECT_EQ(state.OutHandle, -1);

      const Bytes read(samples.begin(), samples.begin() + static_cast<long>(stop_after * c.read_size0));
      const Bytes data = c.mode == Mode::HalfRate ? ModelHalf(read, 6) : ModelWiden(read, 3, c.mode);
      Bytes expected = OutputHeader(2, c.rate, c.bits, c.block, static_cast<std::uint32_t>(data.size()));
      expected.insert(expected.end(), data.begin(), data.end());
      EXPECT_TRUE(testing_support::ReadFile(out) == expected) << "not the header and samples of the blocks written";
      EXPECT_EQ(r.data_bytes, static_cast<std::int64_t>(data.size()));
    }
  }
}

// The hook between blocks, where tests hold a run: called once after each
// block, on the run's thread, when the output's header already counts the
// block and before the next is read; a stop asked for there ends the run
// with exactly the blocks written.
TEST(ConversionRunStop, TheHookBetweenBlocksComesAfterEachBlockIsCounted) {
  TempDir dir;
  const std::string in = dir.File("in.wav");
  const std::string out = dir.File("out.wav");
  const Bytes samples = testing_support::Noise(196608 * 4 + 300, 13);
  testing_support::WriteFile(in, testing_support::CanonicalWav(2, 48000, 24, samples));
  for (const int stop_at : {0, 2}) {
    SCOPED_TRACE(stop_at == 0 ? "to the end" : "stopped at the second");
    wav::WaveState state;
    RecordingReport choice, report;
    ASSERT_EQ(wav::ChooseInput(in, state, choice).outcome, wav::Outcome::Ok);
    std::atomic<bool> stop{false};
    std::vector<std::uint32_t> counted;  // the header's data size at each call
    convert::RunControl control{&stop};
    control.between_blocks = [&] {
      const Bytes now = testing_support::ReadFile(out);
      counted.push_back(now.size() >= 46 ? Le32At(now, 42) : 0);
      EXPECT_EQ(now.size(), 46 + counted.back()) << "the header does not count what is there";
      if (static_cast<int>(counted.size()) == stop_at) stop = true;
    };
    const convert::RunResult r = convert::Run(Mode::S24LE, in, out, state, report, control);
    const std::vector<std::uint32_t> want =
        stop_at == 0 ? std::vector<std::uint32_t>{262144, 2 * 262144, 3 * 262144, 4 * 262144, 4 * 262144 + 400}
                     : std::vector<std::uint32_t>{262144, 2 * 262144};
    EXPECT_EQ(counted, want);
    EXPECT_EQ(r.outcome, stop_at == 0 ? wav::Outcome::Ok : wav::Outcome::Stopped);
    EXPECT_EQ(r.data_bytes, static_cast<std::int64_t>(want.back()));
  }
}

// The disk fills in the middle of a run (a file size limit stands in for it,
// in a child process): the output is cut back to the blocks counted, and its
// header describes exactly those.
TEST(ConversionRunWriteFailure, OutputKeepsExactlyTheWholeBlocksWritten) {
  TempDir dir;
  const std::string in = dir.File("in.wav");
  const std::string out = dir.File("out.wav");
  const Bytes samples = testing_support::Noise(196608 * 3, 4);
  testing_support::WriteFile(in, testing_support::CanonicalWav(2, 48000, 24, samples));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{46 + 2 * 262144 + 1000, 46 + 2 * 262144 + 1000};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    wav::WaveState state;
    RecordingReport report;
    wav::ChooseInput(in, state, report);
    const convert::RunResult r = convert::Run(Mode::S24LE, in, out, state, report);
    const bool as_expected = !r.ok && r.error == EFBIG && report.lines.back() == wav::kWriteFailed;
    ::_exit(as_expected ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const Bytes got = testing_support::ReadFile(out);
  ASSERT_EQ(got.size(), 46u + 2 * 262144);
  ExpectSizesMatchLength(out);
  const Bytes wide = ModelWiden(Bytes(samples.begin(), samples.begin() + 2 * 196608), 3, Mode::S24LE);
  EXPECT_TRUE(Bytes(got.begin() + 46, got.end()) == wide);
}

// An output past what the 32-bit RIFF size can describe is refused before it
// is created. The input is sparse: 3.3 GB of 24-bit samples would widen to
// 4.4 GB.
TEST(ConversionRunLimits, OutputOverFourGiBIsRefused) {
  TempDir dir;
  const std::string in = dir.File("in.wav");
  const std::string out = dir.File("out.wav");
  testing_support::WriteFile(in, testing_support::CanonicalWav(2, 48000, 24, {}));
  ASSERT_EQ(::truncate(in.c_str(), 44 + 3300000000LL), 0);
  for (Mode mode : {Mode::S24LE, Mode::S32LE}) {
    Outcome o = ChooseAndRun(mode, in, out);
    EXPECT_FALSE(o.result.ok);
    EXPECT_EQ(o.report.lines.back(), wav::kOutputTooLarge);
    EXPECT_FALSE(testing_support::Exists(out));
  }
}

}  // namespace
