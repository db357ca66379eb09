// wavwiden-cli converting files: output names, which outputs it may write,
// several inputs with failures among them, what it prints, and names that are
// bytes rather than text. Every case runs the built program.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cli_support.h"

namespace {

using cli_test::Bytes;
using cli_test::Exists;
using cli_test::ReadFile;
using cli_test::RunCli;
using cli_test::TempDir;
using cli_test::Wav;
using cli_test::WriteFile;

std::uint32_t Le32(const Bytes& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// Three frames of stereo S24_3LE at 48000 Hz, and what the S24_LE output of
// them must be: every sample gets a fourth byte repeating its sign.
const Bytes kSamples = {0x01, 0x02, 0x03, 0xff, 0xff, 0x7f, 0x00, 0x00, 0x80,
                        0x10, 0x20, 0xf0, 0x00, 0x00, 0x00, 0xaa, 0xbb, 0xcc};
const Bytes kWidened = {0x01, 0x02, 0x03, 0x00, 0xff, 0xff, 0x7f, 0x00, 0x00, 0x00, 0x80, 0xff,
                        0x10, 0x20, 0xf0, 0xff, 0x00, 0x00, 0x00, 0x00, 0xaa, 0xbb, 0xcc, 0xff};

Bytes Input() { return Wav(2, 48000, 24, kSamples); }

// The samples of a finished output, after its 46-byte header, checking that
// the header's sizes describe the file.
Bytes OutputSamples(const std::string& name) {
  const Bytes b = ReadFile(name);
  if (b.size() < 46) return {};
  EXPECT_EQ(Le32(b, 4), b.size() - 8) << name;
  EXPECT_EQ(Le32(b, 42), b.size() - 46) << name;
  return Bytes(b.begin() + 46, b.end());
}

TEST(CliOutputNames, DefaultIsTheInputNameLessFourBytesWithTheModesSuffix) {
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
      {"take.aiff", {}, "take._LE.wav"},  // the last four bytes go, whatever they are
      {"wav", {}, "_LE.wav"},             // four bytes or fewer: the suffix alone
      {"sub/in.wav", {}, "sub/in_LE.wav"},
      {"\xe6\x9b\xb2.wav", {"--half"}, "\xe6\x9b\xb2_HALF.wav"},  // 曲.wav
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    TempDir dir;
    ::mkdir((dir / "sub").c_str(), 0777);
    WriteFile(dir / c.input, Input());
    std::vector<std::string> args = c.options;
    args.push_back(c.input);
    const cli_test::Ran ran = RunCli(args, cli_test::RunSettings().In(dir.path()));
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_TRUE(Exists(dir / c.output));
    EXPECT_NE(ran.out.find(" -> " + c.output + ": "), std::string::npos) << ran.out;
  }
}

TEST(CliOutputNames, OutputOptionNamesTheFile) {
  TempDir dir;
  WriteFile(dir / "in.wav", Input());
  const cli_test::Ran ran = RunCli({"-o", dir / "other name.wav", dir / "in.wav"});
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(OutputSamples(dir / "other name.wav"), kWidened);
  EXPECT_FALSE(Exists(dir / "in_LE.wav"));

  const cli_test::Ran nowhere =
      RunCli({"-o", "no-such-folder/out.wav", "in.wav"}, cli_test::RunSettings().In(dir.path()));
  EXPECT_EQ(nowhere.status, 1);
  EXPECT_EQ(nowhere.err,
            "wavwiden-cli: in.wav: cannot create the output no-such-folder/out.wav (No such file or directory)\n");
}

TEST(CliSummary, OneLinePerConvertedFileWithFormatsRateChannelsAndSamples) {
  TempDir dir;
  WriteFile(dir / "a.wav", Input());
  WriteFile(dir / "m.wav", Wav(1, 44101, 16, cli_test::Noise(10, 3)));  // 5 frames of mono S16_LE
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    const cli_test::Ran ran = RunCli(c.args, cli_test::RunSettings().In(dir.path()));
    EXPECT_EQ(ran.status, 0);
    EXPECT_EQ(ran.out, c.out);
    EXPECT_EQ(ran.err, "");
  }
}

TEST(CliForce, ExistingOutputIsRefusedWithoutForceAndReplacedWithIt) {
  TempDir dir;
  WriteFile(dir / "in.wav", Input());
  const Bytes old = {'k', 'e', 'e', 'p'};
  WriteFile(dir / "in_LE.wav", old);

  cli_test::Ran ran = RunCli({dir / "in.wav"});
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.err, "wavwiden-cli: " + (dir / "in.wav") + ": the output " + (dir / "in_LE.wav") +
                         " exists (--force replaces it)\n");
  EXPECT_EQ(ran.out, "");
  EXPECT_EQ(ReadFile(dir / "in_LE.wav"), old);

  ran = RunCli({"--force", dir / "in.wav"});
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(OutputSamples(dir / "in_LE.wav"), kWidened);
}

TEST(CliForce, ReplacesThroughASymbolicLinkToARegularFile) {
  TempDir dir;
  WriteFile(dir / "in.wav", Input());
  WriteFile(dir / "target.wav", {'o', 'l', 'd'});
  ASSERT_EQ(::symlink("target.wav", (dir / "out.wav").c_str()), 0);

  EXPECT_EQ(RunCli({"-o", dir / "out.wav", dir / "in.wav"}).status, 1);
  EXPECT_EQ(ReadFile(dir / "target.wav"), (Bytes{'o', 'l', 'd'}));

  const cli_test::Ran ran = RunCli({"-f", "-o", dir / "out.wav", dir / "in.wav"});
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(OutputSamples(dir / "target.wav"), kWidened);
  struct stat st {};
  ASSERT_EQ(::lstat((dir / "out.wav").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST(CliForce, TheInputIsNeverItsOwnOutput) {
  TempDir dir;
  const Bytes input = Input();
  WriteFile(dir / "in.wav", input);
  ASSERT_EQ(::link((dir / "in.wav").c_str(), (dir / "hard.wav").c_str()), 0);
  ASSERT_EQ(::symlink("in.wav", (dir / "soft.wav").c_str()), 0);
  ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0777), 0);

  for (const std::string output : {"in.wav", "./in.wav", "sub/../in.wav", "hard.wav", "soft.wav"}) {
    for (const bool force : {false, true}) {
      SCOPED_TRACE(output + (force ? " with --force" : ""));
      std::vector<std::string> args = {"-o", output, "in.wav"};
      if (force) args.insert(args.begin(), "--force");
      const cli_test::Ran ran = RunCli(args, cli_test::RunSettings().In(dir.path()));
      EXPECT_EQ(ran.status, 1);
      EXPECT_EQ(ran.err, "wavwiden-cli: in.wav: the output " + output + " is the input itself\n");
      EXPECT_EQ(ReadFile(dir / "in.wav"), input);
    }
  }
  // Given as the INPUT through the link, the file is still refused as output.
  const cli_test::Ran ran = RunCli({"-f", "-o", "in.wav", "soft.wav"}, cli_test::RunSettings().In(dir.path()));
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ReadFile(dir / "in.wav"), input);
}

TEST(CliForce, OnlyARegularFileIsEverReplaced) {
  TempDir dir;
  WriteFile(dir / "in.wav", Input());
  ASSERT_EQ(::mkfifo((dir / "fifo.wav").c_str(), 0666), 0);
  ASSERT_EQ(::mkdir((dir / "folder.wav").c_str(), 0777), 0);
  ASSERT_EQ(::symlink("fifo.wav", (dir / "to-fifo.wav").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere/x.wav", (dir / "dangling.wav").c_str()), 0);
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
      const cli_test::Ran ran = RunCli(args, cli_test::RunSettings().In(dir.path()));
      EXPECT_EQ(ran.status, 1);
      const std::string cause = force ? c.cause : "exists (--force replaces it)";
      EXPECT_EQ(ran.err, "wavwiden-cli: in.wav: the output " + c.output + " " + cause + "\n");
    }
  }
  struct stat st {};
  ASSERT_EQ(::lstat((dir / "fifo.wav").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  ASSERT_EQ(::lstat((dir / "folder.wav").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_FALSE(Exists(dir / "nowhere"));
}

TEST(CliForce, AnotherInputOrAnEarlierOutputIsNotOverwritten) {
  TempDir dir;
  const Bytes second = Wav(1, 8000, 16, cli_test::Noise(20, 9));
  WriteFile(dir / "a.wav", Input());
  WriteFile(dir / "a_LE.wav", second);  // a.wav's default output, and an INPUT itself
  WriteFile(dir / "b.wav", Input());
  WriteFile(dir / "b.WAV", Input());

  cli_test::Ran ran = RunCli({"-f", "a.wav", "a_LE.wav"}, cli_test::RunSettings().In(dir.path()));
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.err, "wavwiden-cli: a.wav: the output a_LE.wav is another INPUT of this command\n");
  EXPECT_EQ(ran.out, "a_LE.wav -> a_LE_LE.wav: S16_LE -> S24_LE, 8000 Hz, 1 channel, 10 samples (10 frames)\n");

  // b.wav and b.WAV both propose b_LE.wav: the second does not undo the first.
  ran = RunCli({"-f", "b.wav", "b.WAV"}, cli_test::RunSettings().In(dir.path()));
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.err, "wavwiden-cli: b.WAV: the output b_LE.wav was already written from another INPUT\n");
}

TEST(CliBatch, OneFailingInputLeavesTheOthersConverted) {
  TempDir dir;
  WriteFile(dir / "1.wav", Input());
  WriteFile(dir / "text.wav", Bytes(100, 'x'));                           // not a WAV file
  WriteFile(dir / "f32.wav", Wav(2, 48000, 32, cli_test::Noise(64, 5)));  // 32-bit samples
  WriteFile(dir / "s8.wav", Wav(1, 8000, 8, cli_test::Noise(64, 5)));
  WriteFile(dir / "nochan.wav", Wav(0, 8000, 16, cli_test::Noise(64, 5), {}, 2));
  WriteFile(dir / "2.wav", Wav(1, 8000, 16, cli_test::Noise(20, 6)));
  // More than the scan's 32768 bytes of junk before any "fmt ".
  cli_test::ByteWriter junk;
  junk.Tag("RIFF").U32(40000).Tag("WAVE").Raw(Bytes(40000, 0));
  WriteFile(dir / "junk.wav", junk.bytes());

  // A FIFO that no one writes to: the command must go on, not wait for it.
  ASSERT_EQ(::mkfifo((dir / "fifo.wav").c_str(), 0666), 0);

  const cli_test::Ran ran = RunCli(
      {"1.wav", "missing.wav", "text.wav", "f32.wav", "s8.wav", "nochan.wav", ".", "fifo.wav", "junk.wav", "2.wav"},
      cli_test::RunSettings().In(dir.path()));
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.out,
            "1.wav -> 1_LE.wav: S24_3LE -> S24_LE, 48000 Hz, 2 channels, 6 samples (3 frames)\n"
            "2.wav -> 2_LE.wav: S16_LE -> S24_LE, 8000 Hz, 1 channel, 10 samples (10 frames)\n");
  EXPECT_EQ(ran.err,
            "wavwiden-cli: missing.wav: cannot open the input (No such file or directory)\n"
            "wavwiden-cli: text.wav: not a PCM WAV file of S24_3LE or S16_LE samples (bits per sample 0, bytes per "
            "frame 0, channels 0)\n"
            "wavwiden-cli: f32.wav: not a PCM WAV file of S24_3LE or S16_LE samples (bits per sample 32, bytes per "
            "frame 8, channels 2)\n"
            "wavwiden-cli: s8.wav: not a PCM WAV file of S24_3LE or S16_LE samples (bits per sample 8, bytes per "
            "frame 1, channels 1)\n"
            "wavwiden-cli: nochan.wav: not a PCM WAV file of S24_3LE or S16_LE samples (bits per sample 16, bytes "
            "per frame 2, channels 0)\n"
            "wavwiden-cli: .: the input is a folder, not a WAV file\n"
            "wavwiden-cli: fifo.wav: the input is a FIFO, not a WAV file\n"
            "wavwiden-cli: junk.wav: no \"fmt \" chunk within the first 32768 bytes: not a WAV file\n");
  EXPECT_EQ(OutputSamples(dir / "1_LE.wav"), kWidened);
  EXPECT_TRUE(Exists(dir / "2_LE.wav"));
  // A refused input leaves no output behind, not even an empty one.
  for (const char* name :
       {"missing_LE.wav", "text_LE.wav", "f32_LE.wav", "s8_LE.wav", "nochan_LE.wav", "fifo_LE.wav", "junk_LE.wav"}) {
    EXPECT_FALSE(Exists(dir / name)) << name;
  }
}

TEST(CliBatch, AFailedWriteIsReportedAndTheOutputHoldsTheBlocksWritten) {
  TempDir dir;
  // Three full blocks of stereo S24_3LE widen to 3 x 262144 bytes; the limit
  // lets one block and a half in.
  const std::size_t block_in = 196608;
  WriteFile(dir / "big.wav", Wav(2, 48000, 24, cli_test::Noise(3 * block_in, 7)));
  WriteFile(dir / "small.wav", Input());
  const cli_test::Ran ran =
      RunCli({"big.wav", "small.wav"}, cli_test::RunSettings().In(dir.path()).FileSizeLimit(46 + 262144 + 131072));
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.err, "wavwiden-cli: big.wav: writing the output big_LE.wav failed (File too large)\n");
  EXPECT_EQ(ran.out, "small.wav -> small_LE.wav: S24_3LE -> S24_LE, 48000 Hz, 2 channels, 6 samples (3 frames)\n");
  // What stays is a whole WAV file of exactly the first block.
  EXPECT_EQ(OutputSamples(dir / "big_LE.wav").size(), 262144u);
}

TEST(CliBatch, AnOutputPastTheWavSizeLimitIsRefusedBeforeAnythingIsWritten) {
  TempDir dir;
  // A sparse input whose widened samples would pass 4 GiB: 3.3 GB of 24-bit
  // samples costs no disk.
  Bytes header = Wav(2, 48000, 24, {});
  const std::int64_t samples = 3'300'000'004;             // whole frames
  header[40] = header[41] = header[42] = header[43] = 0;  // data size 0: up to the end of the file
  WriteFile(dir / "huge.wav", header);
  ASSERT_EQ(::truncate((dir / "huge.wav").c_str(), static_cast<off_t>(header.size() + samples)), 0);

  const cli_test::Ran ran = RunCli({"huge.wav"}, cli_test::RunSettings().In(dir.path()));
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.err, "wavwiden-cli: huge.wav: the output would pass the 4 GiB limit of a WAV file\n");
  EXPECT_FALSE(Exists(dir / "huge_LE.wav"));
}

TEST(CliOutput, QuietPrintsErrorsOnlyAndVerboseAddsTheHeaderReport) {
  TempDir dir;
  WriteFile(dir / "in.wav", Input());

  cli_test::Ran ran = RunCli({"-q", "in.wav", "missing.wav"}, cli_test::RunSettings().In(dir.path()));
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.out, "");
  EXPECT_EQ(ran.err, "wavwiden-cli: missing.wav: cannot open the input (No such file or directory)\n");
  EXPECT_TRUE(Exists(dir / "in_LE.wav"));

  ran = RunCli({"-v", "-f", "--half", "in.wav"}, cli_test::RunSettings().In(dir.path()));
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
  WriteFile(dir / "esc.wav", input);
  WriteFile(dir / "c1.wav", c1);

  const cli_test::Ran ran = RunCli({"-v", "esc.wav", "c1.wav"}, cli_test::RunSettings().In(dir.path()));
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(ran.out.find('\x1b'), std::string::npos);
  EXPECT_EQ(ran.out.find("\xc2\x9b"), std::string::npos);
  EXPECT_NE(ran.out.find("esc.wav: \\x1b[2J\n"), std::string::npos) << ran.out;
  EXPECT_NE(ran.out.find("c1.wav: \\xc2\\x9b2J\n"), std::string::npos) << ran.out;
}

TEST(CliOutput, ProgressBarOnlyWhenStderrIsATerminal) {
  TempDir dir;
  // Several blocks, so that the bar moves.
  WriteFile(dir / "in.wav", Wav(2, 48000, 24, cli_test::Noise(4 * 196608, 8)));

  const cli_test::Ran on_terminal = RunCli({"in.wav"}, cli_test::RunSettings().In(dir.path()).ErrOnTerminal());
  EXPECT_EQ(on_terminal.status, 0);
  EXPECT_NE(on_terminal.err.find("\rin.wav [###############..............."), std::string::npos) << on_terminal.err;
  EXPECT_NE(on_terminal.err.find("] 100%"), std::string::npos);
  EXPECT_EQ(on_terminal.err.find('\n'), std::string::npos);  // the bar is taken off again, not left on a line
  EXPECT_EQ(on_terminal.out.find('%'), std::string::npos);

  const cli_test::Ran quiet = RunCli({"-q", "-f", "in.wav"}, cli_test::RunSettings().In(dir.path()).ErrOnTerminal());
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.err, "");

  const cli_test::Ran piped = RunCli({"-f", "in.wav"}, cli_test::RunSettings().In(dir.path()));
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.err, "");
}

TEST(CliOutput, AStdoutThatCannotBeWrittenIsAFailure) {
  TempDir dir;
  WriteFile(dir / "in.wav", Input());
  const cli_test::Ran ran = RunCli({"in.wav"}, cli_test::RunSettings().In(dir.path()).StdoutTo("/dev/full"));
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.err, "wavwiden-cli: cannot write the standard output (No space left on device)\n");
}

TEST(CliNames, NamesThatAreNotUtf8RoundTripByteForByte) {
  TempDir dir;
  // Latin-1 and Shift-JIS names, as older systems and Windows disks leave them.
  for (const std::string name : {"caf\xe9.wav", "\x83\x65\x83\x58\x83\x67.wav"}) {
    SCOPED_TRACE(name);
    WriteFile(dir / name, Input());
    const std::string stem = name.substr(0, name.size() - 4);
    const cli_test::Ran ran = RunCli({"--s32", name}, cli_test::RunSettings().In(dir.path()));
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.out,
              name + " -> " + stem + "_LE.wav: S24_3LE -> S32_LE, 48000 Hz, 2 channels, 6 samples (3 frames)\n");
    const Bytes out = OutputSamples(dir / (stem + "_LE.wav"));
    EXPECT_EQ(out.size(), kWidened.size());
  }
  // A control character in a name is shown escaped, so that one message
  // stays one line; the file itself gets its name unchanged.
  WriteFile(dir / "a\nb.wav", Input());
  const cli_test::Ran ran = RunCli({"a\nb.wav"}, cli_test::RunSettings().In(dir.path()));
  EXPECT_EQ(ran.out, "a\\x0ab.wav -> a\\x0ab_LE.wav: S24_3LE -> S24_LE, 48000 Hz, 2 channels, 6 samples (3 frames)\n");
  EXPECT_TRUE(Exists(dir / "a\nb_LE.wav"));
}

}  // namespace
