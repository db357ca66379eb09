#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace wav {

// A chunk of the input carried into the output as it stands: tags (LIST
// INFO, id3), markers and loops (cue, LIST adtl, smpl), broadcast and
// production records (bext, iXML, axml, _PMX) and any chunk the program does
// not know.
struct Chunk {
  std::array<char, 4> id{};
  std::vector<std::uint8_t> body;
  // A stream's chunk too large to hold (more than kMaxChunk bytes): its
  // size, the body left empty. It cannot go into the output.
  std::uint32_t left_out = 0;
  std::string Id() const { return std::string(id.data(), 4); }
};

// Whether a chunk is metadata to keep: everything but what describes the
// samples themselves ("fmt ", "fact", "data", "ds64") and padding ("JUNK",
// "junk", "PAD ", "FLLR"), which the output's own header replaces.
bool IsMetadata(std::string_view id);

// The metadata chunks of a file, on either side of its samples.
struct FileChunks {
  std::vector<Chunk> before;  // between the RIFF header and the data chunk, in their order
  std::vector<Chunk> after;   // behind the samples
};

// Where a metadata chunk of a file lies: its id, its size and its body's
// first byte.
struct ChunkPlace {
  std::array<char, 4> id{};
  std::uint32_t size = 0;
  std::int64_t at = 0;
  std::string Id() const { return std::string(id.data(), 4); }
};

// The metadata chunks of a file on either side of its samples, by where they
// lie, and those that cannot be taken.
struct ChunkPlaces {
  std::vector<ChunkPlace> before;
  std::vector<ChunkPlace> after;
  // Chunks whose declared body runs past the end of the file.
  std::vector<ChunkPlace> past_end_before, past_end_after;
  // Metadata chunks passed before the samples whose sizes then did not lead
  // to the data chunk: none of them is taken.
  std::size_t unreached_before = 0;
};

// Finds the metadata chunks of the RIFF/WAVE file open at fd, of file_size
// bytes, whose samples start at data_at (just after the data chunk's size
// field) and take data_size bytes, reading only their ids and sizes. The
// chunks are followed by their sizes (with the pad byte after an odd size)
// from byte 12; where they do not lead to the data chunk at data_at, nothing
// before it is taken, and where they lead past the end behind it, nothing
// more is taken. Any size is taken.
ChunkPlaces LocateFileChunks(int fd, std::int64_t file_size, std::int64_t data_at, std::int64_t data_size);

// The chunks LocateFileChunks finds, bodies and all, but those of more than
// kMaxChunk bytes, which are left out.
FileChunks ReadFileChunks(int fd, std::int64_t file_size, std::int64_t data_at, std::int64_t data_size);

inline constexpr std::uint32_t kMaxChunk = 64u << 20;

// How sample positions follow a new rate: from_rate to to_rate, rounded to
// the nearest frame. Where the frames of input and output are known (not
// -1), a position on a frame of the input lands on a frame of the output:
// rounding never takes it past the output's last frame. A position at or
// after the input's end is only scaled.
struct PositionScale {
  std::uint32_t from_rate = 0;
  std::uint32_t to_rate = 0;
  std::int64_t in_frames = -1;
  std::int64_t out_frames = -1;
  // Positions scaled by frames where the header's rate cannot scale them:
  // the smpl period, a rate's, is then left as it was.
  bool keep_period = false;
};

// Sample positions move with the rate: the offsets of cue points ("cue "),
// loop points and the sample period ("smpl"), labelled lengths (LIST "adtl"
// "ltxt") and bext's TimeReference are scaled from from_rate to to_rate and
// rounded to the nearest frame. True when the chunk holds positions (and so
// was scaled); other chunks are left as they are.
// The arithmetic is exact, in 64-bit integers: a 32-bit field that would
// pass its range holds 0xFFFFFFFF, bext's 64-bit count 2^64 - 1.
bool ScalePositions(Chunk& chunk, std::uint32_t from_rate, std::uint32_t to_rate);
bool ScalePositions(Chunk& chunk, const PositionScale& scale);

// A chunk as a run carries it into its output, without its body in memory
// unless it was read already: a file's body is read from where it lies in
// the input as it is written, in pieces; a stream's, read by its walk, is
// held. Its sample positions follow the rate as it is written where scaled.
struct KeptChunk {
  std::array<char, 4> id{};
  std::uint32_t size = 0;
  std::int64_t at = -1;                             // the body's first byte in the input file; -1: held
  const std::vector<std::uint8_t>* held = nullptr;  // the body, where at is -1
  bool scaled = false;
  std::string Id() const { return std::string(id.data(), 4); }
  // Bytes in the output: id, size, body and a pad byte after an odd size.
  std::int64_t Bytes() const { return 8 + static_cast<std::int64_t>(size) + (size & 1); }
};

// Whether the chunk holds sample positions to scale (ScalePositions' answer,
// from its head alone), reading a file's body at fd where it must.
bool HoldsPositions(const KeptChunk& chunk, int fd);

// What became of a WriteKeptChunk: every byte put; or a read of the input
// failed (errno set, or EIO where the file ended before the chunk did); or
// put said no.
enum class ChunkCopy { Done, ReadFailed, WriteFailed };

// Hands the chunk's bytes, as they go into the output, to put in order, in
// pieces of at most room bytes taken through buf (room at least 16): a
// file's body read from fd, positions scaled (scale) where the chunk is
// scaled. The same bytes whatever room is.
ChunkCopy WriteKeptChunk(const KeptChunk& chunk, int fd, const PositionScale& scale, std::uint8_t* buf,
                         std::size_t room, const std::function<bool(const std::uint8_t*, std::size_t)>& put);

// The chunks as they go into a file: id, size, body and a pad byte after an
// odd size.
std::vector<std::uint8_t> ChunkBytes(const std::vector<Chunk>& chunks);

}  // namespace wav
