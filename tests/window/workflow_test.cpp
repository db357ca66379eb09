// The whole job in one window: choose the input, choose the output, convert,
// in each mode, and read the bytes written.

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/files.h"
#include "tests/support/wav_bytes.h"
#include "tests/support/window.h"

namespace window_test {
namespace {

using testing_support::CanonicalWav;
using testing_support::Click;
using testing_support::MemoLines;
using testing_support::OutputHeader;
using testing_support::ReadFile;
using testing_support::WindowTest;
using testing_support::WriteFile;

// The 46-byte header the program writes, then the data.
std::vector<std::uint8_t> OutputWav(std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
                                    std::uint16_t block_align, const std::vector<std::uint8_t>& data) {
  // The header's size field comes from data.size(), so a row in kJobs states its sample bytes once
  // and the header cannot disagree with them.
  std::vector<std::uint8_t> out =
      OutputHeader(channels, rate, bits, block_align, static_cast<std::uint32_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// Four stereo frames of S24_3LE: 0x123456, -2, the largest, the smallest, 1,
// -1, 0x00ff00, 0x800001.
const std::vector<std::uint8_t> kS24Samples = {
    0x56, 0x34, 0x12, 0xfe, 0xff, 0xff, 0xff, 0xff, 0x7f, 0x00, 0x00, 0x80,
    0x01, 0x00, 0x00, 0xff, 0xff, 0xff, 0x00, 0xff, 0x00, 0x01, 0x00, 0x80,
};
// Three mono frames of S16_LE: 0x1234, -1, the smallest.
const std::vector<std::uint8_t> kS16Samples = {0x34, 0x12, 0xff, 0xff, 0x00, 0x80};

// One conversion and the window state that selects it: half is the wanted state of CheckBox1, s32
// that of CheckBox2. The expected caption follows s32 alone, so a half-rate row still names a
// 32-bit container format on the button.
struct Job {
  const char* title;
  bool half, s32;
  std::vector<std::uint8_t> input;
  std::vector<std::uint8_t> output;
  std::string caption;  // of the convert button as the job starts, after the boxes were set
};

// Widening to S24_LE repeats the sign in the fourth byte: -2 goes from fe ff ff to fe ff ff ff.
// Widening to S32_LE puts a zero byte below instead: 0x123456 becomes 00 56 34 12. Half rate keeps
// frames 0, 2 and so on unchanged, so four frames leave two and three leave two. The order of the
// rows matters: the first caption has a space after "(3)", while the S24_LE rows that run after
// CheckBox2 has been switched on and off have none. The next test also uses rows 0 and 1 by index.
const Job kJobs[] = {
    {"S24_3LE to S24_LE", false, false, CanonicalWav(2, 48000, 24, kS24Samples),
     OutputWav(2, 48000, 24, 8,
               {0x56, 0x34, 0x12, 0x00, 0xfe, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f, 0x00, 0x00, 0x00, 0x80, 0xff,
                0x01, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff, 0x00, 0xff, 0x00, 0x00, 0x01, 0x00, 0x80, 0xff}),
     "(3) S24_LEへ変換"},
    {"S24_3LE to S32_LE", false, true, CanonicalWav(2, 48000, 24, kS24Samples),
     OutputWav(2, 48000, 32, 8,
               {0x00, 0x56, 0x34, 0x12, 0x00, 0xfe, 0xff, 0xff, 0x00, 0xff, 0xff, 0x7f, 0x00, 0x00, 0x00, 0x80,
                0x00, 0x01, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0x00, 0x00, 0xff, 0x00, 0x00, 0x01, 0x00, 0x80}),
     "(3)S32_LEへ変換"},
    // Both boxes: the half-rate box wins, whatever the button says.
    {"S24_3LE at half rate", true, true, CanonicalWav(2, 48000, 24, kS24Samples),
     OutputWav(2, 24000, 24, 6, {0x56, 0x34, 0x12, 0xfe, 0xff, 0xff, 0x01, 0x00, 0x00, 0xff, 0xff, 0xff}),
     "(3)S32_LEへ変換"},
    {"S16_LE to S24_LE", false, false, CanonicalWav(1, 44100, 16, kS16Samples),
     OutputWav(1, 44100, 24, 4, {0x00, 0x34, 0x12, 0x00, 0x00, 0xff, 0xff, 0xff, 0x00, 0x00, 0x80, 0xff}),
     "(3)S24_LEへ変換"},
    {"S16_LE to S32_LE", false, true, CanonicalWav(1, 44100, 16, kS16Samples),
     OutputWav(1, 44100, 32, 4, {0x00, 0x00, 0x34, 0x12, 0x00, 0x00, 0xff, 0xff, 0x00, 0x00, 0x00, 0x80}),
     "(3)S32_LEへ変換"},
    {"S16_LE at half rate", true, false, CanonicalWav(1, 44100, 16, kS16Samples),
     OutputWav(1, 22050, 16, 2, {0x34, 0x12, 0x00, 0x80}), "(3)S24_LEへ変換"},
};

TEST_F(WindowTest, TheFourStepsConvertInEveryMode) {
  // One window runs all the rows, so each job starts with the boxes as the job before it left
  // them.
  for (const Job& job : kJobs) {
    SCOPED_TRACE(job.title);
    // Names built from the title give each job its own pair of files, so no job meets an existing
    // output and the question about replacing it.
    const std::string in = dir_.File(std::string(job.title) + ".wav");
    const std::string out = dir_.File(std::string(job.title) + " out.wav");
    WriteFile(in, job.input);
    // The boxes are set as a user would, by clicking them.
    if (form_->CheckBox1->Checked() != job.half) Click(form_->CheckBox1);
    // A click toggles the box, hence the comparison first: clicking regardless would undo a state
    // carried over from the previous row.
    if (form_->CheckBox2->Checked() != job.s32) Click(form_->CheckBox2);

    // The answers are set up before the clicks that need them, the input for Button1 and the
    // output for Button2.
    questions_->OpenFile(in).SaveFile(out);
    Click(form_->Button1);
    Click(form_->Button2);
    ASSERT_TRUE(form_->Button4->Enabled());
    EXPECT_EQ(form_->Button4->Caption(), job.caption);
    Click(form_->Button4);

    EXPECT_EQ(ReadFile(out), job.output);
    EXPECT_EQ(ReadFile(in), job.input) << "the input was changed";
    EXPECT_EQ(MemoLines(*form_->Memo1).back(), "ファイル書き込み終了");
    EXPECT_EQ(form_->ProgressBar1->Position(), 100);
    // A finished conversion uses up the chosen output but not the input: Button2 alone is enough
    // to prepare another run, which the next test relies on.
    EXPECT_FALSE(form_->Button4->Enabled());
    EXPECT_TRUE(form_->Button2->Enabled());
  }
}

TEST_F(WindowTest, ASecondConversionToTheSameNameAsksBeforeReplacingTheFirst) {
  const std::string in = dir_.File("in.wav");
  const std::string out = dir_.File("out.wav");
  WriteFile(in, kJobs[0].input);
  // The second SaveFile and the IDYES both belong to the second click on Button2, when out already
  // exists.
  questions_->OpenFile(in).SaveFile(out).SaveFile(out).Press(IDYES);
  Click(form_->Button1);
  Click(form_->Button2);
  Click(form_->Button4);
  ASSERT_EQ(ReadFile(out), kJobs[0].output);
  Click(form_->Button2);
  EXPECT_FALSE(std::filesystem::exists(out)) << "Yes deletes at once, before any conversion";
  // Switches to S32_LE, so the second result differs from the first. Rows 0 and 1 share their
  // input and both give 32 data bytes, so only the contents can show that the file was written
  // anew.
  Click(form_->CheckBox2);
  Click(form_->Button4);
  EXPECT_EQ(ReadFile(out), kJobs[1].output);
}

// --- against sox, which we did not write

bool HaveSox() { return std::system("command -v sox >/dev/null 2>&1") == 0; }

int Shell(const std::string& command) { return std::system(command.c_str()); }

// Keeps names with spaces, such as "sox in.wav", as one shell word; s must not itself contain a
// single quote.
std::string Quoted(const std::string& s) { return "'" + s + "'"; }

TEST_F(WindowTest, SoxReadsBackWhatTheWindowWroteFromASoxFile) {
  if (!HaveSox()) GTEST_SKIP() << "sox is not installed (scripts/setup installs it)";
  // sox writes 24-bit audio with the 40-byte extensible format record.
  const std::string in = dir_.File("sox in.wav");
  ASSERT_EQ(Shell("sox -n -r 48000 -c 2 -b 24 " + Quoted(in) + " synth 0.2 sine 440 sine 660 gain -3"), 0);
  const std::string raw_in = dir_.File("in.s32");
  ASSERT_EQ(Shell("sox " + Quoted(in) + " -t s32 " + Quoted(raw_in)), 0);
  const std::vector<std::uint8_t> samples = ReadFile(raw_in);
  // 0.2 s at 48000 Hz is 9600 frames, each of 2 channels of 4 bytes: 76800 bytes.
  ASSERT_EQ(samples.size(), 9600u * 2 * 4);

  struct Mode {
    const char* name;
    bool half;
  };
  for (const Mode mode : {Mode{"S32_LE", false}, Mode{"half rate", true}}) {
    SCOPED_TRACE(mode.name);
    const std::string out = dir_.File(std::string(mode.name) + ".wav");
    if (form_->CheckBox1->Checked() != mode.half) Click(form_->CheckBox1);
    // CheckBox2 stays on for both modes; in the second one the half-rate box takes precedence over
    // it.
    if (!form_->CheckBox2->Checked()) Click(form_->CheckBox2);
    questions_->OpenFile(in).SaveFile(out);
    Click(form_->Button1);
    ASSERT_TRUE(form_->Button2->Enabled()) << "sox's 24-bit file is an input";
    Click(form_->Button2);
    Click(form_->Button4);

    const std::string raw_out = dir_.File(std::string(mode.name) + ".s32");
    ASSERT_EQ(Shell("sox " + Quoted(out) + " -t s32 " + Quoted(raw_out)), 0) << "sox cannot read the output";
    const std::vector<std::uint8_t> decoded = ReadFile(raw_out);
    if (!mode.half) {
      // Widening 24 bits to 32 loses nothing, so sox must decode the output to exactly the words
      // it gave for the input.
      EXPECT_EQ(decoded, samples);
    } else {
      // Every second frame of 8 bytes, from the first.
      std::vector<std::uint8_t> even;
      // Of the 9600 frames, 0, 2, up to 9598 are kept: 4800 frames, 38400 bytes.
      for (std::size_t f = 0; f < samples.size() / 8; f += 2) {
        even.insert(even.end(), samples.begin() + static_cast<std::ptrdiff_t>(8 * f),
                    samples.begin() + static_cast<std::ptrdiff_t>(8 * f + 8));
      }
      EXPECT_EQ(decoded, even);
      // The raw samples carry no rate, so a header still saying 48000 would pass the comparison
      // above; sox is asked for the rate separately.
      FILE* info = ::popen(("sox --i -r " + Quoted(out)).c_str(), "r");
      ASSERT_NE(info, nullptr);
      char rate[32] = {};
      ASSERT_NE(std::fgets(rate, sizeof rate, info), nullptr);
      ::pclose(info);
      // fgets keeps the newline that sox prints after the number.
      EXPECT_EQ(std::string(rate), "24000\n");
    }
  }
}

}  // namespace
}  // namespace window_test
