// The metadata chunks of an input: which are found on either side of the
// samples, and how their sample positions follow a new rate.

#include "wav/metadata.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

#include "tests/support/files.h"
#include "tests/support/wav_bytes.h"

namespace {

using testing_support::Bytes;
using testing_support::ByteWriter;
using testing_support::Le32At;
using testing_support::TempDir;

// Joins the ids in list order with commas, so one string comparison checks which chunks were
// found, their order and that nothing extra came along. An empty list gives "".
std::string Ids(const std::vector<wav::Chunk>& chunks) {
  std::string s;
  for (const wav::Chunk& c : chunks) {
    if (!s.empty()) s += ',';
    s += c.Id();
  }
  return s;
}

// One input file with its expected walk. The before and after strings are in the form Ids()
// returns, so "" means no chunk is kept on that side.
struct Layout {
  const char* name;
  Bytes file;
  // The offset of the first sample byte, past the 8-byte header of "data": 36 + 8 = 44 when
  // nothing lies between.
  std::int64_t data_at;  // where the walk found the samples
  // The size as the "data" header states it, without the pad byte an odd size brings.
  std::uint32_t data_size;
  const char* before;
  const char* after;
};

// RIFF, WAVE and a 16-byte "fmt " record: the 36 bytes before the chunks
// a layout puts after them. (Appended with Raw: GCC 12 at -O3 takes the
// tags of a fresh writer inlined here for an overflow and warns.)
ByteWriter Start() {
  // The RIFF size stays 1000 whatever a test appends; ReadFileChunks is handed the real file
  // length as an argument.
  static const Bytes kStart =
      ByteWriter().Tag("RIFF").U32(1000).Tag("WAVE").Tag("fmt ").U32(16).FormatRecord(1, 2, 48000, 6, 24).bytes();
  ByteWriter w;
  w.Raw(kStart);
  return w;
}

TEST(FileChunks, FollowsTheSizesOnBothSidesOfTheSamples) {
  // Each chunk ahead of "data" moves data_at by 8 plus its body rounded up to even. A "bext" of 5
  // bytes takes 8 + 5 + 1 = 14, so with a 12-byte LIST the samples start at 44 + 12 + 14 = 70.
  const Layout layouts[] = {
      {"none", Start().Tag("data").U32(6).Fill(6).bytes(), 44, 6, "", ""},
      {"padding and format records are the output's own",
       Start().Tag("fact").U32(4).U32(1).Tag("JUNK").U32(3).Fill(4).Tag("data").U32(6).Fill(6).bytes(), 44 + 12 + 12, 6,
       "", ""},
      {"tags before, markers after, an odd size padded",
       Start()
           .Tag("LIST")
           .U32(4)
           .Tag("INFO")
           .Tag("bext")
           .U32(5)
           .Fill(6)
           .Tag("data")
           .U32(6)
           .Fill(6)
           .Tag("cue ")
           .U32(4)
           .U32(0)
           .Tag("xyzw")
           .U32(1)
           .Fill(2)
           .bytes(),
       44 + 12 + 14, 6, "LIST,bext", "cue ,xyzw"},
      {"an odd data size has its pad byte before what follows",
       Start().Tag("data").U32(3).Fill(4).Tag("id3 ").U32(2).Fill(2).bytes(), 44, 3, "", "id3 "},
      {"sizes that do not lead to the samples keep nothing before them",
       Start().Tag("LIST").U32(9999).Tag("INFO").Tag("data").U32(6).Fill(6).Tag("cue ").U32(4).U32(0).bytes(), 44 + 12,
       6, "", ""},
      {"a chunk behind the samples that runs past the end is left out",
       Start().Tag("data").U32(6).Fill(6).Tag("LIST").U32(4).Tag("INFO").Tag("id3 ").U32(100).Fill(4).bytes(), 44, 6,
       "", "LIST"},
      {"bytes behind the samples that are no chunk end the list",
       Start().Tag("data").U32(6).Fill(6).Tag("cue ").U32(4).U32(0).Fill(8).bytes(), 44, 6, "", "cue "},
  };
  TempDir dir;
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.name);
    const std::string name = dir.File("in.wav");
    testing_support::WriteFile(name, l.file);
    const int fd = ::open(name.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    const wav::FileChunks chunks =
        wav::ReadFileChunks(fd, static_cast<std::int64_t>(l.file.size()), l.data_at, l.data_size);
    ::close(fd);
    EXPECT_EQ(Ids(chunks.before), l.before);
    EXPECT_EQ(Ids(chunks.after), l.after);
  }
}

// The stated size of 13 (INFO, an 8-byte INAM header and one letter) leaves out the pad byte, so
// the chunk takes 8 + 13 + 1 = 22 bytes in the file. The body must come back as 13 bytes, and
// ChunkBytes must restore both header and pad.
TEST(FileChunks, GoBackIntoAFileByteForByte) {
  const Bytes list = ByteWriter().Tag("LIST").U32(13).Tag("INFO").Tag("INAM").U32(1).Tag("a").Fill(1).bytes();
  const Bytes file = Start().Raw(list).Tag("data").U32(6).Fill(6).bytes();
  TempDir dir;
  const std::string name = dir.File("in.wav");
  testing_support::WriteFile(name, file);
  const int fd = ::open(name.c_str(), O_RDONLY);
  const wav::FileChunks chunks = wav::ReadFileChunks(fd, static_cast<std::int64_t>(file.size()), 44 + 22, 6);
  ::close(fd);
  // Stops the test here if the count is wrong, as the next line indexes the first element.
  ASSERT_EQ(chunks.before.size(), 1u);
  EXPECT_EQ(chunks.before[0].body.size(), 13u);
  EXPECT_EQ(wav::ChunkBytes(chunks.before), list);
}

TEST(ChunkPositions, FollowTheRateToTheNearestFrame) {
  // Two cue points at frames 1001 and 48000 (position and sample offset).
  wav::Chunk cue{{'c', 'u', 'e', ' '},
                 ByteWriter()
                     .U32(2)
                     .U32(1)
                     .U32(1001)
                     .Tag("data")
                     .U32(0)
                     .U32(0)
                     .U32(1001)
                     .U32(2)
                     .U32(48000)
                     .Tag("data")
                     .U32(0)
                     .U32(0)
                     .U32(48000)
                     .bytes()};
  ASSERT_TRUE(wav::ScalePositions(cue, 48000, 24000));
  // A 4-byte count comes first, then points of 24 bytes, so they start at 4 and 28. Within a point
  // the position is at 4 and the sample offset at 20.
  EXPECT_EQ(Le32At(cue.body, 4 + 4), 501u);  // 500.5 rounds up
  EXPECT_EQ(Le32At(cue.body, 4 + 20), 501u);
  EXPECT_EQ(Le32At(cue.body, 28 + 4), 24000u);
  EXPECT_EQ(Le32At(cue.body, 28 + 20), 24000u);
  // Scaling the name by mistake would turn this 2 into 1.
  EXPECT_EQ(Le32At(cue.body, 28 + 0), 2u) << "a cue point's name is no position";

  // A loop from 44100 to 88200 at 44.1 kHz, to 48 kHz; the period follows.
  wav::Chunk smpl{{'s', 'm', 'p', 'l'}, testing_support::SmplBody(22676, 44100, 88200)};
  ASSERT_TRUE(wav::ScalePositions(smpl, 44100, 48000));
  // One frame at 48 kHz lasts 10^9 / 48000 = 20833.3 ns. Scaling the already rounded 22676 by
  // 44100/48000 gives 20833.6, which would round to 20834 instead.
  EXPECT_EQ(Le32At(smpl.body, 8), 20833u);
  // The loop record follows 36 bytes of fixed fields, with its start at 8 and its end at 12.
  EXPECT_EQ(Le32At(smpl.body, 36 + 8), 48000u);
  EXPECT_EQ(Le32At(smpl.body, 36 + 12), 96000u);

  // A labelled region of 3 frames, halved.
  wav::Chunk adtl{{'L', 'I', 'S', 'T'},
                  ByteWriter()
                      .Tag("adtl")
                      .Tag("labl")
                      .U32(6)
                      .U32(1)
                      .Tag("ab")
                      .Fill(0)
                      .Tag("ltxt")
                      .U32(20)
                      .U32(1)
                      .U32(3)
                      .Tag("rgn ")
                      .U32(0)
                      .U32(0)
                      .bytes()};
  ASSERT_TRUE(wav::ScalePositions(adtl, 96000, 48000));
  // The list type takes 4 bytes and "labl" 8 + 6 = 14, so "ltxt" starts at 18; its length field
  // follows an 8-byte header and a 4-byte cue name. Half of 3 is 1.5, rounded up to 2.
  EXPECT_EQ(Le32At(adtl.body, 4 + 14 + 12), 2u);

  // bext's TimeReference, 64 bits: one hour and a bit at 96 kHz.
  Bytes bext_body(602, 0);
  // 4,492,800,001 is above 2^32, so the upper four bytes matter: reading the low half alone would
  // give a wrong time. Halving leaves a fraction of .5, which rounds up to the + 1 expected below.
  const std::uint64_t t = 96000ull * 3600 * 13 + 1;
  for (int i = 0; i < 8; ++i) bext_body[338 + i] = static_cast<std::uint8_t>(t >> (8 * i));
  wav::Chunk bext{{'b', 'e', 'x', 't'}, bext_body};
  ASSERT_TRUE(wav::ScalePositions(bext, 96000, 48000));
  std::uint64_t got = 0;
  for (int i = 0; i < 8; ++i) got |= static_cast<std::uint64_t>(bext.body[338 + i]) << (8 * i);
  EXPECT_EQ(got, 48000ull * 3600 * 13 + 1);

  // Tags hold no positions; a LIST INFO is left alone.
  wav::Chunk info{{'L', 'I', 'S', 'T'}, ByteWriter().Tag("INFO").Tag("ICMT").U32(4).Tag("1000").bytes()};
  // A copy, because ScalePositions changes the chunk's body in place.
  const Bytes before = info.body;
  EXPECT_FALSE(wav::ScalePositions(info, 48000, 24000));
  EXPECT_EQ(info.body, before);
}

TEST(ChunkPositions, ShortOrLyingBodiesAreNeverReadPastTheirEnd) {
  // Counts that promise more points or loops than the body holds.
  for (const char* id : {"cue ", "smpl", "bext", "LIST"}) {
    SCOPED_TRACE(id);
    // 0 and 3 bytes cannot hold a 4-byte count, and 4 hold nothing more. 30 fit one cue point (4 +
    // 24) but not the 36 fixed bytes of "smpl"; 40 cut off a second cue point and the first loop.
    // All end before the "bext" time at 338.
    for (std::size_t n : {0u, 3u, 4u, 30u, 40u}) {
      // Filled with 0xFF, any 32-bit count or size reads as 4294967295, far more than the body
      // has.
      Bytes body(n, 0xFF);
      // Without the "adtl" type the list would not be one that carries positions. The test on n
      // keeps the copy itself inside the body.
      if (std::string(id) == "LIST" && n >= 4) std::memcpy(body.data(), "adtl", 4);
      wav::Chunk c{{id[0], id[1], id[2], id[3]}, body};
      wav::ScalePositions(c, 48000, 24000);
      EXPECT_EQ(c.body.size(), n);
    }
  }
}

}  // namespace
