// Damaged and cut-short inputs, built byte by byte: a chunk with a flipped
// bit in its id is passed by its size as other readers pass it, an input with
// no samples to read is refused and nothing is written, and an input that
// ends before the samples its header declares is told.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/run_program.h"
#include "tests/support/wav_bytes.h"

namespace {

using testing_support::Bytes;
using testing_support::ByteWriter;
using testing_support::ReadFile;
using testing_support::RunCli;
using testing_support::RunShell;
using testing_support::TempDir;
using testing_support::WriteFile;

// 12 frames of stereo 16-bit noise.
const Bytes kSamples = testing_support::Noise(48, 7);

ByteWriter StereoStart() {
  ByteWriter w;
  w.Tag("RIFF").U32(1000).Tag("WAVE").Tag("fmt ").U32(16).FormatRecord(1, 2, 48000, 4, 16);
  return w;
}

// 16-bit samples in that many channels.
Bytes Channels(std::uint16_t channels) {
  const auto block = static_cast<std::uint16_t>(2 * channels);
  ByteWriter w;
  w.Tag("RIFF").U32(1000).Tag("WAVE").Tag("fmt ").U32(16).FormatRecord(1, channels, 48000, block, 16);
  return w.Tag("data").U32(48).Raw(kSamples).bytes();
}

Bytes Cut(const Bytes& b, std::size_t n) { return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n)); }

// A file whose chunks were damaged on the way converts to the same output as
// the file before the damage, whatever chunk stands where.
TEST(CliDamagedInputs, AChunkWithADamagedIdIsPassedByItsSize) {
  const Bytes plain = testing_support::CanonicalWav(2, 48000, 16, kSamples);
  struct Case {
    const char* name;
    Bytes bytes;
  };
  const std::string flipped = "\xCCIST";
  const Case cases[] = {
      {"after-fact", StereoStart()
                         .Tag("fact")
                         .U32(4)
                         .U32(12)
                         .Tag(flipped)
                         .U32(8)
                         .Tag("INFO")
                         .Tag("abcd")
                         .Tag("data")
                         .U32(48)
                         .Raw(kSamples)
                         .bytes()},
      {"after-bext-spelling-data", StereoStart()
                                       .Tag("bext")
                                       .U32(20)
                                       .Tag("Session metadata")
                                       .Tag("abcd")
                                       .Tag("LI\xD3T")
                                       .U32(4)
                                       .Tag("INFO")
                                       .Tag("data")
                                       .U32(48)
                                       .Raw(kSamples)
                                       .bytes()},
      {"size-damaged-too-after-bext-spelling-data", StereoStart()
                                                        .Tag("bext")
                                                        .U32(20)
                                                        .Tag("Session metadata")
                                                        .Tag("abcd")
                                                        .Tag("LI\xD3T")
                                                        .U32(0x7FFFFFF0)
                                                        .Tag("INFO")
                                                        .Tag("data")
                                                        .U32(48)
                                                        .Raw(kSamples)
                                                        .bytes()},
  };
  TempDir dir;
  WriteFile(dir.File("plain.wav"), plain);
  ASSERT_EQ(RunCli({"-q", "-o", dir.File("want.wav"), dir.File("plain.wav")}).status, 0);
  const Bytes want = ReadFile(dir.File("want.wav"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir.File("in.wav"), c.bytes);
    const testing_support::Ran r = RunCli({"-q", "-f", "--verify", "-o", dir.File("out.wav"), dir.File("in.wav")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ReadFile(dir.File("out.wav")), want);
  }
}

// Inputs with no samples to read, or with counts that cannot be read, are
// refused, from a file or a pipe, and no output is written.
TEST(CliDamagedInputs, AnInputWithoutSamplesIsRefusedAndNothingIsWritten) {
  const Bytes whole = testing_support::CanonicalWav(2, 48000, 16, kSamples);
  const std::string no_data = "no \"data\" chunk behind the \"fmt \" chunk: no samples to convert";
  const std::string cut = "the input ends inside its header, before its samples: it was cut short";
  struct Case {
    const char* name;
    Bytes bytes;
    std::string cause;
    bool piped;  // a pipe says the same, where it can tell
  };
  const Case cases[] = {
      {"fmt-and-list-only", StereoStart().Raw(testing_support::ListChunk()).bytes(), no_data, true},
      {"data-before-fmt",
       ByteWriter()
           .Tag("RIFF")
           .U32(1000)
           .Tag("WAVE")
           .Tag("data")
           .U32(48)
           .Raw(kSamples)
           .Tag("fmt ")
           .U32(16)
           .FormatRecord(1, 2, 48000, 4, 16)
           .bytes(),
       no_data, true},
      {"fact-then-list-only", StereoStart().Tag("fact").U32(4).U32(12).Raw(testing_support::ListChunk()).bytes(),
       no_data, true},
      {"cut-inside-the-data-size", Cut(whole, 40), cut, true},
      {"cut-inside-fmt", Cut(whole, 20), cut, true},
      // Cut before anything of a WAV file shows: named for what it is, as before.
      {"empty", {}, "the input is empty, not a WAV file", false},
      // Counts past 32767 are counts, not negative numbers.
      {"65535-channels", Channels(65535), "cannot convert a WAV file of 65535 channels", true},
      {"20000-channels", Channels(20000), "cannot convert a WAV file of 20000 channels", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteFile(dir.File("in.wav"), c.bytes);
    const testing_support::Ran r = RunCli({"-o", "out.wav", "in.wav"}, testing_support::RunSettings().In(dir.path()));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "wavwiden-cli: in.wav: " + c.cause + "\n");
    EXPECT_FALSE(testing_support::Exists(dir.File("out.wav")));
    if (!c.piped) continue;
    const testing_support::Ran p = RunShell(dir.path(), "cat in.wav | \"$1\" - -o piped.wav");
    EXPECT_EQ(p.status, 1);
    EXPECT_EQ(p.err, "wavwiden-cli: (standard input): " + c.cause + "\n");
    EXPECT_FALSE(testing_support::Exists(dir.File("piped.wav")));
  }
}

}  // namespace
