#include <gtest/gtest.h>

#include "convert/run.h"

namespace {

// The rows name the half-rate suffix by a flag; both widening modes give
// "_LE.wav", both half-rate modes "_HALF.wav".
convert::Mode ModeOf(bool half) { return half ? convert::Mode::HalfRate : convert::Mode::S24LE; }

TEST(DefaultOutputName, DropsFourBytesAndAddsTheModeSuffix) {
  struct Row {
    std::string input;
    bool half;
    std::string expected;
  };
  const Row rows[] = {
      {"/music/song.wav", false, "/music/song_LE.wav"},
      {"/music/song.wav", true, "/music/song_HALF.wav"},
      {"song.aiff", false, "song._LE.wav"},  // the dot of another extension stays
      {"a.wa", false, "_LE.wav"},            // four bytes or fewer: no stem
      {"", true, "_HALF.wav"},
      {"/曲/歌.wav", false, "/曲/歌_LE.wav"},
      // "録音" is 6 bytes; cutting 4 would split the first character in two,
      // so the whole character goes.
      {"/x/録音", false, "/x/_LE.wav"},
      {"/x/a録", false, "/x/_LE.wav"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(convert::DefaultOutputName(r.input, ModeOf(r.half)), r.expected) << r.input;
  }
}

}  // namespace

namespace {

TEST(OutputNameOf, TakesOffTheLastPartsExtensionAndStaysInItsFolder) {
  struct Row {
    std::string input;
    bool half;
    std::string expected;
  };
  const Row rows[] = {
      // ".wav" in any case: the four bytes go, as every earlier run named it.
      {"song.wav", false, "song_LE.wav"},
      {"song.wav", true, "song_HALF.wav"},
      {"SONG.WAV", false, "SONG_LE.wav"},
      {"a.b.wav", false, "a.b_LE.wav"},
      {"sub/.wav", false, "sub/_LE.wav"},
      {".Wav", true, "_HALF.wav"},
      // Another extension goes whole, whatever its length.
      {"sub/x.wave", false, "sub/x_LE.wav"},
      {"rec.bwf", false, "rec_LE.wav"},
      {"take.rf64", true, "take_HALF.wav"},
      {"a.b.c", false, "a.b_LE.wav"},
      // No extension: the whole name stays, in its folder.
      {"song", false, "song_LE.wav"},
      {"sub/ab", false, "sub/ab_LE.wav"},
      {"wav", false, "wav_LE.wav"},
      {".hidden", false, ".hidden_LE.wav"},
      {"sub/.hidden", true, "sub/.hidden_HALF.wav"},
      {"ends.", false, "ends._LE.wav"},
      {"", false, "_LE.wav"},
      // A folder's dot is no extension of the name.
      {"my.takes/song", false, "my.takes/song_LE.wav"},
      {"my.takes/x.wave", false, "my.takes/x_LE.wav"},
      {"/abs/v1.2/ab", true, "/abs/v1.2/ab_HALF.wav"},
      // Names are bytes: Latin-1 and Shift-JIS names, and UTF-8.
      {"caf\xe9.wav", false, "caf\xe9_LE.wav"},
      {"caf\xe9", false, "caf\xe9_LE.wav"},
      {"\x83\x5c\x83\x93\x83\x4f.aiff", false, "\x83\x5c\x83\x93\x83\x4f_LE.wav"},  // ソング.aiff in Shift-JIS
      {"/x/録音", false, "/x/録音_LE.wav"},
      {"/x/録音.flac", true, "/x/録音_HALF.wav"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(convert::OutputNameOf(r.input, ModeOf(r.half), "/"), r.expected) << r.input;
  }
}

TEST(OutputNameOf, WindowsTakesEitherSlashForAFolder) {
  EXPECT_EQ(convert::OutputNameOf("C:\\in.d\\ab", ModeOf(false), "/\\"), "C:\\in.d\\ab_LE.wav");
  EXPECT_EQ(convert::OutputNameOf("C:\\in\\x.wave", ModeOf(true), "/\\"), "C:\\in\\x_HALF.wav");
  EXPECT_EQ(convert::OutputNameOf("in.d/sub\\.hidden", ModeOf(false), "/\\"), "in.d/sub\\.hidden_LE.wav");
  // Elsewhere a backslash is a byte of a name.
  EXPECT_EQ(convert::OutputNameOf("a.b\\c", ModeOf(false), "/"), "a_LE.wav");
}

}  // namespace
