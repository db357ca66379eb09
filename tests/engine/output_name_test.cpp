#include <gtest/gtest.h>

#include "convert/run.h"

namespace {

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
    EXPECT_EQ(convert::DefaultOutputName(r.input, r.half), r.expected) << r.input;
  }
}

}  // namespace
