// The output's header beyond its 46 bytes, through the built wavwiden-cli:
// RF64 (--rf64 auto, never, always; files, pipes and streams) and the
// channels' speakers in an extensible "fmt " with --keep-metadata. Each
// header is taken apart byte by byte here, and read by ffprobe, ffmpeg and
// sox, which we did not write.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/run_program.h"
#include "tests/support/wav_bytes.h"

namespace {

using testing_support::Bytes;
using testing_support::ByteWriter;
using testing_support::Le16At;
using testing_support::Le32At;
using testing_support::Le64At;
using testing_support::Ran;
using testing_support::ReadFile;
using testing_support::RunCli;
using testing_support::RunProgram;
using testing_support::RunSettings;
using testing_support::TempDir;
using testing_support::WriteFile;

std::string Tag(const Bytes& b, std::size_t at) {
  return at + 4 <= b.size() ? std::string(reinterpret_cast<const char*>(b.data() + at), 4) : std::string();
}

// A shell command line run in dir with the built program as "$W".
Ran Shell(const std::string& dir, const std::string& line) {
  return RunProgram({"/bin/bash", "-c", "set -o pipefail; W='" + std::string(WAVWIDEN_CLI) + "'; " + line},
                    RunSettings().In(dir));
}

// What ffprobe says of a file's first stream: "channel_layout|duration_ts".
std::string Probe(const std::string& dir, const std::string& name) {
  const Ran r = Shell(dir,
                      "ffprobe -v error -select_streams a:0 -show_entries stream=channel_layout,duration_ts "
                      "-of default=nw=1:nk=1 '" +
                          name + "' | paste -sd'|'");
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out.substr(0, r.out.find('\n'));
}

const Bytes kSamples = testing_support::Noise(6 * 1000, 5);  // 1000 stereo 24-bit frames

// --- RF64: a table of what each --rf64 writes where

TEST(CliRf64, EachChoiceWritesItsHeaderAndEveryReaderTakesIt) {
  TempDir dir;
  WriteFile(dir.File("in.wav"), testing_support::CanonicalWav(2, 48000, 24, kSamples));
  // Today's output, byte for byte: the header of 46 bytes and the widened samples.
  ASSERT_EQ(RunCli({"-q", "--rf64", "never", "in.wav", "-o", "never.wav"}, RunSettings().In(dir.path())).status, 0);
  const Bytes today = ReadFile(dir.File("never.wav"));
  ASSERT_EQ(today.size(), 46u + 8000u);
  EXPECT_EQ(Bytes(today.begin(), today.begin() + 46), testing_support::OutputHeader(2, 48000, 24, 8, 8000));
  const Bytes widened(today.begin() + 46, today.end());

  struct Case {
    const char* name;
    std::string line;  // run in dir; its output is out.wav
    bool rf64;         // an RF64 header; otherwise today's
    bool sized;        // its sizes count the samples; otherwise "unknown"
  };
  const Case cases[] = {
      {"auto, a file under 4 GiB", "\"$W\" -q in.wav -o out.wav", false, true},
      {"auto said, a file under 4 GiB", "\"$W\" -q --rf64 auto in.wav -o out.wav", false, true},
      {"always, a file", "\"$W\" -q --rf64 always --verify in.wav -o out.wav", true, true},
      {"always, a stream into a file", "cat in.wav | \"$W\" -q --rf64 always - -o out.wav", true, true},
      {"auto, into a pipe", "\"$W\" -q in.wav -o - | cat > out.wav", false, false},
      {"always, into a pipe", "\"$W\" -q --rf64 always in.wav -o - | cat > out.wav", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(dir.File("out.wav"));
    const Ran ran = Shell(dir.path(), c.line);
    ASSERT_EQ(ran.status, 0) << ran.err;
    const Bytes out = ReadFile(dir.File("out.wav"));
    if (!c.rf64) {
      Bytes want = today;
      if (!c.sized) {
        // The pipe's header as ever: both sizes "unknown".
        for (const std::size_t at : {4u, 42u}) std::memset(want.data() + at, 0xFF, 4);
      }
      EXPECT_EQ(out, want);
    } else {
      ASSERT_EQ(out.size(), 82u + 8000u);
      EXPECT_EQ(Tag(out, 0), "RF64");
      EXPECT_EQ(Le32At(out, 4), 0xFFFFFFFFu);
      EXPECT_EQ(Tag(out, 8), "WAVE");
      EXPECT_EQ(Tag(out, 12), "ds64");
      EXPECT_EQ(Le32At(out, 16), 28u);
      if (c.sized) {
        EXPECT_EQ(Le64At(out, 20), out.size() - 8);
        EXPECT_EQ(Le64At(out, 28), 8000u);
        EXPECT_EQ(Le64At(out, 36), 1000u);  // frames
      } else {
        EXPECT_EQ(Le64At(out, 20), 0x7FFFFFFFFFFFF000u);
        EXPECT_EQ(Le64At(out, 28), 0x7FFFFFFFFFFFF000u);
        EXPECT_EQ(Le64At(out, 36), 0u);
      }
      EXPECT_EQ(Le32At(out, 44), 0u);
      // Today's "fmt " and "data", behind the ds64; the data size "see ds64".
      Bytes fmt_and_data(today.begin() + 12, today.begin() + 42);
      EXPECT_EQ(Bytes(out.begin() + 48, out.begin() + 78), fmt_and_data);
      EXPECT_EQ(Le32At(out, 78), 0xFFFFFFFFu);
      EXPECT_EQ(Bytes(out.begin() + 82, out.end()), widened);
    }
    // ffmpeg, from the file and from a pipe, and sox read it as they read
    // today's output (ffmpeg: all 2000 samples; sox takes the 24 bits per
    // sample that the header declares as packed, today as here).
    for (const char* read : {"ffmpeg -v error -i F -f s32le -", "cat F | ffmpeg -v error -f wav -i - -f s32le -",
                             "sox -V1 F -t s32 -", "cat F | sox -V1 -t wav - -t s32 -"}) {
      SCOPED_TRACE(read);
      const std::string line = read;
      const std::size_t f = line.find('F');
      const auto of = [&](const char* name) {
        const std::string one = std::string(line).replace(f, 1, name);
        return Shell(dir.path(), one + " | wc -c; " + one + " | md5sum");
      };
      const Ran got = of("out.wav");
      const Ran want = of("never.wav");
      EXPECT_EQ(got.status, 0) << got.err;
      EXPECT_EQ(got.out, want.out);
      if (line.find("ffmpeg") != std::string::npos) {
        EXPECT_EQ(got.out.substr(0, 5), "8000\n");
      }
    }
  }
}

// A sparse input whose widened samples pass 4 GiB: 3.3 GB of 24-bit samples
// cost no disk. Only dry runs here (the file itself is the large tests').
TEST(CliRf64, PastFourGibAutoWouldWriteRf64AndNeverRefuses) {
  TempDir dir;
  Bytes header = testing_support::CanonicalWav(2, 48000, 24, {});
  header[40] = header[41] = header[42] = header[43] = 0;  // data size 0: up to the end of the file
  WriteFile(dir.File("huge.wav"), header);
  ASSERT_EQ(::truncate(dir.File("huge.wav").c_str(), static_cast<off_t>(header.size() + 3'300'000'004LL)), 0);
  const Ran never = RunCli({"-q", "--rf64", "never", "huge.wav"}, RunSettings().In(dir.path()));
  EXPECT_EQ(never.status, 1);
  EXPECT_EQ(never.err, "wavwiden-cli: huge.wav: the output would pass the 4 GiB limit of a WAV file\n");
  EXPECT_FALSE(testing_support::Exists(dir.File("huge_LE.wav")));
  for (const char* rf64 : {"auto", "always"}) {
    SCOPED_TRACE(rf64);
    const Ran dry = RunCli({"-n", "--json", "--rf64", rf64, "huge.wav"}, RunSettings().In(dir.path()));
    EXPECT_EQ(dry.status, 0) << dry.err;
    EXPECT_EQ(nlohmann::json::parse(dry.out)["status"], "would be converted") << dry.out;
  }
  const Ran bad = RunCli({"--rf64", "sometimes", "huge.wav"}, RunSettings().In(dir.path()));
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("--rf64 takes auto, never or always"), std::string::npos) << bad.err;
}

// --- RF64 and BW64 inputs

// An RF64 file by hand: the ds64 counts `declared` bytes of samples, the
// data chunk says 0xFFFFFFFF, and a LIST chunk follows the samples.
Bytes LongFormWav(const char* id, const Bytes& samples, std::uint64_t declared) {
  const Bytes list = testing_support::ListChunk();
  ByteWriter w;
  w.Tag(id).U32(0xFFFFFFFF).Tag("WAVE").Tag("ds64").U32(28);
  const std::uint64_t riff = 4 + 36 + 24 + 8 + samples.size() + list.size();
  w.U32(static_cast<std::uint32_t>(riff)).U32(0).U32(static_cast<std::uint32_t>(declared)).U32(0);
  w.U32(static_cast<std::uint32_t>(declared / 4)).U32(0).U32(0);
  w.Tag("fmt ").U32(16).FormatRecord(1, 2, 44100, 4, 16);
  w.Tag("data").U32(0xFFFFFFFF).Raw(samples).Raw(list);
  return w.bytes();
}

TEST(CliRf64, Rf64AndBw64InputsAreReadByTheirDs64Sizes) {
  TempDir dir;
  const Bytes samples = testing_support::Noise(400, 9);  // 100 frames
  struct Case {
    const char* id;
    std::int64_t frames;  // what the output holds
  };
  // A RIFF file with the same chunks has no ds64 to go by: its data size
  // "unknown" runs to the end of the file, the LIST chunk's 24 bytes too
  // (6 frames).
  const Case cases[] = {{"RF64", 100}, {"BW64", 100}, {"RIFF", 106}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    WriteFile(dir.File("in.wav"), LongFormWav(c.id, samples, samples.size()));
    const Ran ran = RunCli({"-q", "--verify", "in.wav", "-o", "out.wav", "-f"}, RunSettings().In(dir.path()));
    ASSERT_EQ(ran.status, 0) << ran.err;
    const Bytes out = ReadFile(dir.File("out.wav"));
    EXPECT_EQ(Le32At(out, 42), c.frames * 8);
    EXPECT_EQ(out.size(), 46u + static_cast<std::size_t>(c.frames) * 8);
    // Read as a stream, the same samples: the ds64 bounds them there too.
    const Ran streamed = Shell(dir.path(), "cat in.wav | \"$W\" -q --verify - -o piped.wav -f");
    ASSERT_EQ(streamed.status, 0) << streamed.err;
    EXPECT_EQ(streamed.err, "");
    EXPECT_EQ(ReadFile(dir.File("piped.wav")), out);
  }
  // ffmpeg's own RF64 file and its plain one of the same sound give the
  // same samples.
  const Ran made = Shell(dir.path(),
                         "ffmpeg -v error -f lavfi -i sine=440:d=0.2 -ac 2 -c:a pcm_s24le -rf64 always "
                         "rf.wav && ffmpeg -v error -i rf.wav -c:a pcm_s24le plain.wav && head -c 4 rf.wav");
  ASSERT_EQ(made.status, 0) << made.err;
  ASSERT_EQ(made.out, "RF64");
  ASSERT_EQ(RunCli({"-q", "--s32", "rf.wav", "plain.wav"}, RunSettings().In(dir.path())).status, 0);
  const Bytes from_rf64 = ReadFile(dir.File("rf_LE.wav"));
  const Bytes from_plain = ReadFile(dir.File("plain_LE.wav"));
  ASSERT_GT(from_plain.size(), 46u + 8 * 8000);
  EXPECT_EQ(Bytes(from_rf64.begin() + 46, from_rf64.end()), Bytes(from_plain.begin() + 46, from_plain.end()));
}

// An input of any sample format in an RF64 or BW64 file, with chunks
// before its samples (LIST, cue) and one of odd size after them (id3).
Bytes LongFormWithChunks(const char* id, std::uint16_t tag, std::uint16_t bits, const Bytes& samples) {
  const Bytes list = testing_support::ListChunk();
  const Bytes cue = ByteWriter().Tag("cue ").U32(28).U32(1).U32(1).U32(0).Tag("data").U32(0).U32(0).U32(3).bytes();
  const Bytes after = ByteWriter().Tag("id3 ").U32(5).Tag("ID3x").Fill(1, 0xAB).Fill(1).bytes();  // and its pad byte
  const auto block = static_cast<std::uint16_t>(2 * bits / 8);
  const std::uint64_t riff = 4 + 36 + 24 + list.size() + cue.size() + 8 + samples.size() + after.size();
  ByteWriter w;
  w.Tag(id).U32(0xFFFFFFFF).Tag("WAVE").Tag("ds64").U32(28);
  w.U32(static_cast<std::uint32_t>(riff)).U32(0).U32(static_cast<std::uint32_t>(samples.size())).U32(0);
  w.U32(static_cast<std::uint32_t>(samples.size() / block)).U32(0).U32(0);
  w.Tag("fmt ").U32(16).FormatRecord(tag, 2, 48000, block, bits);
  w.Raw(list).Raw(cue).Tag("data").U32(0xFFFFFFFF).Raw(samples).Raw(after);
  return w.bytes();
}

// A file's chunk ids in their order, and where its samples lie (the ds64's
// data size for RF64).
struct Walked {
  std::vector<std::string> ids;
  std::size_t data_at = 0;
  std::uint64_t data_size = 0;
};
Walked Walk(const Bytes& b) {
  Walked w;
  std::uint64_t ds64_data = 0;
  for (std::size_t at = 12; at + 8 <= b.size();) {
    const std::string id = Tag(b, at);
    std::uint64_t size = Le32At(b, at + 4);
    if (id == "ds64") ds64_data = Le64At(b, at + 16);
    if (id == "data") {
      if (size == 0xFFFFFFFF) size = ds64_data;
      w.data_at = at + 8;
      w.data_size = size;
    }
    w.ids.push_back(id);
    at += 8 + size + (size & 1);
  }
  return w;
}

// The inputs beyond 16 and 24 bits in RF64 and BW64 files, with chunks
// before and after the samples: --keep-metadata keeps each in its place,
// --verify holds the output to them, --md5 hashes the samples alone, and the
// JSON line counts every byte of the file (the chunk behind the samples
// too) and says when the header is RF64's. ffprobe reads the output to its
// last frame.
TEST(CliRf64, NewInputsInRf64FilesKeepTheirChunksAndReportEveryByte) {
  TempDir dir;
  struct Format {
    const char* name;
    std::uint16_t tag;
    std::uint16_t bits;
  };
  const Format formats[] = {{"U8", 1, 8}, {"S32_LE", 1, 32}, {"FLOAT_LE", 3, 32}, {"FLOAT64_LE", 3, 64}};
  for (const char* id : {"RF64", "BW64"}) {
    for (const Format& f : formats) {
      const Bytes samples = testing_support::Noise(2u * f.bits / 8 * 60, f.bits);  // 60 frames (NaN too)
      WriteFile(dir.File("in.wav"), LongFormWithChunks(id, f.tag, f.bits, samples));
      for (const bool always : {false, true}) {
        SCOPED_TRACE(std::string(id) + ", " + f.name + (always ? ", --rf64 always" : ", --rf64 auto"));
        const Ran ran = RunCli({"--json", "--verify", "--md5", "--keep-metadata", "--s32", "--rf64",
                                always ? "always" : "auto", "-f", "in.wav", "-o", "out.wav"},
                               RunSettings().In(dir.path()));
        ASSERT_EQ(ran.status, 0) << ran.err;
        const nlohmann::json j = nlohmann::json::parse(ran.out);
        const Bytes out = ReadFile(dir.File("out.wav"));
        const Walked walked = Walk(out);
        const std::vector<std::string> ids =
            always ? std::vector<std::string>{"ds64", "fmt ", "LIST", "cue ", "data", "id3 "}
                   : std::vector<std::string>{"fmt ", "LIST", "cue ", "data", "id3 "};
        EXPECT_EQ(walked.ids, ids);
        EXPECT_EQ(Tag(out, 0), always ? "RF64" : "RIFF");
        EXPECT_EQ(walked.data_size, 60u * 8);
        EXPECT_EQ(j["input_format"], f.name);
        EXPECT_EQ(j["verified"], true) << ran.out;
        EXPECT_EQ(j["frames"], 60);
        EXPECT_EQ(j["bytes"], out.size());
        EXPECT_EQ(j.contains("rf64"), always) << ran.out;
        EXPECT_EQ(j.value("rf64", false), always);
        const Ran md5 = Shell(dir.path(), "tail -c +" + std::to_string(walked.data_at + 1) + " out.wav | head -c " +
                                              std::to_string(walked.data_size) + " | md5sum | cut -d' ' -f1");
        EXPECT_EQ(j["md5"].get<std::string>() + "\n", md5.out);
        const std::string probed = Probe(dir.path(), "out.wav");
        EXPECT_EQ(probed.substr(probed.find('|') + 1), "60") << probed;
      }
    }
  }
}

// --- channel layouts

// A 5.1 input as sox writes it (extensible "fmt ", mask 0x3F).
class CliLayout : public ::testing::Test {
 protected:
  void SetUp() override {
    const Ran made = Shell(dir_.path(),
                           "sox -n -r 48000 -b 24 -c 6 six.wav synth 0.1 sine 440 sine 550 sine 660 "
                           "sine 770 sine 880 sine 990");
    ASSERT_EQ(made.status, 0) << made.err;
    ASSERT_EQ(Probe(dir_.path(), "six.wav"), "5.1|4800");
  }
  TempDir dir_;
};

TEST_F(CliLayout, KeepMetadataKeepsTheSpeakersOfTheChannelsKept) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::uint32_t mask;   // 0: the plain 18-byte "fmt "
    std::uint16_t valid;  // valid bits of the extensible "fmt "
    const char* layout;   // as ffprobe names it
  };
  const Case cases[] = {
      {"all six", {"--keep-metadata"}, 0x3F, 24, "5.1"},
      // 32 valid bits: ffmpeg and sox read 24 valid bits in a 32-bit word wrong.
      {"all six, S32_LE", {"--keep-metadata", "--s32"}, 0x3F, 32, "5.1"},
      {"all six, half rate", {"--keep-metadata", "--half"}, 0x3F, 24, "5.1"},
      {"front left and right", {"--keep-metadata", "--map", "1,2"}, 0x3, 24, "stereo"},
      {"the first three", {"--keep-metadata", "--channels", "3"}, 0x7, 24, "3.0"},
      {"reordered: no speakers", {"--keep-metadata", "--map", "2,1"}, 0, 0, "unknown"},
      {"a silent channel: no speakers", {"--keep-metadata", "--map", "1,0"}, 0, 0, "unknown"},
      {"without --keep-metadata", {}, 0, 0, "unknown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"-q", "-f", "--verify"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::vector<std::string> plain_args = args;
    args.insert(args.end(), {"six.wav", "-o", "out.wav"});
    // The same run without the layout: today's output.
    std::erase(plain_args, "--keep-metadata");
    plain_args.insert(plain_args.end(), {"six.wav", "-o", "plain.wav"});
    const Ran ran = RunCli(args, RunSettings().In(dir_.path()));
    ASSERT_EQ(ran.status, 0) << ran.err;
    ASSERT_EQ(RunCli(plain_args, RunSettings().In(dir_.path())).status, 0);
    const Bytes out = ReadFile(dir_.File("out.wav"));
    const Bytes plain = ReadFile(dir_.File("plain.wav"));
    const std::string probed = Probe(dir_.path(), "out.wav");
    EXPECT_EQ(probed.substr(0, probed.find('|')), c.layout);
    // ffmpeg and sox take the samples as they take today's output's.
    for (const char* read : {"ffmpeg -v error -i F -f s32le -", "sox -V1 F -t s32 -"}) {
      const std::string line = read;
      const auto of = [&](const char* name) {
        return Shell(dir_.path(), std::string(line).replace(line.find('F'), 1, name) + " | md5sum").out;
      };
      EXPECT_EQ(of("out.wav"), of("plain.wav")) << read;
    }
    if (c.mask == 0) {
      EXPECT_EQ(out, plain);
      continue;
    }
    ASSERT_EQ(out.size(), plain.size() + 22);
    EXPECT_EQ(Le32At(out, 4), out.size() - 8);
    EXPECT_EQ(Le32At(out, 16), 40u);
    EXPECT_EQ(Le16At(out, 20), 0xFFFE);
    EXPECT_EQ(Bytes(out.begin() + 22, out.begin() + 36), Bytes(plain.begin() + 22, plain.begin() + 36));
    EXPECT_EQ(Le16At(out, 36), 22u);  // cbSize
    EXPECT_EQ(Le16At(out, 38), c.valid);
    EXPECT_EQ(Le32At(out, 40), c.mask);
    const Bytes pcm = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    EXPECT_EQ(Bytes(out.begin() + 44, out.begin() + 60), pcm);
    EXPECT_EQ(Bytes(out.begin() + 60, out.end()), Bytes(plain.begin() + 38, plain.end()));
  }
}

TEST_F(CliLayout, Rf64AndTheLayoutTogetherReadBackWhole) {
  const Ran ran = RunCli({"-q", "--json", "--verify", "--md5", "--keep-metadata", "--rf64", "always", "--s32",
                          "six.wav", "-o", "both.wav"},
                         RunSettings().In(dir_.path()));
  ASSERT_EQ(ran.status, 0) << ran.err;
  const nlohmann::json j = nlohmann::json::parse(ran.out);
  EXPECT_EQ(j["verified"], true);
  EXPECT_EQ(Probe(dir_.path(), "both.wav"), "5.1|4800");
  // sox decodes it as the input.
  EXPECT_EQ(Shell(dir_.path(), "sox -V1 both.wav -t s32 - | md5sum").out,
            Shell(dir_.path(), "sox -V1 six.wav -t s32 - | md5sum").out);
  const Bytes out = ReadFile(dir_.File("both.wav"));
  EXPECT_EQ(Tag(out, 0), "RF64");
  EXPECT_EQ(Tag(out, 48), "fmt ");
  EXPECT_EQ(Le32At(out, 52), 40u);
  EXPECT_EQ(Tag(out, 96), "data");
  // --md5 hashes the samples alone, whatever the header.
  const Ran md5 = Shell(dir_.path(), "tail -c +105 both.wav | md5sum | cut -d' ' -f1");
  EXPECT_EQ(j["md5"].get<std::string>() + "\n", md5.out);
}

}  // namespace

namespace {

// A stream whose header declares its real size: where that size gives an
// output past 4 GiB, a file is RF64 from its first byte under --rf64 auto
// (it stopped at 4 GiB before), and a stream that ends sooner still makes a
// valid RF64 file. A declared size whose output fits, or --rf64 never, keeps
// the plain header.
TEST(CliRf64, AStreamThatDeclaresAnOutputPast4GiBIsRf64FromTheStart) {
  struct Case {
    const char* name;
    std::uint32_t declared;
    const char* rf64;
    const char* id;
  };
  const Case cases[] = {
      {"declared past 4 GiB, auto", 0xF0000000u, "auto", "RF64"},
      {"declared past 4 GiB, never", 0xF0000000u, "never", "RIFF"},
      {"declared under 4 GiB, auto", 0x40000000u, "auto", "RIFF"},
      {"size unknown, auto", 0xFFFFFFFFu, "auto", "RIFF"},
  };
  const Bytes samples = testing_support::Noise(4000, 9);  // 1000 stereo 16-bit frames
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ByteWriter w;
    w.Tag("RIFF").U32(0xFFFFFFFFu).Tag("WAVE").Tag("fmt ").U32(16).FormatRecord(1, 2, 48000, 4, 16);
    w.Tag("data").U32(c.declared).Raw(samples);
    WriteFile(dir.File("in.wav"), w.bytes());
    const Ran ran = testing_support::RunShell(
        dir.path(), std::string("cat in.wav | \"$1\" -q --s32 --rf64 ") + c.rf64 + " -o out.wav -");
    EXPECT_EQ(ran.status, 0) << ran.err;
    const Bytes out = ReadFile(dir.File("out.wav"));
    ASSERT_GE(out.size(), 12u);
    EXPECT_EQ(Tag(out, 0), c.id);
    if (Tag(out, 0) == "RF64") {
      EXPECT_EQ(Tag(out, 12), "ds64");
      EXPECT_EQ(Le64At(out, 28), 8000u) << "the data size: the 1000 frames the stream held, in S32_LE";
      EXPECT_EQ(Le64At(out, 36), 1000u) << "the frame count";
    }
    const Ran probe = RunProgram({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "a", "-show_entries",
                                  "stream=nb_read_frames", "-of", "csv=p=0", dir.File("out.wav")});
    EXPECT_EQ(probe.status, 0) << probe.err;
  }
}

}  // namespace
