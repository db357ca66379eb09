#pragma once

// A reader of RIFF/WAVE files for the fuzz targets to hold the engine to,
// written from the file format's own rules and sharing no code with wav/:
//
//   "RIFF" <size> "WAVE", then chunks: a four-character id, a 32-bit
//   little-endian body size, the body, and one pad byte after a body of odd
//   size. "fmt " (before "data") holds the format tag (1 for PCM, 0xFFFE for
//   the extensible record, whose sub-format GUID names PCM), the channels,
//   the rate, the bytes a second, the frame size and the bits a sample.
//   "data" holds the samples, frame after frame.
//
// It says whether a file follows those rules far enough for its samples to be
// known (legal), where they are, and how many whole frames they make. A file
// the rules leave unclear (ids that are not text, a chunk that runs past the
// end other than the samples, two "fmt " chunks, "data" before "fmt ") is not
// legal: the targets then only make sure nothing crashes.
//
// Three things that real writers do are legal here:
//   - a "data" chunk whose size runs past the end of the file, or reads
//     0xFFFFFFFF (a recording cut short, a streamed file): its samples run to
//     the end of the file;
//   - a "data" chunk of size 0 with nothing chunk-shaped after it (a recorder
//     that died before it wrote the size): its samples run to the end too;
//   - a "data" chunk of size 0 followed by chunks: it holds no samples, and a
//     later "data" chunk, if any, holds them.
// A missing pad byte at the very end of the file is forgiven.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace riff_oracle {

struct ChunkAt {
  char id[4] = {};
  std::uint32_t size = 0;  // as declared
  std::size_t at = 0;      // offset of the id
};

struct WaveFacts {
  bool legal = false;
  std::string why;  // what made the file not legal

  std::vector<ChunkAt> chunks;  // every chunk walked, in order

  // From "fmt ".
  std::uint32_t fmt_size = 0;
  std::uint16_t tag = 0;
  std::uint16_t channels = 0;
  std::uint32_t rate = 0;
  std::uint16_t block_align = 0;
  std::uint16_t bits = 0;
  bool pcm = false;  // tag 1, or 0xFFFE naming the PCM sub-format

  // Whether the program's modes can convert it: PCM, 16 bits in 2 bytes or
  // 24 bits in 3, any number of channels. (24 bits in 4 bytes is legal, and
  // not convertible.)
  bool convertible = false;
  int sample_bytes = 0;  // 2 or 3 when convertible

  // The samples.
  bool has_data = false;
  std::size_t samples_at = 0;     // first sample byte
  std::size_t sample_bytes_total = 0;
  bool to_end = false;            // taken to the end of the file
  std::uint64_t frames = 0;       // whole frames (when convertible)

  // Layouts worth telling apart in a report.
  bool odd_fmt = false;                 // the "fmt " body has an odd size (and a pad byte follows)
  bool empty_data_then_chunks = false;  // a zero-sized "data" chunk with chunks after it
};

WaveFacts Read(const std::uint8_t* file, std::size_t size);

// The output a mode must write for a convertible legal file, from the rules
// for the output: a 46-byte header (RIFF, an 18-byte PCM "fmt " record with
// cbSize 0, "data") and the samples.
enum class Widen { S24, S32 };
std::vector<std::uint8_t> WidenedOutput(const std::uint8_t* file, const WaveFacts& f, Widen how);
// Every second frame, the first one kept, at half the rate.
std::vector<std::uint8_t> HalvedOutput(const std::uint8_t* file, const WaveFacts& f);
// The 46-byte header alone.
std::vector<std::uint8_t> OutputHeader(std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
                                       std::uint16_t block_align, std::uint32_t data_size);

}  // namespace riff_oracle
