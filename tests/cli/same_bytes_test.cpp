// The command line and the window drive one engine: for the same input and
// mode, wavwiden-cli writes the very bytes that the window's run writes, and
// its verbose report is the window's memo, line for line.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "convert/run.h"
#include "tests/support/files.h"
#include "tests/support/recording_report.h"
#include "tests/support/run_program.h"
#include "tests/support/wav_bytes.h"
#include "wav/header_reader.h"
#include "wav/input_choice.h"
#include "wav/wave_state.h"

namespace {

using testing_support::Bytes;
using testing_support::ByteWriter;
using testing_support::CanonicalWav;
using testing_support::Noise;

// An extensible "fmt " record and a "fact" chunk, as sox writes for 24 bits.
Bytes ExtensibleWithFact(std::uint16_t channels, std::uint32_t rate, const Bytes& samples) {
  const std::uint16_t block = static_cast<std::uint16_t>(channels * 3);
  ByteWriter w;
  w.Tag("RIFF").U32(static_cast<std::uint32_t>(4 + 48 + 12 + 8 + samples.size())).Tag("WAVE");
  w.Tag("fmt ").U32(40).U16(0xFFFE).U16(channels).U32(rate).U32(rate * block).U16(block).U16(24);
  w.U16(22).U16(24).U32(3).U32(1).U32(0x00100000).U32(0xAA000080).U32(0x719B3800);
  w.Tag("fact").U32(4).U32(static_cast<std::uint32_t>(samples.size() / block));
  w.Tag("data").U32(static_cast<std::uint32_t>(samples.size())).Raw(samples);
  return w.bytes();
}

struct Input {
  const char* name;
  Bytes bytes;
};

std::vector<Input> Inputs() {
  Bytes streamed = CanonicalWav(1, 44100, 16, Noise(2 * 140001, 11));
  streamed[40] = streamed[41] = streamed[42] = streamed[43] = 0;  // data size 0, as a recorder leaves it
  return {
      // Two and a half blocks, two stray bytes, and a LIST chunk after the samples.
      {"stereo24_list", CanonicalWav(2, 48000, 24, Noise(196608 * 5 / 2 + 2, 12), 0, testing_support::ListChunk())},
      {"mono16_streamed", streamed},
      // Odd frame counts in full blocks: the half-rate parity runs across them.
      {"mono24", CanonicalWav(1, 96000, 24, Noise(3 * (87381 * 2 + 5), 13))},
      {"three24", CanonicalWav(3, 8000, 24, Noise(9 * 30001, 14))},
      {"six24_extensible", ExtensibleWithFact(6, 48000, Noise(18 * 20001, 15))},
  };
}

struct ModeCase {
  convert::Mode mode;
  const char* flag;
};

TEST(SameBytesAsTheWindow, EveryModeOfEveryInput) {
  testing_support::TempDir dir;
  const ModeCase modes[] = {
      {convert::Mode::S24LE, nullptr}, {convert::Mode::S32LE, "--s32"}, {convert::Mode::HalfRate, "--half"}};
  for (const Input& input : Inputs()) {
    const std::string in = dir.File(std::string(input.name) + ".wav");
    testing_support::WriteFile(in, input.bytes);
    for (const ModeCase& m : modes) {
      SCOPED_TRACE(std::string(input.name) + " " + (m.flag != nullptr ? m.flag : "(S24_LE)"));

      // The window: the input chosen (its size, the header report), then the run.
      const std::string by_window = dir.File("window.wav");
      wav::WaveState state;
      testing_support::RecordingReport memo;
      ASSERT_EQ(wav::ChooseInput(in, state, memo).outcome, wav::Outcome::Ok);
      const convert::RunResult r = convert::Run(m.mode, in, by_window, state, memo);
      ASSERT_TRUE(r.ok);

      const std::string by_cli = dir.File("cli.wav");
      std::vector<std::string> args = {"-v", "-f", "-o", by_cli, in};
      if (m.flag != nullptr) args.insert(args.begin(), m.flag);
      const testing_support::Ran ran = testing_support::RunCli(args);
      ASSERT_EQ(ran.status, 0) << ran.err;

      const Bytes window_bytes = testing_support::ReadFile(by_window);
      EXPECT_GT(window_bytes.size(), 46u);
      EXPECT_TRUE(window_bytes == testing_support::ReadFile(by_cli)) << "the outputs differ";

      // Every line but the summary is a memo line after the input's name.
      std::vector<std::string> lines;
      std::istringstream text(ran.out);
      for (std::string line; std::getline(text, line);) lines.push_back(line);
      ASSERT_EQ(lines.size(), memo.lines.size() + 1);
      for (std::size_t i = 0; i < memo.lines.size(); ++i) EXPECT_EQ(lines[i], in + ": " + memo.lines[i]);
      EXPECT_EQ(lines.back().rfind(in + " -> " + by_cli + ": ", 0), 0u) << lines.back();
    }
  }
}

}  // namespace
