// --verify against a disk that damages one bit: the built wavwiden-cli runs
// with a write shim (flip_shim, through LD_PRELOAD) that flips one bit at one
// offset of its temporary output, in every write that reaches that offset.
// Wherever the bit lies (the header's fields, the chunks kept with
// --keep-metadata and their pad bytes, the samples), in every mode, the
// file fails, says what differs, and nothing is put in place.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/run_program.h"
#include "tests/support/wav_bytes.h"

namespace {

using testing_support::Bytes;
using testing_support::ByteWriter;
using testing_support::Le32At;
using testing_support::ReadFile;
using testing_support::RunShell;
using testing_support::TempDir;
using testing_support::WriteFile;

// 600 stereo 16-bit frames with chunks on both sides of the samples, odd
// ones among them, so that an output that keeps them has pad bytes before
// and after its samples.
Bytes Input() {
  const Bytes info = ByteWriter().Tag("INFO").Tag("INAM").U32(6).Tag("Title").Fill(1).bytes();
  ByteWriter w;
  w.Tag("RIFF").U32(0).Tag("WAVE").Tag("fmt ").U32(16).FormatRecord(1, 2, 48000, 4, 16);
  w.Tag("LIST").U32(static_cast<std::uint32_t>(info.size())).Raw(info);
  w.Tag("abc1").U32(5).Tag("hell").Fill(1, 'o').Fill(1);
  w.Tag("data").U32(2400).Raw(testing_support::Noise(2400, 7));
  w.Tag("xyz1").U32(3).Tag("abc").Fill(0).Fill(1);
  Bytes b = w.bytes();
  const auto riff = static_cast<std::uint32_t>(b.size() - 8);
  for (int i = 0; i < 4; ++i) b[4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(riff >> (8 * i));
  return b;
}

// One bit to damage, and the words the failure must name it with.
struct Flip {
  std::size_t at;
  std::string names;
};

// Offsets across the whole of a written output, found from a clean copy of
// it: each field of the header, each kept chunk's id, size, first and last
// body bytes and pad byte, and the first, a middle and the last sample byte.
std::vector<Flip> FlipsOf(const Bytes& out, const std::string& sample_words) {
  std::vector<Flip> flips = {
      {0, "header's RIFF id"},          {6, "header's RIFF size"},
      {9, "header's WAVE id"},          {13, "header's \"fmt \" id"},
      {16, "header's \"fmt \" size"},   {20, "header's format tag"},
      {22, "header's channel count"},   {25, "header's rate"},
      {29, "header's byte rate"},       {32, "header's block align"},
      {34, "header's bits per sample"}, {36, "header's cbSize"},
  };
  bool after = false;
  for (std::size_t at = 12; at + 8 <= out.size();) {
    const std::string id(out.begin() + static_cast<long>(at), out.begin() + static_cast<long>(at) + 4);
    const std::uint32_t size = Le32At(out, at + 4);
    const std::size_t body = at + 8;
    if (id == "data") {
      flips.push_back({at + 3, "header's \"data\" id"});
      flips.push_back({at + 4, "header's data size"});
      flips.push_back({at + 7, "header's data size"});
      flips.push_back({body, sample_words});
      flips.push_back({body + size / 2 + 1, sample_words});
      flips.push_back({body + size - 1, sample_words});
      after = true;
    } else if (id != "fmt ") {
      const std::string words = after ? "after its samples" : "in the chunks before its samples";
      flips.push_back({at, words});
      flips.push_back({at + 5, words});
      flips.push_back({body, words});
      flips.push_back({body + size - 1, words});
      if (size % 2 != 0) flips.push_back({body + size, words});
    }
    at = body + size + (size & 1);
  }
  return flips;
}

TEST(CliVerifyDamage, AnyBitFlippedAnywhereInTheOutputFailsItInEveryMode) {
  TempDir dir;
  WriteFile(dir.File("in.wav"), Input());
  struct Mode {
    std::string options;
    bool own_samples;  // not held to the input's: to what was written
  };
  const Mode modes[] = {
      {"", false}, {"--s32", false}, {"--half", false}, {"--half=filter", true}, {"--rate 32000", true},
  };
  const std::string shim = "LD_PRELOAD=" FLIP_SHIM " ASAN_OPTIONS=$ASAN_OPTIONS:verify_asan_link_order=0 ";
  std::size_t runs = 0;
  for (const Mode& mode : modes) {
    for (const std::string keep : {"", " --keep-metadata"}) {
      const std::string options = mode.options + keep;
      SCOPED_TRACE("options: " + options);
      const std::string command = "\"$1\" -q --verify " + options + " -o out.wav in.wav";
      // Undamaged (the shim loaded, its offset past the end): verified.
      const testing_support::Ran clean = RunShell(dir.path(), shim + "WAVWIDEN_FLIP=.part:100000000:0 " + command);
      ASSERT_EQ(clean.status, 0) << clean.err;
      const Bytes out = ReadFile(dir.File("out.wav"));
      std::filesystem::remove(dir.File("out.wav"));
      const std::vector<Flip> flips = FlipsOf(
          out, mode.own_samples ? "holds other samples than were written" : "differs from the input from frame");
      ASSERT_GE(flips.size(), keep.empty() ? 18u : 32u) << "the output's layout was not found";
      for (const Flip& flip : flips) {
        const std::string where = ".part:" + std::to_string(flip.at) + ":" + std::to_string(flip.at % 8);
        SCOPED_TRACE("bit " + std::to_string(flip.at % 8) + " of byte " + std::to_string(flip.at));
        const testing_support::Ran ran = RunShell(dir.path(), shim + "WAVWIDEN_FLIP=" + where + " " + command);
        ++runs;
        EXPECT_EQ(ran.status, 1) << ran.err;
        EXPECT_NE(ran.err.find("out.wav"), std::string::npos) << ran.err;
        EXPECT_NE(ran.err.find(flip.names), std::string::npos) << ran.err;
        EXPECT_NE(ran.err.find("it is not put in place"), std::string::npos) << ran.err;
        EXPECT_EQ(testing_support::FolderListing(dir.path()), std::vector<std::string>{"in.wav"})
            << "put in place, or a temporary left behind";
      }
    }
  }
  EXPECT_GT(runs, 200u);
}

}  // namespace

namespace {

// A WAV file of 32-bit samples, float (tag 3) or integer (tag 1), or 64-bit
// float: 400 stereo frames of a quiet sine with a little noise, whose words
// into S24_LE are dithered.
Bytes RoundedInput(std::uint16_t tag, std::uint16_t bits) {
  Bytes samples;
  const Bytes noise = testing_support::Noise(800, 11);
  for (std::size_t i = 0; i < 800; ++i) {
    const double x = 0.3 * std::sin(static_cast<double>(i) * 0.05) + (noise[i] - 128) / 65536.0;
    std::uint8_t raw[8];
    if (tag == 3 && bits == 32) {
      const float f = static_cast<float>(x);
      std::memcpy(raw, &f, 4);
    } else if (tag == 3) {
      std::memcpy(raw, &x, 8);
    } else {
      const auto v = static_cast<std::int32_t>(x * 2147483647.0);
      std::memcpy(raw, &v, 4);
    }
    samples.insert(samples.end(), raw, raw + bits / 8);
  }
  ByteWriter w;
  w.Tag("RIFF").U32(static_cast<std::uint32_t>(36 + samples.size())).Tag("WAVE");
  w.Tag("fmt ").U32(16).FormatRecord(tag, 2, 48000, static_cast<std::uint16_t>(2 * bits / 8), bits);
  w.Tag("data").U32(static_cast<std::uint32_t>(samples.size())).Raw(samples);
  return w.bytes();
}

}  // namespace

// Words rounded from their input (dithered into S24_LE, or a float rounded
// into S32_LE) are held to it only within the rounding; the lowest bit of a
// word damaged on its way to the disk is caught all the same, since they are
// held to what was written too.
TEST(CliVerifyDamage, TheLowestBitOfARoundedWordIsCaught) {
  struct Case {
    const char* name;
    std::uint16_t tag, bits;
    const char* options;
  };
  const Case cases[] = {
      {"f32 into S24_LE", 3, 32, ""},
      {"s32 into S24_LE", 1, 32, ""},
      {"f64 into S24_LE", 3, 64, ""},
      {"f32 into S32_LE", 3, 32, "--s32"},
  };
  const std::string shim = "LD_PRELOAD=" FLIP_SHIM " ASAN_OPTIONS=$ASAN_OPTIONS:verify_asan_link_order=0 ";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteFile(dir.File("in.wav"), RoundedInput(c.tag, c.bits));
    const std::string command = std::string("\"$1\" -q --verify ") + c.options + " -o out.wav in.wav";
    const testing_support::Ran clean = RunShell(dir.path(), shim + "WAVWIDEN_FLIP=.part:100000000:0 " + command);
    ASSERT_EQ(clean.status, 0) << clean.err;
    std::filesystem::remove(dir.File("out.wav"));
    for (std::size_t word = 100; word < 800; word += 70) {
      const std::size_t at = 46 + 4 * word + (c.options[0] == '\0' ? 0 : 1);  // the lowest bit the word uses
      SCOPED_TRACE("word " + std::to_string(word));
      const testing_support::Ran ran =
          RunShell(dir.path(), shim + "WAVWIDEN_FLIP=.part:" + std::to_string(at) + ":0 " + command);
      EXPECT_EQ(ran.status, 1) << ran.err;
      EXPECT_NE(ran.err.find("holds other samples than were written; it is not put in place"), std::string::npos)
          << ran.err;
      EXPECT_EQ(testing_support::FolderListing(dir.path()), std::vector<std::string>{"in.wav"});
    }
  }
}

// --verify with the standard output: a regular file there (a shell's
// redirection, after bytes of its own too) is read back from where the
// output began and a damaged bit fails the run; a pipe cannot be read back,
// and a line says so, the exit status unchanged and --json's "verified" left
// out.
TEST(CliVerifyDamage, TheStandardOutputIsVerifiedWhereItIsAFileAndSaysSoWhereNot) {
  TempDir dir;
  WriteFile(dir.File("in.wav"), Input());
  const std::string shim = "LD_PRELOAD=" FLIP_SHIM " ASAN_OPTIONS=$ASAN_OPTIONS:verify_asan_link_order=0 ";
  struct Case {
    const char* name;
    std::string command;
    int status;
    std::string err;
  };
  const std::string run = "\"$1\" -q --verify --s32 -o - in.wav";
  const std::string differs =
      "wavwiden-cli: in.wav: the standard output's file, read back, differs from what was written; it is left as "
      "written\n";
  const Case cases[] = {
      {"file, clean", run + " > out.wav", 0, ""},
      {"file after bytes of its own, clean", "{ printf abc; " + run + "; } > out.wav", 0, ""},
      {"file, a sample damaged", "WAVWIDEN_FLIP=out.wav:1000:0 " + run + " > out.wav", 1, differs},
      {"file, the header damaged", "WAVWIDEN_FLIP=out.wav:29:3 " + run + " > out.wav", 1, differs},
      {"file after bytes of its own, damaged", "{ printf abc; WAVWIDEN_FLIP=out.wav:1003:0 " + run + "; } > out.wav", 1,
       differs},
      {"pipe", run + " | cat > out.wav", 0,
       "wavwiden-cli: in.wav: --verify cannot read back the standard output, which is not a file: it is not "
       "verified\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const testing_support::Ran ran =
        RunShell(dir.path(), "export " + shim + "; { " + c.command + "; } 2>err.txt; s=$?; cat err.txt; exit $s");
    EXPECT_EQ(ran.status, c.status);
    EXPECT_EQ(ran.out, c.err);
  }
  // --json: "verified" where the file was read back, absent from a pipe's line.
  const testing_support::Ran file = RunShell(dir.path(), "\"$1\" --json --verify --s32 -o - in.wav 2>&1 > out.wav");
  EXPECT_NE(file.out.find("\"verified\":true"), std::string::npos) << file.out;
  const testing_support::Ran pipe =
      RunShell(dir.path(), "\"$1\" --json --verify --s32 -o - in.wav 2>err.txt | cat > /dev/null; cat err.txt");
  EXPECT_EQ(pipe.out.find("\"verified\""), std::string::npos) << pipe.out;
  EXPECT_NE(pipe.out.find("it is not verified"), std::string::npos) << pipe.out;
}
