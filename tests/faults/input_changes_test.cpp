// The input cut shorter between its choice and the conversion: the output
// holds the samples that are still there, with a header that says so.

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

TEST(InputChanges, CutShorterAfterItWasChosen) {
  testing_support::TempDir dir;
  const std::string in = dir.File("in.wav");
  const std::string out = dir.File("out.wav");
  const Bytes samples = testing_support::Noise(1000000, 7);
  testing_support::WriteFile(in, testing_support::CanonicalWav(2, 44100, 16, samples));
  wav::WaveState state;
  testing_support::RecordingReport choice;
  ASSERT_EQ(wav::ChooseInput(in, state, choice).outcome, wav::Outcome::Ok);

  constexpr std::size_t kLeft = 300001;  // an odd byte: half a sample at the end
  ASSERT_EQ(::truncate(in.c_str(), 44 + kLeft), 0);
  testing_support::RecordingReport report;
  const convert::RunResult r = convert::Run(convert::Mode::S24LE, in, out, state, report);
  EXPECT_TRUE(r.ok);
  const Bytes got = testing_support::ReadFile(out);
  ASSERT_EQ(got.size(), 46u + kLeft / 2 * 4);
  EXPECT_EQ(Le32At(got, 42), got.size() - 46);
  EXPECT_EQ(Le32At(got, 4), got.size() - 8);
  for (std::size_t i = 0; i < kLeft / 2; ++i) {
    ASSERT_EQ(got[46 + 4 * i + 1], samples[2 * i]);
    ASSERT_EQ(got[46 + 4 * i + 2], samples[2 * i + 1]);
  }
}

}  // namespace
