// The command line and the window drive one engine: for the same input and
// mode, wavwiden-cli writes the very bytes that TForm1 writes when a user goes
// through its steps, and its verbose report is the window's memo, line for
// line, less the lines only the window shows.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/run_program.h"
#include "tests/support/wav_bytes.h"
#include "tests/support/window.h"

namespace {

using testing_support::Bytes;
using testing_support::ByteWriter;
using testing_support::CanonicalWav;
using testing_support::Click;
using testing_support::ListChunk;
using testing_support::MemoLines;
using testing_support::Noise;
using testing_support::ReadFile;
using testing_support::WindowTest;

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
      {"stereo24_list", CanonicalWav(2, 48000, 24, Noise(196608 * 5 / 2 + 2, 12), 0, ListChunk())},
      {"mono16_streamed", streamed},
      // Odd frame counts in full blocks: the half-rate parity runs across them.
      {"mono24", CanonicalWav(1, 96000, 24, Noise(3 * (87381 * 2 + 5), 13))},
      {"three24", CanonicalWav(3, 8000, 24, Noise(9 * 30001, 14))},
      {"six24_extensible", ExtensibleWithFact(6, 48000, Noise(18 * 20001, 15))},
  };
}

// A mode as the window's two boxes set it, and as the command line's option.
struct ModeCase {
  bool half;
  bool s32;
  const char* flag;
};

// One window for all the conversions, as a user makes them one after another.
class SameBytesAsTheWindow : public WindowTest {};

TEST_F(SameBytesAsTheWindow, EveryModeOfEveryInput) {
  const ModeCase modes[] = {{false, false, nullptr}, {false, true, "--s32"}, {true, false, "--half"}};
  for (const Input& input : Inputs()) {
    const std::string in = dir_.File(std::string(input.name) + ".wav");
    testing_support::WriteFile(in, input.bytes);
    for (const ModeCase& m : modes) {
      SCOPED_TRACE(std::string(input.name) + " " + (m.flag != nullptr ? m.flag : "(S24_LE)"));

      // The window: the input chosen in step (1), the output named in step
      // (2), the boxes ticked for the mode, then step (3). The last output
      // goes first, so that step (2) has nothing to ask.
      const std::string by_window = dir_.File("window.wav");
      std::filesystem::remove(by_window);
      questions_->OpenFile(in).SaveFile(by_window);
      Click(form_->Button1);
      ASSERT_TRUE(form_->Button2->Enabled()) << "the window refused the input";
      Click(form_->Button2);
      if (form_->CheckBox1->Checked() != m.half) Click(form_->CheckBox1);
      if (form_->CheckBox2->Checked() != m.s32) Click(form_->CheckBox2);
      ASSERT_TRUE(form_->Button4->Enabled()) << "the window refused the output";
      Click(form_->Button4);
      ASSERT_EQ(questions_->pending(), 0u);
      const std::vector<std::string> memo = MemoLines(*form_->Memo1);
      ASSERT_EQ(memo.back(), "ファイル書き込み終了");

      const std::string by_cli = dir_.File("cli.wav");
      std::vector<std::string> args = {"-v", "-f", "-o", by_cli, in};
      if (m.flag != nullptr) args.insert(args.begin(), m.flag);
      const testing_support::Ran ran = testing_support::RunCli(args);
      ASSERT_EQ(ran.status, 0) << ran.err;

      const Bytes window_bytes = ReadFile(by_window);
      EXPECT_GT(window_bytes.size(), 46u);
      EXPECT_TRUE(window_bytes == ReadFile(by_cli)) << "the outputs differ";

      // The memo holds the header report of step (1), the window's own three
      // summary lines, the output's name from step (2), then the run's report.
      // The command line prints all but the window's own lines.
      const auto named = std::find(memo.begin(), memo.end(), by_window);
      ASSERT_NE(named, memo.end()) << "no output name in the memo";
      ASSERT_GE(named - memo.begin(), 3);
      std::vector<std::string> reported(memo.begin(), named - 3);
      reported.insert(reported.end(), named + 1, memo.end());

      // Every line but the summary is a memo line after the input's name.
      std::vector<std::string> lines;
      std::istringstream text(ran.out);
      for (std::string line; std::getline(text, line);) lines.push_back(line);
      ASSERT_EQ(lines.size(), reported.size() + 1);
      for (std::size_t i = 0; i < reported.size(); ++i) EXPECT_EQ(lines[i], in + ": " + reported[i]);
      EXPECT_EQ(lines.back().rfind(in + " -> " + by_cli + ": ", 0), 0u) << lines.back();
    }
  }
}

}  // namespace
