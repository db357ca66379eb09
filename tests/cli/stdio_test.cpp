// wavwiden-cli in shell pipelines: - as INPUT, -o - as output, run by bash
// exactly as a user types them, and held to the same program converting
// files by name.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/run_program.h"
#include "tests/support/wav_bytes.h"

namespace {

using testing_support::Bytes;
using testing_support::ByteWriter;
using testing_support::CanonicalWav;
using testing_support::Noise;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

testing_support::Ran Shell(const TempDir& dir, const std::string& script,
                           const testing_support::RunSettings& settings = {}) {
  return testing_support::RunShell(dir.path(), script, settings);
}

std::string Replace(std::string s, const std::string& from, const std::string& to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
  return s;
}

// As ffmpeg streams it: both sizes unknown. Two and a half blocks of stereo
// S24_3LE and two bytes of a sample the stream ends inside, which the output
// leaves out with a line that says so.
const std::string kLeftOut = "the input ends inside a frame: its last 2 bytes were left out\n";
Bytes UnknownSize() {
  Bytes b = CanonicalWav(2, 48000, 24, Noise(196608 * 5 / 2 + 2, 31));
  for (const int at : {4, 40}) std::fill_n(b.begin() + at, 4, 0xFF);
  return b;
}

// A file's output, with both sizes as a pipe gets them.
Bytes Unsized(Bytes b) {
  for (const int at : {4, 42}) std::fill_n(b.begin() + at, 4, 0xFF);
  return b;
}

TEST(CliStdio, EveryPlacementOfTheStreamsWritesTheFilesBytes) {
  struct Input {
    const char* name;
    Bytes bytes;
  };
  const Input inputs[] = {
      {"unknown size, ends inside a sample", UnknownSize()},
      {"declared size, a LIST after the samples",
       CanonicalWav(1, 44100, 16, Noise(2 * 150001, 32), 0, testing_support::ListChunk())},
  };
  struct Placement {
    std::string script;
    bool piped;           // out.wav came through a pipe: sizes unknown
    bool summary_on_err;  // the WAV went to stdout
    std::string shown_in, shown_out;
  };
  const Placement placements[] = {
      {R"(cat in.wav | "$1" - -o out.wav)", false, false, "(standard input)", "out.wav"},
      {R"("$1" -o - in.wav > out.wav)", false, true, "in.wav", "(standard output)"},
      {R"(cat in.wav | "$1" - -o - > out.wav)", false, true, "(standard input)", "(standard output)"},
      {R"(cat in.wav | "$1" - -o - | cat > out.wav)", true, true, "(standard input)", "(standard output)"},
      {R"("$1" -o - in.wav | cat > out.wav)", true, true, "in.wav", "(standard output)"},
  };
  for (const Input& in : inputs) {
    for (const char* mode : {"--s32", "--half"}) {
      TempDir dir;
      WriteFile(dir.File("in.wav"), in.bytes);
      const testing_support::Ran ref = Shell(dir, std::string(R"("$1" )") + mode + " -o ref.wav in.wav");
      ASSERT_EQ(ref.status, 0) << ref.err;
      // The file run's word on a frame it left out, which every placement
      // gives as well.
      EXPECT_EQ(ref.err, &in == &inputs[0] ? "wavwiden-cli: in.wav: " + kLeftOut : "");
      const Bytes want = ReadFile(dir.File("ref.wav"));
      for (const Placement& p : placements) {
        SCOPED_TRACE(std::string(in.name) + ", " + mode + ": " + p.script);
        const std::string script = Replace(p.script, R"("$1" )", std::string(R"("$1" )") + mode + " ");
        const testing_support::Ran ran = Shell(dir, "rm -f out.wav\n" + script);
        EXPECT_EQ(ran.status, 0) << ran.err;
        EXPECT_TRUE(ReadFile(dir.File("out.wav")) == (p.piped ? Unsized(want) : want));
        // The summary names the streams, and never lands among the WAV bytes.
        const std::string summary =
            Replace(Replace(ref.out, "in.wav -> ", p.shown_in + " -> "), "ref.wav:", p.shown_out + ":");
        const std::string left_out = Replace(ref.err, "in.wav: ", p.shown_in + ": ");
        EXPECT_EQ(p.summary_on_err ? ran.err : ran.out, p.summary_on_err ? left_out + summary : summary);
        EXPECT_EQ(p.summary_on_err ? ran.out : ran.err, p.summary_on_err ? "" : left_out);
      }
    }
  }
}

TEST(CliStdio, VerboseListsTheStreamsHeaderOnceAwayFromTheWav) {
  TempDir dir;
  WriteFile(dir.File("in.wav"), UnknownSize());
  const testing_support::Ran file = Shell(dir, R"("$1" -v -o ref.wav in.wav)");
  ASSERT_EQ(file.status, 0);
  // The file's report: the header when chosen, again in the run, then the
  // run's own lines. A stream's header is walked once.
  std::vector<std::string> lines;
  for (std::size_t at = 0, end; (end = file.out.find('\n', at)) != std::string::npos; at = end + 1) {
    lines.push_back(Replace(file.out.substr(at, end + 1 - at), "in.wav", "(standard input)"));
  }
  const std::size_t listing = 14;  // a canonical header
  ASSERT_GT(lines.size(), 2 * listing);
  std::string want;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The line on the frame left out comes before the summary, as it does
    // on the standard error beside the file's report.
    if (i + 1 == lines.size()) want += "wavwiden-cli: (standard input): " + kLeftOut;
    if (i < listing || i >= 2 * listing) want += lines[i];
  }
  want = Replace(want, "ref.wav", "(standard output)");

  const testing_support::Ran ran = Shell(dir, R"(cat in.wav | "$1" -v - -o - | cat > out.wav)");
  EXPECT_EQ(ran.status, 0);
  EXPECT_EQ(ran.out, "");
  EXPECT_EQ(ran.err, want);
}

TEST(CliStdioFaults, TheReaderGoingAwayStopsTheRunAtOnceWithOneLine) {
  TempDir dir;
  const Bytes big = CanonicalWav(2, 48000, 24, Noise(8 << 20, 33));
  WriteFile(dir.File("big.wav"), big);
  // The header alone, sizes unknown: with /dev/zero behind it, a stream
  // that never ends.
  const Bytes stream = UnknownSize();
  const Bytes header(stream.begin(), stream.begin() + 44);
  WriteFile(dir.File("header.wav"), header);
  struct Case {
    std::string script;  // prints our exit status
    std::string shown;   // the input as the message names it
  };
  const Case cases[] = {
      // A file-sized stream, and a player (here head) that stops early.
      {R"("$1" - -o - < big.wav 2> err.txt | head -c 1000 > /dev/null; echo "${PIPESTATUS[0]}")", "(standard input)"},
      // A producer that never ends: the run must not wait for its end.
      {R"({ cat header.wav; cat /dev/zero; } | timeout 60 "$1" - -o - 2> err.txt | head -c 1000 > /dev/null
          echo "${PIPESTATUS[1]}")",
       "(standard input)"},
      // A file by name into the pipe.
      {R"(timeout 60 "$1" -o - big.wav 2> err.txt | head -c 1000 > /dev/null; echo "${PIPESTATUS[0]}")", "big.wav"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    const testing_support::Ran ran = Shell(dir, "set +o pipefail\n" + c.script);
    EXPECT_EQ(ran.out, "1\n");
    const std::string line =
        "wavwiden-cli: " + c.shown + ": the program reading the standard output has gone (Broken pipe)\n";
    EXPECT_TRUE(ReadFile(dir.File("err.txt")) == Bytes(line.begin(), line.end())) << line;
  }
}

// Bad input on the standard input: the error the same bytes get as a file,
// status 1, and nothing at all on the standard output.
TEST(CliStdioFaults, BadStreamsGetTheFilesErrorAndWriteNothing) {
  const Bytes wav = CanonicalWav(2, 48000, 24, Noise(6000, 34));
  ByteWriter junk;
  junk.Tag("RIFF").U32(0xFFFFFFFF).Tag("WAVE").Tag("JUNK").U32(40000).Fill(40000, 'j').Raw(wav);
  struct Case {
    const char* name;
    Bytes bytes;
    // The stream's cause where it is not the file's: a file that is no
    // RIFF/WAVE file at all is looked at again to say what it is, and a
    // stream, read once, cannot be.
    std::string stream_cause{};
  };
  const Case cases[] = {
      {"ends inside the header", Bytes(wav.begin(), wav.begin() + 30)},
      {"empty",
       {},
       "not a WAV file: no RIFF header"},
      {"no fmt within the bound", junk.bytes()},
      {"garbage", Noise(100000, 35), "no \"fmt \" chunk within the first 32768 bytes: not a WAV file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteFile(dir.File("in.wav"), c.bytes);
    const testing_support::Ran file = Shell(dir, R"("$1" -o ref.wav in.wav)");
    EXPECT_EQ(file.status, 1);
    const testing_support::Ran ran = Shell(dir, R"(cat in.wav | "$1" - -o - | wc -c)");
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.out, "0\n");
    if (c.stream_cause.empty()) {
      EXPECT_EQ(ran.err, Replace(Replace(file.err, "in.wav:", "(standard input):"), "ref.wav", "(standard output)"));
    } else {
      EXPECT_EQ(ran.err, "wavwiden-cli: (standard input): " + c.stream_cause + "\n");
    }
    EXPECT_NE(ran.err, "");
  }
}

TEST(CliStdioFaults, TerminalsAreRefusedWithStatusTwo) {
  TempDir dir;
  WriteFile(dir.File("in.wav"), UnknownSize());
  const testing_support::Ran out =
      testing_support::RunCli({"-o", "-", "in.wav"}, testing_support::RunSettings().In(dir.path()).OutOnTerminal());
  EXPECT_EQ(out.status, 2);
  EXPECT_EQ(out.out, "");
  EXPECT_EQ(out.err,
            "wavwiden-cli: will not write WAV data to a terminal (redirect the standard output, or pipe it to a "
            "player)\n");

  const testing_support::Ran in =
      testing_support::RunCli({"-", "-o", "out.wav"}, testing_support::RunSettings().In(dir.path()).InOnTerminal());
  EXPECT_EQ(in.status, 2);
  EXPECT_EQ(in.err,
            "wavwiden-cli: will not read WAV data from a terminal (redirect the standard input, or pipe a WAV stream "
            "into it)\n");
  EXPECT_FALSE(testing_support::Exists(dir.File("out.wav")));
}

TEST(CliStdioProgress, AStreamOfUnknownLengthShowsBytesNotPercent) {
  TempDir dir;
  WriteFile(dir.File("in.wav"), UnknownSize());
  const testing_support::Ran ran =
      Shell(dir, R"(cat in.wav | "$1" - -o out.wav)", testing_support::RunSettings().ErrOnTerminal());
  EXPECT_EQ(ran.status, 0);
  const std::string first = "\r(standard input) 0 B";
  EXPECT_EQ(ran.err.substr(0, first.size()), first) << ran.err;
  EXPECT_EQ(ran.err.find('%'), std::string::npos) << ran.err;
  // Wiped at the end: the summary goes to stdout on a clean line, and so
  // does the line on the frame left out.
  const std::string left_out = "wavwiden-cli: (standard input): " + kLeftOut;
  const std::string err = Replace(ran.err, "\r\n", "\n");  // the terminal's line ends
  ASSERT_GT(err.size(), left_out.size());
  EXPECT_EQ(err.substr(err.size() - left_out.size()), left_out) << ran.err;
  EXPECT_EQ(err[err.size() - left_out.size() - 1], '\r');

  // Quiet: no bar; the frame left out is still told, as an error would be.
  const testing_support::Ran quiet =
      Shell(dir, R"(cat in.wav | "$1" -q -f - -o out.wav)", testing_support::RunSettings().ErrOnTerminal());
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(Replace(quiet.err, "\r\n", "\n"), left_out);
}

}  // namespace
