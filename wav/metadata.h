#pragma once

#include <array>
#include <cstdint>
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

// Reads the metadata chunks of the RIFF/WAVE file open at fd, of file_size
// bytes, whose samples start at data_at (just after the data chunk's size
// field) and take data_size bytes. The chunks are followed by their sizes
// (with the pad byte after an odd size) from byte 12; where they do not lead
// to the data chunk at data_at, nothing before it is taken, and where they
// lead past the end behind it, nothing more is taken. A chunk of more than
// kMaxChunk bytes is left out.
FileChunks ReadFileChunks(int fd, std::int64_t file_size, std::int64_t data_at, std::uint32_t data_size);

inline constexpr std::uint32_t kMaxChunk = 64u << 20;

// Sample positions move with the rate: the offsets of cue points ("cue "),
// loop points and the sample period ("smpl"), labelled lengths (LIST "adtl"
// "ltxt") and bext's TimeReference are scaled from from_rate to to_rate and
// rounded to the nearest frame. True when the chunk holds positions (and so
// was scaled); other chunks are left as they are.
bool ScalePositions(Chunk& chunk, std::uint32_t from_rate, std::uint32_t to_rate);

// The chunks as they go into a file: id, size, body and a pad byte after an
// odd size.
std::vector<std::uint8_t> ChunkBytes(const std::vector<Chunk>& chunks);

}  // namespace wav
