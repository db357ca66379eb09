// --verify against a disk that damages one bit: the built wavwiden-cli runs
// with a write shim (flip_shim, through LD_PRELOAD) that flips one bit at one
// offset of its temporary output, in every write that reaches that offset.
// Wherever the bit lies (the header's fields, the chunks kept with
// --keep-metadata and their pad bytes, the samples), in every mode, the
// file fails, says what differs, and nothing is put in place.

#include <gtest/gtest.h>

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
