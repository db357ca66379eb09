// Metadata chunks as a run carries them: positions at the ends of their
// range, and bodies copied from the input in pieces rather than held.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

#include "tests/support/files.h"
#include "tests/support/wav_bytes.h"
#include "wav/metadata.h"

namespace {

using testing_support::Bytes;
using testing_support::ByteWriter;
using testing_support::Le32At;
using testing_support::Le64At;
using testing_support::TempDir;

Bytes CueAt(std::uint32_t frame) {
  return ByteWriter().U32(1).U32(1).U32(frame).Tag("data").U32(0).U32(0).U32(frame).bytes();
}

Bytes LoopTo(std::uint32_t start, std::uint32_t end) { return testing_support::SmplBody(20833, start, end); }

Bytes BextAt(std::uint64_t t) {
  Bytes b(602, 0);
  for (int i = 0; i < 8; ++i) b[338 + i] = static_cast<std::uint8_t>(t >> (8 * i));
  return b;
}

// A position on the input's last frame lands on the output's last frame,
// whatever the rounding says; one past the input's end is only scaled; and
// 64-bit times are scaled exactly, to 2^64 - 1 at most.
TEST(ScaledPositions, StayOnTheOutputsFramesAndInRange) {
  struct Case {
    const char* name;
    const char* id;
    Bytes body;
    wav::PositionScale scale;
    std::size_t at;      // the field looked at
    std::uint64_t want;  // its value after
    bool wide;           // a 64-bit field
  };
  constexpr std::uint64_t kTop = ~std::uint64_t{0};
  const Case cases[] = {
      // 1000 frames halved are 500 (0 to 499): 999 / 2 rounds to 500.
      {"cue on the last frame, --half", "cue ", CueAt(999), {48000, 24000, 1000, 500}, 8, 499, false},
      {"cue's sample offset on the last frame, --half", "cue ", CueAt(999), {48000, 24000, 1000, 500}, 24, 499, false},
      {"loop end on the last frame, --half", "smpl", LoopTo(0, 999), {48000, 24000, 1000, 500}, 48, 499, false},
      // 1000 frames at 48 kHz are 919 at 44.1 kHz (918.75 rounded): 999 goes
      // to 917.8, 918: inside, left alone.
      {"loop end on the last frame, --rate 44100", "smpl", LoopTo(0, 999), {48000, 44100, 1000, 919}, 48, 918, false},
      // 3 frames to a third of the rate: 1 frame; the last (2) rounds to 1.
      {"cue on the last frame, a third of the rate", "cue ", CueAt(2), {48000, 16000, 3, 1}, 8, 0, false},
      {"a frame inside stays where rounding puts it", "cue ", CueAt(601), {48000, 24000, 1000, 500}, 8, 301, false},
      {"the end of the file (after the last frame) is the end",
       "cue ",
       CueAt(1000),
       {48000, 24000, 1000, 500},
       8,
       500,
       false},
      {"no frame counts: scaled only", "cue ", CueAt(999), {48000, 24000, -1, -1}, 8, 500, false},
      {"a 32-bit position past its range holds the top",
       "cue ",
       CueAt(0xF0000000u),
       {24000, 48000, -1, -1},
       8,
       0xFFFFFFFFu,
       false},
      {"TimeReference near 2^63, doubled",
       "bext",
       BextAt((std::uint64_t{1} << 63) + 5),
       {48000, 96000, -1, -1},
       338,
       kTop,
       true},
      {"TimeReference past 2^62, doubled, exactly",
       "bext",
       BextAt((std::uint64_t{1} << 62) + 3),
       {48000, 96000, -1, -1},
       338,
       (std::uint64_t{1} << 63) + 6,
       true},
      {"TimeReference of 2^64 - 1, halved",
       "bext",
       BextAt(kTop),
       {96000, 48000, -1, -1},
       338,
       std::uint64_t{1} << 63,
       true},
      {"TimeReference to 44.1 kHz, rounded", "bext", BextAt(1000000007), {48000, 44100, -1, -1}, 338, 918750006, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    wav::Chunk chunk{{c.id[0], c.id[1], c.id[2], c.id[3]}, c.body};
    ASSERT_TRUE(wav::ScalePositions(chunk, c.scale));
    EXPECT_EQ(c.wide ? Le64At(chunk.body, c.at) : Le32At(chunk.body, c.at), c.want);
  }
}

// The chunk writer: the bytes ScalePositions and ChunkBytes give, whatever
// the piece size, for a body read from a file or held; a field that a piece
// would cut is not cut.
TEST(KeptChunks, AreWrittenAsTheyWereHeldWhateverThePieces) {
  struct Case {
    const char* id;
    Bytes body;
  };
  Bytes adtl = ByteWriter().Tag("adtl").bytes();
  for (std::uint32_t i = 0; i < 40; ++i) {
    const Bytes text = ByteWriter()
                           .Tag("ltxt")
                           .U32(20 + (i & 1))
                           .U32(i)
                           .U32(1000 + 7 * i)
                           .Tag("rgn ")
                           .U32(0)
                           .U32(0)
                           .Fill(i & 1)
                           .bytes();
    adtl.insert(adtl.end(), text.begin(), text.end());
    if ((i & 1) != 0) adtl.push_back(0);
  }
  Bytes cues = ByteWriter().U32(50).bytes();
  for (std::uint32_t i = 0; i < 50; ++i) {
    const Bytes point = ByteWriter().U32(i).U32(13 * i + 1).Tag("data").U32(0).U32(0).U32(13 * i + 1).bytes();
    cues.insert(cues.end(), point.begin(), point.end());
  }
  const Case cases[] = {{"cue ", cues},
                        {"LIST", adtl},
                        {"smpl", LoopTo(10, 999)},
                        {"bext", BextAt(123456789)},
                        {"xyzw", testing_support::Noise(1001, 4)}};
  const wav::PositionScale scale{48000, 44100, 1000, 919};
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // The file: 5 bytes before the body, as a chunk lies at an odd place.
    Bytes file(5, 0xAA);
    file.insert(file.end(), c.body.begin(), c.body.end());
    testing_support::WriteFile(dir.File("in"), file);
    const int fd = ::open(dir.File("in").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);

    wav::Chunk held{{c.id[0], c.id[1], c.id[2], c.id[3]}, c.body};
    const bool holds = wav::ScalePositions(held, scale);
    const Bytes want = wav::ChunkBytes({held});

    for (const bool from_file : {true, false}) {
      wav::KeptChunk k;
      std::memcpy(k.id.data(), c.id, 4);
      k.size = static_cast<std::uint32_t>(c.body.size());
      if (from_file) {
        k.at = 5;
      } else {
        k.held = &c.body;
      }
      EXPECT_EQ(wav::HoldsPositions(k, fd), holds);
      k.scaled = holds;
      EXPECT_EQ(k.Bytes(), static_cast<std::int64_t>(want.size()));
      for (const std::size_t room : {16u, 17u, 23u, 24u, 100u, 4096u}) {
        SCOPED_TRACE(testing::Message() << (from_file ? "file" : "held") << ", pieces of " << room);
        std::vector<std::uint8_t> buf(room);
        Bytes got;
        std::size_t largest = 0;
        const wav::ChunkCopy end =
            wav::WriteKeptChunk(k, fd, scale, buf.data(), room, [&](const std::uint8_t* p, std::size_t n) {
              got.insert(got.end(), p, p + n);
              largest = std::max(largest, n);
              return true;
            });
        ASSERT_EQ(end, wav::ChunkCopy::Done);
        EXPECT_EQ(got, want);
        EXPECT_LE(largest, room);
      }
    }
    ::close(fd);
  }
}

// A body the file no longer holds is a failed read, never bytes made up.
TEST(KeptChunks, ABodyPastTheEndOfTheFileFailsTheRead) {
  TempDir dir;
  testing_support::WriteFile(dir.File("in"), Bytes(100, 1));
  const int fd = ::open(dir.File("in").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  wav::KeptChunk k;
  std::memcpy(k.id.data(), "xyzw", 4);
  k.size = 200;
  k.at = 0;
  std::vector<std::uint8_t> buf(64);
  std::size_t put = 0;
  const wav::ChunkCopy end =
      wav::WriteKeptChunk(k, fd, {}, buf.data(), buf.size(), [&](const std::uint8_t*, std::size_t n) {
        put += n;
        return true;
      });
  ::close(fd);
  EXPECT_EQ(end, wav::ChunkCopy::ReadFailed);
  EXPECT_LT(put, 8u + 200u);
}

}  // namespace
