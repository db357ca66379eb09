// wavwiden-cli converting files: output names, which outputs it may write,
// several inputs with failures among them, what it prints, and names that are
// bytes rather than text. Every case runs the built program.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/run_program.h"
#include "tests/support/wav_bytes.h"

namespace {

using testing_support::Bytes;
using testing_support::CanonicalWav;
using testing_support::Exists;
using testing_support::FolderListing;
using testing_support::Le32At;
using testing_support::ReadFile;
using testing_support::RunCli;
using testing_support::TempDir;
using testing_support::WriteFile;

// Three frames of stereo S24_3LE at 48000 Hz, and what the S24_LE output of
// them must be: every sample gets a fourth byte repeating its sign.
const Bytes kSamples = {0x01, 0x02, 0x03, 0xff, 0xff, 0x7f, 0x00, 0x00, 0x80,
                        0x10, 0x20, 0xf0, 0x00, 0x00, 0x00, 0xaa, 0xbb, 0xcc};
const Bytes kWidened = {0x01, 0x02, 0x03, 0x00, 0xff, 0xff, 0x7f, 0x00, 0x00, 0x00, 0x80, 0xff,
                        0x10, 0x20, 0xf0, 0xff, 0x00, 0x00, 0x00, 0x00, 0xaa, 0xbb, 0xcc, 0xff};

Bytes Input() { return CanonicalWav(2, 48000, 24, kSamples); }

// The samples of a finished output, after its 46-byte header, checking that
// the header's sizes describe the file.
Bytes OutputSamples(const std::string& name) {
  const Bytes b = ReadFile(name);
  if (b.size() < 46) return {};
  EXPECT_EQ(Le32At(b, 4), b.size() - 8) << name;
  EXPECT_EQ(Le32At(b, 42), b.size() - 46) << name;
  return Bytes(b.begin() + 46, b.end());
}

TEST(CliOutputNames, DefaultIsTheInputNameLessItsExtensionWithTheModesSuffixInItsFolder) {
  struct Case {
    std::string input;
    std::vector<std::string> options;
    std::string output;
  };
  const Case cases[] = {
      {"song.wav", {}, "song_LE.wav"},
      {"song.wav", {"--s32"}, "song_LE.wav"},
      {"song.wav", {"--half"}, "song_HALF.wav"},
      {"song.wav", {"--half", "--s32"}, "song_HALF.wav"},
      {"LOUD.WAV", {}, "LOUD_LE.wav"},
      {"a.b.wav", {}, "a.b_LE.wav"},
      {".wav", {}, "_LE.wav"},  // as every earlier run named it
      {"take.aiff", {}, "take_LE.wav"},
      {"sub/x.wave", {}, "sub/x_LE.wav"},
      {"sub/ab", {}, "sub/ab_LE.wav"},  // never "su_LE.wav" outside its folder
      {"wav", {}, "wav_LE.wav"},
      {"sub/.hidden", {"--half"}, "sub/.hidden_HALF.wav"},
      {"my.takes/song", {}, "my.takes/song_LE.wav"},
      {"my.takes/x.wave", {"--out-dir", "out"}, "out/x_LE.wav"},
      {"sub/ab", {"--out-dir", "out"}, "out/ab_LE.wav"},
      {"sub/in.wav", {}, "sub/in_LE.wav"},
      {"\xe6\x9b\xb2.wav", {"--half"}, "\xe6\x9b\xb2_HALF.wav"},  // 曲.wav
      {"caf\xe9.wave", {}, "caf\xe9_LE.wav"},                     // Latin-1
      {"caf\xe9", {"--out-dir", "out"}, "out/caf\xe9_LE.wav"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    TempDir dir;
    ::mkdir(dir.File("sub").c_str(), 0777);
    ::mkdir(dir.File("my.takes").c_str(), 0777);
    WriteFile(dir.File(c.input), Input());
    std::vector<std::string> args = c.options;
    args.push_back(c.input);
    const testing_support::Ran ran = RunCli(args, testing_support::RunSettings().In(dir.path()));
    EXPECT_EQ(ran.status, 0) << ran.err;
    if (c.options.empty() || c.options.front() == "--out-dir") {
      EXPECT_EQ(OutputSamples(dir.File(c.output)), kWidened);
    } else {
      EXPECT_TRUE(Exists(dir.File(c.output)));
    }
    EXPECT_NE(ran.out.find(" -> " + c.output + ": "), std::string::npos) << ran.out;
  }
}

// A folder's files are named by the same rule; the walk takes ".wav" names
// only, so they are the names every earlier run gave.
TEST(CliOutputNames, AFolderWithADotInItsNameKeepsItsFilesOutputsBesideThem) {
  TempDir dir;
  ::mkdir(dir.File("v1.2").c_str(), 0777);
  ::mkdir(dir.File("v1.2/x.y").c_str(), 0777);
  WriteFile(dir.File("v1.2/a.WAV"), Input());
  WriteFile(dir.File("v1.2/x.y/b.c.wav"), Input());
  const testing_support::Ran out =
      RunCli({"--half", "--out-dir", "o.d", "v1.2"}, testing_support::RunSettings().In(dir.path()));
  EXPECT_EQ(out.status, 0) << out.err;
  EXPECT_TRUE(Exists(dir.File("o.d/a_HALF.wav")));
  EXPECT_TRUE(Exists(dir.File("o.d/x.y/b.c_HALF.wav")));
  const testing_support::Ran ran = RunCli({"v1.2"}, testing_support::RunSettings().In(dir.path()));
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(OutputSamples(dir.File("v1.2/a_LE.wav")), kWidened);
  EXPECT_EQ(OutputSamples(dir.File("v1.2/x.y/b.c_LE.wav")), kWidened);
}

TEST(CliOutputNames, OutputOptionNamesTheFile) {
  TempDir dir;
  WriteFile(dir.File("in.wav"), Input());
  const testing_support::Ran ran = RunCli({"-o", dir.File("other name.wav"), dir.File("in.wav")});
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(OutputSamples(dir.File("other name.wav")), kWidened);
  EXPECT_FALSE(Exists(dir.File("in_LE.wav")));

  const testing_support::Ran nowhere =
      RunCli({"-o", "no-such-folder/out.wav", "in.wav"}, testing_support::RunSettings().In(dir.path()));
  EXPECT_EQ(nowhere.status, 1);
  EXPECT_EQ(nowhere.err,
            "wavwiden-cli: in.wav: cannot create the output no-such-folder/out.wav (No such file or directory)\n");
}

TEST(CliSummary, OneLinePerConvertedFileWithFormatsRateChannelsAndSamples) {
  TempDir dir;
  WriteFile(dir.File("a.wav"), Input());
  WriteFile(dir.File("m.wav"), CanonicalWav(1, 44101, 16, testing_support::Noise(10, 3)));  // 5 frames of mono S16_LE
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
      {{"a.wav", "m.wav"},
       "a.wav -> a_LE.wav: S24_3LE -> S24_LE, 48000 Hz, 2 channels, 6 samples (3 frames)\n"
       "m.wav -> m_LE.wav: S16_LE -> S24_LE, 44101 Hz, 1 channel, 5 samples (5 frames)\n"},
      {{"-f", "--s32", "a.wav"}, "a.wav -> a_LE.wav: S24_3LE -> S32_LE, 48000 Hz, 2 channels, 6 samples (3 frames)\n"},
      // Frames 0 and 2 of 3 are kept; frames 0, 2 and 4 of 5.
      {{"--half", "a.wav", "m.wav"},
       "a.wav -> a_HALF.wav: S24_3LE -> S24_3LE, 48000 Hz -> 24000 Hz, 2 channels, 4 samples (2 frames)\n"
       "m.wav -> m_HALF.wav: S16_LE -> S16_LE, 44101 Hz -> 22050 Hz, 1 channel, 3 samples (3 frames)\n"},
      // The filter writes as many frames as dropping does.
      {{"-f", "--half=filter", "a.wav", "m.wav"},
       "a.wav -> a_HALF.wav: S24_3LE -> S24_3LE, 48000 Hz -> 24000 Hz, 2 channels, 4 samples (2 frames)\n"
       "m.wav -> m_HALF.wav: S16_LE -> S16_LE, 44101 Hz -> 22050 Hz, 1 channel, 3 samples (3 frames)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    const testing_support::Ran ran = RunCli(c.args, testing_support::RunSettings().In(dir.path()));
    EXPECT_EQ(ran.status, 0);
    EXPECT_EQ(ran.out, c.out);
    EXPECT_EQ(ran.err, "");
  }
}

// A full-scale square wave overshoots when it is low-pass filtered: the
// peaks are clipped, never wrapped round, and the count is said on stderr
// without making the run a failure.
TEST(CliSummary, TheFilterSaysHowManySamplesItClipped) {
  TempDir dir;
  const Bytes square = testing_support::FullScaleSquare(9600, 48, 16);
  WriteFile(dir.File("sq.wav"), CanonicalWav(1, 96000, 16, square));
  const testing_support::Ran ran =
      RunCli({"-q", "--half=filter", "sq.wav"}, testing_support::RunSettings().In(dir.path()));
  EXPECT_EQ(ran.status, 0);
  EXPECT_THAT(ran.err, ::testing::MatchesRegex("wavwiden-cli: sq\\.wav: [1-9][0-9]* samples clipped at full scale by "
                                               "the low-pass filter\n"));
  const Bytes out = ReadFile(dir.File("sq_HALF.wav"));
  ASSERT_EQ(out.size(), 46u + 4800u * 2);
  // Inside each half period the samples keep the square's sign: a wrapped
  // peak would jump to the other end of the scale.
  for (std::size_t k = 0; k < 4800; ++k) {
    const auto v = static_cast<std::int16_t>(out[46 + 2 * k] | (out[47 + 2 * k] << 8));
    const std::size_t phase = (2 * k) % 96;
    if (phase >= 8 && phase < 40) {
      EXPECT_GT(v, 16000) << k;
    } else if (phase >= 56 && phase < 88) {
      EXPECT_LT(v, -16000) << k;
    }
  }
}

TEST(CliForce, ExistingOutputIsRefusedWithoutForceAndReplacedWithIt) {
  TempDir dir;
  WriteFile(dir.File("in.wav"), Input());
  const Bytes old = {'k', 'e', 'e', 'p'};
  WriteFile(dir.File("in_LE.wav"), old);

  testing_support::Ran ran = RunCli({dir.File("in.wav")});
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.err, "wavwiden-cli: " + dir.File("in.wav") + ": the output " + dir.File("in_LE.wav") +
                         " exists (--force replaces it)\n");
  EXPECT_EQ(ran.out, "");
  EXPECT_EQ(ReadFile(dir.File("in_LE.wav")), old);

  ran = RunCli({"--force", dir.File("in.wav")});
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(OutputSamples(dir.File("in_LE.wav")), kWidened);
}

TEST(CliForce, ReplacesThroughASymbolicLinkToARegularFile) {
  TempDir dir;
  WriteFile(dir.File("in.wav"), Input());
  WriteFile(dir.File("target.wav"), {'o', 'l', 'd'});
  ASSERT_EQ(::symlink("target.wav", dir.File("out.wav").c_str()), 0);

  EXPECT_EQ(RunCli({"-o", dir.File("out.wav"), dir.File("in.wav")}).status, 1);
  EXPECT_EQ(ReadFile(dir.File("target.wav")), (Bytes{'o', 'l', 'd'}));

  const testing_support::Ran ran = RunCli({"-f", "-o", dir.File("out.wav"), dir.File("in.wav")});
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(OutputSamples(dir.File("target.wav")), kWidened);
  struct stat st {};
  ASSERT_EQ(::lstat(dir.File("out.wav").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST(CliForce, TheInputIsNeverItsOwnOutput) {
  TempDir dir;
  const Bytes input = Input();
  WriteFile(dir.File("in.wav"), input);
  ASSERT_EQ(::link(dir.File("in.wav").c_str(), dir.File("hard.wav").c_str()), 0);
  ASSERT_EQ(::symlink("in.wav", dir.File("soft.wav").c_str()), 0);
  ASSERT_EQ(::mkdir(dir.File("sub").c_str(), 0777), 0);

  for (const std::string output : {"in.wav", "./in.wav", "sub/../in.wav", "hard.wav", "soft.wav"}) {
    for (const bool force : {false, true}) {
      SCOPED_TRACE(output + (force ? " with --force" : ""));
      std::vector<std::string> args = {"-o", output, "in.wav"};
      if (force) args.insert(args.begin(), "--force");
      const testing_support::Ran ran = RunCli(args, testing_support::RunSettings().In(dir.path()));
      EXPECT_EQ(ran.status, 1);
      EXPECT_EQ(ran.err, "wavwiden-cli: in.wav: the output " + output + " is the input itself\n");
      EXPECT_EQ(ReadFile(dir.File("in.wav")), input);
    }
  }
  // Given as the INPUT through the link, the file is still refused as output.
  const testing_support::Ran ran =
      RunCli({"-f", "-o", "in.wav", "soft.wav"}, testing_support::RunSettings().In(dir.path()));
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ReadFile(dir.File("in.wav")), input);
}

TEST(CliForce, OnlyARegularFileIsEverReplaced) {
  TempDir dir;
  WriteFile(dir.File("in.wav"), Input());
  ASSERT_EQ(::mkfifo(dir.File("fifo.wav").c_str(), 0666), 0);
  ASSERT_EQ(::mkdir(dir.File("folder.wav").c_str(), 0777), 0);
  ASSERT_EQ(::symlink("fifo.wav", dir.File("to-fifo.wav").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere/x.wav", dir.File("dangling.wav").c_str()), 0);
  struct Case {
    std::string output;
    std::string cause;
  };
  const Case cases[] = {
      {"fifo.wav", "is a FIFO and is not replaced"},
      {"to-fifo.wav", "is a FIFO and is not replaced"},
      {"folder.wav", "is a folder and is not replaced"},
      {"dangling.wav", "is a symbolic link to nothing"},
  };
  for (const Case& c : cases) {
    for (const bool force : {false, true}) {
      SCOPED_TRACE(c.output + (force ? " with --force" : ""));
      std::vector<std::string> args = {"-o", c.output, "in.wav"};
      if (force) args.insert(args.begin(), "-f");
      const testing_support::Ran ran = RunCli(args, testing_support::RunSettings().In(dir.path()));
      EXPECT_EQ(ran.status, 1);
      const std::string cause = force ? c.cause : "exists (--force replaces it)";
      EXPECT_EQ(ran.err, "wavwiden-cli: in.wav: the output " + c.output + " " + cause + "\n");
    }
  }
  struct stat st {};
  ASSERT_EQ(::lstat(dir.File("fifo.wav").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  ASSERT_EQ(::lstat(dir.File("folder.wav").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_FALSE(Exists(dir.File("nowhere")));
}

TEST(CliForce, AnotherInputOrAnEarlierOutputIsNotOverwritten) {
  TempDir dir;
  const Bytes second = CanonicalWav(1, 8000, 16, testing_support::Noise(20, 9));
  WriteFile(dir.File("a.wav"), Input());
  WriteFile(dir.File("a_LE.wav"), second);  // a.wav's default output, and an INPUT itself
  WriteFile(dir.File("b.wav"), Input());
  WriteFile(dir.File("b.WAV"), Input());

  // a_LE.wav named beside a.wav is a.wav's output, never an input of its
  // own: refused as existing, replaced only with --force.
  testing_support::Ran ran = RunCli({"a.wav", "a_LE.wav"}, testing_support::RunSettings().In(dir.path()));
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.err, "wavwiden-cli: a.wav: the output a_LE.wav exists (--force replaces it)\n");
  EXPECT_EQ(ran.out, "");
  EXPECT_EQ(ReadFile(dir.File("a_LE.wav")), second);
  ran = RunCli({"-f", "a.wav", "a_LE.wav"}, testing_support::RunSettings().In(dir.path()));
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(ran.out, "a.wav -> a_LE.wav: S24_3LE -> S24_LE, 48000 Hz, 2 channels, 6 samples (3 frames)\n");
  EXPECT_EQ(OutputSamples(dir.File("a_LE.wav")), kWidened);
  EXPECT_FALSE(Exists(dir.File("a_LE_LE.wav")));

  // A folder INPUT is never an output: a folder named c_LE.wav stays an
  // INPUT of its own, and c.wav's output is refused.
  ::mkdir(dir.File("c_LE.wav").c_str(), 0777);
  WriteFile(dir.File("c.wav"), Input());
  ran = RunCli({"-f", "c.wav", "c_LE.wav"}, testing_support::RunSettings().In(dir.path()));
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.err,
            "wavwiden-cli: c_LE.wav: no WAV file below this folder\n"
            "wavwiden-cli: c.wav: the output c_LE.wav is another INPUT of this command\n");

  // b.wav and b.WAV both propose b_LE.wav: the second does not undo the first.
  ran = RunCli({"-f", "b.wav", "b.WAV"}, testing_support::RunSettings().In(dir.path()));
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.err, "wavwiden-cli: b.WAV: the output b_LE.wav was already written from another INPUT\n");
}

TEST(CliBatch, OneFailingInputLeavesTheOthersConverted) {
  TempDir dir;
  WriteFile(dir.File("1.wav"), Input());
  WriteFile(dir.File("text.wav"), Bytes(100, 'x'));                                           // not a WAV file
  WriteFile(dir.File("s12.wav"), CanonicalWav(1, 8000, 12, testing_support::Noise(64, 5), 2));  // 12 bits in 2 bytes
  testing_support::ByteWriter ulaw;
  ulaw.Tag("RIFF").U32(36 + 64).Tag("WAVE").Tag("fmt ").U32(16).FormatRecord(7, 1, 8000, 1, 8);
  ulaw.Tag("data").U32(64).Raw(testing_support::Noise(64, 5));
  WriteFile(dir.File("ulaw.wav"), ulaw.bytes());
  WriteFile(dir.File("nochan.wav"), CanonicalWav(0, 8000, 16, testing_support::Noise(64, 5), 2));
  WriteFile(dir.File("2.wav"), CanonicalWav(1, 8000, 16, testing_support::Noise(20, 6)));
  // More than the scan's 32768 bytes of junk before any "fmt ".
  testing_support::ByteWriter junk;
  junk.Tag("RIFF").U32(40000).Tag("WAVE").Raw(Bytes(40000, 0));
  WriteFile(dir.File("junk.wav"), junk.bytes());

  // A FIFO that no one writes to: the command must go on, not wait for it.
  ASSERT_EQ(::mkfifo(dir.File("fifo.wav").c_str(), 0666), 0);

  const testing_support::Ran ran = RunCli({"1.wav", "missing.wav", "text.wav", "s12.wav", "ulaw.wav", "nochan.wav",
                                           "/dev/null", "fifo.wav", "junk.wav", "2.wav"},
                                          testing_support::RunSettings().In(dir.path()));
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.out,
            "1.wav -> 1_LE.wav: S24_3LE -> S24_LE, 48000 Hz, 2 channels, 6 samples (3 frames)\n"
            "2.wav -> 2_LE.wav: S16_LE -> S24_LE, 8000 Hz, 1 channel, 10 samples (10 frames)\n");
  EXPECT_EQ(ran.err,
            "wavwiden-cli: missing.wav: cannot open the input (No such file or directory)\n"
            "wavwiden-cli: text.wav: not a RIFF/WAVE file\n"
            "wavwiden-cli: s12.wav: cannot convert 12-bit samples in 2-byte words\n"
            "wavwiden-cli: ulaw.wav: cannot convert µ-law samples (format tag 7)\n"
            "wavwiden-cli: nochan.wav: cannot convert a WAV file of 0 channels\n"
            "wavwiden-cli: /dev/null: the input is a device, not a WAV file\n"
            "wavwiden-cli: fifo.wav: the input is a FIFO, not a WAV file\n"
            "wavwiden-cli: junk.wav: no \"fmt \" chunk within the first 32768 bytes: not a WAV file\n");
  EXPECT_EQ(OutputSamples(dir.File("1_LE.wav")), kWidened);
  EXPECT_TRUE(Exists(dir.File("2_LE.wav")));
  // A refused input leaves no output behind, not even an empty one.
  for (const char* name :
       {"missing_LE.wav", "text_LE.wav", "s12_LE.wav", "ulaw_LE.wav", "nochan_LE.wav", "fifo_LE.wav", "junk_LE.wav"}) {
    EXPECT_FALSE(Exists(dir.File(name))) << name;
  }
}

TEST(CliBatch, AFailedWriteIsReportedAndLeavesNoOutput) {
  TempDir dir;
  // Three full blocks of stereo S24_3LE widen to 3 x 262144 bytes; the limit
  // lets one block and a half in.
  const std::size_t block_in = 196608;
  WriteFile(dir.File("big.wav"), CanonicalWav(2, 48000, 24, testing_support::Noise(3 * block_in, 7)));
  WriteFile(dir.File("small.wav"), Input());
  const testing_support::Ran ran = RunCli(
      {"big.wav", "small.wav"}, testing_support::RunSettings().In(dir.path()).FileSizeLimit(46 + 262144 + 131072));
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.err, "wavwiden-cli: big.wav: writing the output big_LE.wav failed (File too large)\n");
  EXPECT_EQ(ran.out, "small.wav -> small_LE.wav: S24_3LE -> S24_LE, 48000 Hz, 2 channels, 6 samples (3 frames)\n");
  // Nothing that could pass for a finished output stays, nor its temporary.
  EXPECT_FALSE(Exists(dir.File("big_LE.wav")));
  EXPECT_EQ(FolderListing(dir.path()), (std::vector<std::string>{"big.wav", "small.wav", "small_LE.wav"}));
}

TEST(CliBatch, AnOutputPastTheWavSizeLimitIsRefusedBeforeAnythingIsWritten) {
  TempDir dir;
  // A sparse input whose widened samples would pass 4 GiB: 3.3 GB of 24-bit
  // samples costs no disk.
  Bytes header = CanonicalWav(2, 48000, 24, {});
  const std::int64_t samples = 3'300'000'004;             // whole frames
  header[40] = header[41] = header[42] = header[43] = 0;  // data size 0: up to the end of the file
  WriteFile(dir.File("huge.wav"), header);
  ASSERT_EQ(::truncate(dir.File("huge.wav").c_str(), static_cast<off_t>(header.size() + samples)), 0);

  // (Without --rf64 never, such an output is written as RF64: rf64_test.cpp.)
  const testing_support::Ran ran =
      RunCli({"--rf64", "never", "huge.wav"}, testing_support::RunSettings().In(dir.path()));
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.err, "wavwiden-cli: huge.wav: the output would pass the 4 GiB limit of a WAV file\n");
  EXPECT_FALSE(Exists(dir.File("huge_LE.wav")));
}

TEST(CliOutput, QuietPrintsErrorsOnlyAndVerboseAddsTheHeaderReport) {
  TempDir dir;
  WriteFile(dir.File("in.wav"), Input());

  testing_support::Ran ran = RunCli({"-q", "in.wav", "missing.wav"}, testing_support::RunSettings().In(dir.path()));
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.out, "");
  EXPECT_EQ(ran.err, "wavwiden-cli: missing.wav: cannot open the input (No such file or directory)\n");
  EXPECT_TRUE(Exists(dir.File("in_LE.wav")));

  ran = RunCli({"-v", "-f", "--half", "in.wav"}, testing_support::RunSettings().In(dir.path()));
  EXPECT_EQ(ran.status, 0);
  const std::string walk =
      "in.wav: RIFF\nin.wav: 54\nin.wav: WAVE\nin.wav: +sub chanck 1\nin.wav: fmt \nin.wav: 16\n"
      "in.wav:  freq=48000\nin.wav:  channel=2\nin.wav:  navg=288000\nin.wav:  nblock=6\nin.wav:  nbit=24\n"
      "in.wav: +sub chanck 2\nin.wav: data\nin.wav: 18\n";
  EXPECT_EQ(ran.out, walk +
                         "in.wav: +simple data skip downsample to 1/2 half rate\n"
                         "in.wav: read_size0= 262140\n" +
                         walk +
                         "in.wav: ファイル書き込み終了\n"
                         "in.wav -> in_HALF.wav: S24_3LE -> S24_3LE, 48000 Hz -> 24000 Hz, 2 channels, 4 samples (2 "
                         "frames)\n");
}

TEST(CliOutput, VerboseShowsCraftedChunkIdsWithoutTheirControlCharacters) {
  TempDir dir;
  // The walk shows the first id whatever it is; the file still converts.
  Bytes input = Input();
  const Bytes escape = {0x1b, '[', '2', 'J'};
  std::copy(escape.begin(), escape.end(), input.begin());
  Bytes c1 = Input();  // CSI as the UTF-8 encoded C1 control U+009B
  const Bytes csi = {0xc2, 0x9b, '2', 'J'};
  std::copy(csi.begin(), csi.end(), c1.begin());
  WriteFile(dir.File("esc.wav"), input);
  WriteFile(dir.File("c1.wav"), c1);

  const testing_support::Ran ran = RunCli({"-v", "esc.wav", "c1.wav"}, testing_support::RunSettings().In(dir.path()));
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(ran.out.find('\x1b'), std::string::npos);
  EXPECT_EQ(ran.out.find("\xc2\x9b"), std::string::npos);
  EXPECT_NE(ran.out.find("esc.wav: \\x1b[2J\n"), std::string::npos) << ran.out;
  EXPECT_NE(ran.out.find("c1.wav: \\xc2\\x9b2J\n"), std::string::npos) << ran.out;
}

TEST(CliOutput, ProgressBarOnlyWhenStderrIsATerminal) {
  TempDir dir;
  // Several blocks, so that the bar moves.
  WriteFile(dir.File("in.wav"), CanonicalWav(2, 48000, 24, testing_support::Noise(4 * 196608, 8)));

  const testing_support::Ran on_terminal =
      RunCli({"in.wav"}, testing_support::RunSettings().In(dir.path()).ErrOnTerminal());
  EXPECT_EQ(on_terminal.status, 0);
  EXPECT_NE(on_terminal.err.find("\rin.wav [###############..............."), std::string::npos) << on_terminal.err;
  EXPECT_NE(on_terminal.err.find("] 100%"), std::string::npos);
  EXPECT_EQ(on_terminal.err.find('\n'), std::string::npos);  // the bar is taken off again, not left on a line
  EXPECT_EQ(on_terminal.out.find('%'), std::string::npos);

  const testing_support::Ran quiet =
      RunCli({"-q", "-f", "in.wav"}, testing_support::RunSettings().In(dir.path()).ErrOnTerminal());
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.err, "");

  const testing_support::Ran piped = RunCli({"-f", "in.wav"}, testing_support::RunSettings().In(dir.path()));
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.err, "");
}

TEST(CliOutput, AStdoutThatCannotBeWrittenIsAFailure) {
  TempDir dir;
  WriteFile(dir.File("in.wav"), Input());
  const testing_support::Ran ran =
      RunCli({"in.wav"}, testing_support::RunSettings().In(dir.path()).StdoutTo("/dev/full"));
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.err, "wavwiden-cli: cannot write the standard output (No space left on device)\n");
}

TEST(CliNames, NamesThatAreNotUtf8RoundTripByteForByte) {
  TempDir dir;
  // Latin-1 and Shift-JIS names, as older systems and Windows disks leave them.
  for (const std::string name : {"caf\xe9.wav", "\x83\x65\x83\x58\x83\x67.wav"}) {
    SCOPED_TRACE(name);
    WriteFile(dir.File(name), Input());
    const std::string stem = name.substr(0, name.size() - 4);
    const testing_support::Ran ran = RunCli({"--s32", name}, testing_support::RunSettings().In(dir.path()));
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.out,
              name + " -> " + stem + "_LE.wav: S24_3LE -> S32_LE, 48000 Hz, 2 channels, 6 samples (3 frames)\n");
    const Bytes out = OutputSamples(dir.File(stem + "_LE.wav"));
    EXPECT_EQ(out.size(), kWidened.size());
  }
  // A control character in a name is shown escaped, so that one message
  // stays one line; the file itself gets its name unchanged.
  WriteFile(dir.File("a\nb.wav"), Input());
  const testing_support::Ran ran = RunCli({"a\nb.wav"}, testing_support::RunSettings().In(dir.path()));
  EXPECT_EQ(ran.out, "a\\x0ab.wav -> a\\x0ab_LE.wav: S24_3LE -> S24_LE, 48000 Hz, 2 channels, 6 samples (3 frames)\n");
  EXPECT_TRUE(Exists(dir.File("a\nb_LE.wav")));
}

}  // namespace
