// The filtered half rate as a run: the same header and frame count as frame
// dropping, the filter's tail written and counted after the last block, and
// the header valid after every block.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "convert/rate_filter.h"
#include "convert/run.h"
#include "tests/support/files.h"
#include "tests/support/recording_report.h"
#include "tests/support/wav_bytes.h"
#include "wav/input_choice.h"

namespace {

using convert::Mode;
using testing_support::Bytes;
using testing_support::Le32At;
using testing_support::RecordingReport;
using testing_support::TempDir;

// A 1 kHz tone at half scale, 24-bit, `channels` channels.
Bytes Tone24(std::size_t frames, int channels) {
  Bytes b;
  for (std::size_t i = 0; i < frames; ++i) {
    const auto v = static_cast<std::int32_t>(std::lround(4194304.0 * std::sin(2 * M_PI * 1000.0 * i / 96000.0)));
    for (int c = 0; c < channels; ++c) {
      b.push_back(static_cast<std::uint8_t>(v));
      b.push_back(static_cast<std::uint8_t>(v >> 8));
      b.push_back(static_cast<std::uint8_t>(v >> 16));
    }
  }
  return b;
}

convert::RunResult ChooseAndRun(Mode mode, const std::string& in, const std::string& out, RecordingReport& report) {
  wav::WaveState state;
  RecordingReport choice;
  EXPECT_EQ(wav::ChooseInput(in, state, choice).outcome, wav::Outcome::Ok);
  return convert::Run(mode, in, out, state, report);
}

TEST(FilteredHalfRateRun, MatchesDroppingInHeaderAndLengthAndWritesTheFilterTail) {
  TempDir dir;
  // Several blocks and an odd frame count, so the tail after the last block
  // and the rounding up of the frame count both show.
  const std::size_t frames = 3 * 43690 + 7;
  const Bytes samples = Tone24(frames, 2);
  const std::string in = dir.File("in.wav");
  testing_support::WriteFile(in, testing_support::CanonicalWav(2, 96000, 24, samples));

  RecordingReport dropped_report;
  const convert::RunResult dropped = ChooseAndRun(Mode::HalfRate, in, dir.File("drop.wav"), dropped_report);
  ASSERT_TRUE(dropped.ok);

  RecordingReport report;
  std::vector<std::uint32_t> sizes_after_block;
  const std::string out = dir.File("filter.wav");
  report.on_progress = [&](int) {
    const Bytes now = testing_support::ReadFile(out);
    if (now.size() >= 46) {
      EXPECT_EQ(Le32At(now, 42), now.size() - 46) << "the header counts exactly the bytes there";
      sizes_after_block.push_back(Le32At(now, 42));
    }
  };
  const convert::RunResult r = ChooseAndRun(Mode::HalfRateFilter, in, out, report);
  ASSERT_TRUE(r.ok) << static_cast<int>(r.outcome);
  EXPECT_EQ(report.lines.front(), convert::kHalfRateFilterStart);
  EXPECT_EQ(report.lines.back(), wav::kFinished);
  EXPECT_EQ(r.clipped, 0);

  const Bytes a = testing_support::ReadFile(dir.File("drop.wav"));
  const Bytes b = testing_support::ReadFile(out);
  ASSERT_EQ(b.size(), a.size());
  EXPECT_EQ(Bytes(b.begin(), b.begin() + 46), Bytes(a.begin(), a.begin() + 46)) << "the same header";
  EXPECT_EQ(r.samples, dropped.samples);
  EXPECT_EQ(r.data_bytes, static_cast<std::int64_t>((frames + 1) / 2 * 6));
  // Before the tail the blocks wrote fewer frames than the whole: the tail
  // came after the last block and is counted.
  ASSERT_FALSE(sizes_after_block.empty());
  EXPECT_LT(sizes_after_block.back(), r.data_bytes);

  // The same bytes as the filter over the whole stream at once.
  std::string error;
  auto filter = convert::HalfRateFilter::Create(2, 3, &error);
  ASSERT_TRUE(filter) << error;
  Bytes expected(convert::HalfRateFilter::MaxOutputFrames(frames) * 6);
  std::size_t n = filter->Process(samples.data(), frames, expected.data());
  while (const std::size_t more = filter->Finish(expected.data() + n * 6, (expected.size() / 6) - n)) n += more;
  ASSERT_EQ(n * 6, expected.size());
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), b.begin() + 46)) << "samples differ";
}

// A filter that cannot be set up says why, in libsoxr's or our words, so
// that the front end can show more than "the filter failed".
TEST(FilterSetUp, AFilterThatCannotBeSetUpSaysWhy) {
  wav::WaveState input;
  input.Channel = 2;
  input.Freq = 96000;
  input.NBit = 24;
  input.NBlock = 6;
  convert::OutputShape to_48k;
  to_48k.rate = 48000;
  struct Case {
    const char* name;
    convert::Plan plan;
    const char* why;
  };
  Case cases[] = {{"filtered half rate", convert::MakePlan(Mode::HalfRateFilter, input), "65535 channels, not 70000"},
                  {"--rate", convert::MakePlan(Mode::S24LE, input, &to_48k), "65535 channels, not 70000"}};
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string why;
    ASSERT_NE(c.plan.MakeTransform(1, &why), nullptr) << why;
    EXPECT_EQ(why, "");
    c.plan.in_channels = 70000;  // more than a WAV header can hold, as only a plan made by hand has
    EXPECT_EQ(c.plan.MakeTransform(1, &why), nullptr);
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
  }
}

TEST(FilteredHalfRateRun, ClipsAFullScaleSquareWaveAndSaysHowOften) {
  TempDir dir;
  const Bytes samples = testing_support::FullScaleSquare(48000, 24, 16);
  const std::string in = dir.File("square.wav");
  testing_support::WriteFile(in, testing_support::CanonicalWav(1, 96000, 16, samples));
  RecordingReport report;
  const convert::RunResult r = ChooseAndRun(Mode::HalfRateFilter, in, dir.File("out.wav"), report);
  ASSERT_TRUE(r.ok);
  EXPECT_GT(r.clipped, 0);
}

}  // namespace
