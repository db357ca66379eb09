#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace wav {

// The output side of the file format: a RIFF/WAVE header of 46 bytes, an
// 18-byte PCM "fmt " chunk (format tag 1, cbSize 0) and the "data" chunk's
// id and size, followed by the samples.
inline constexpr int kHeaderSize = 46;

// The RIFF size is the data size plus the rest of the header after it.
inline constexpr std::uint32_t kRiffOverhead = kHeaderSize - 8;
// The largest data size whose RIFF size still fits in 32 bits.
inline constexpr std::int64_t kMaxDataSize = 0xFFFFFFFFLL - kRiffOverhead;

// The 18-byte format record of the output's "fmt " chunk (cbSize 0 is
// implied).
struct OutputFormat {
  std::uint16_t nChannels = 0;
  std::uint32_t nSamplesPerSec = 0;
  std::uint32_t nAvgBytesPerSec = 0;
  std::uint16_t nBlockAlign = 0;
  std::uint16_t wBitsPerSample = 0;
  std::uint16_t wFormatTag = 1;  // PCM; 3 for IEEE float samples
};

// The 46-byte header for a format and a data size.
std::array<std::uint8_t, kHeaderSize> BuildHeader(const OutputFormat& format, std::uint32_t data_size);

// What both size fields say in a header that cannot be rewritten once the
// samples are known (written into a pipe): "unknown, read to the end".
inline constexpr std::uint32_t kUnknownSize = 0xFFFFFFFF;

// Where an input's metadata chunks go between "fmt " and "data": after the
// header's first kChunksAt bytes; "data" and its size follow them.
inline constexpr int kChunksAt = kHeaderSize - 8;

// The header of an output with `between` bytes of chunks laid between "fmt "
// and "data", whose RIFF size also counts riff_extra bytes behind the
// samples (chunks after them): its first kChunksAt bytes go before the
// chunks, the last 8 after them. Unsized: both sizes kUnknownSize.
std::array<std::uint8_t, kHeaderSize> BuildHeaderAround(const OutputFormat& format, std::uint32_t data_size,
                                                        std::int64_t between, std::uint32_t riff_extra, bool sized);

// Rewrites both size fields of such a header at offset header_at of fd (the
// start of the file, unless the output was appended to something). With
// nothing between, one write of header bytes 4 to 45 (the fields and what
// lies between them), so that a kill can never leave one field counting a
// block and the other not. With chunks between, the two size fields lie apart and are
// written in two writes, none of the chunks again: the data size first, and
// then the RIFF size. (A kill between the two leaves a RIFF size that counts
// one block too few, which readers pass over; the data size is right.)
bool WriteSizesAround(int fd, const OutputFormat& format, std::uint32_t data_size, std::int64_t header_at,
                      std::int64_t between, std::uint32_t riff_extra = 0);

// What an output's header holds beyond the 46 bytes above. Left as it is
// (no ds64, no mask), a header is those 46 bytes exactly.
//  - rf64: an RF64 header (EBU Tech 3306): "RF64" in place of "RIFF", and a
//    ds64 chunk right after "WAVE" that holds the 64-bit RIFF and data sizes
//    and the frame count, for outputs whose sizes pass 32 bits; the 32-bit
//    RIFF and data sizes then say 0xFFFFFFFF.
//  - channel_mask: where not 0, the 40-byte extensible "fmt " (format tag
//    0xFFFE, the subformat of the format's own tag) that names the speaker of each channel, with
//    valid_bits of the container's wBitsPerSample in use.
struct HeaderShape {
  bool rf64 = false;
  std::uint32_t channel_mask = 0;
  std::uint16_t valid_bits = 0;

  bool Extensible() const { return channel_mask != 0; }
  bool Plain() const { return !rf64 && !Extensible(); }
  // Bytes of the header before the chunks laid between "fmt " and "data":
  // kChunksAt for the plain header.
  int ChunksAt() const;
  // Bytes of the whole header with nothing between "fmt " and "data".
  int Size() const { return ChunksAt() + 8; }
};

// Bytes the ds64 chunk takes, its id and size included.
inline constexpr int kDs64ChunkSize = 36;
// Bytes the extensible "fmt " body adds to the 18-byte one.
inline constexpr int kExtensibleExtra = 22;

// What a ds64 chunk of an RF64 header written into a pipe says for the RIFF
// and data sizes, where nothing can be rewritten: "unknown, read to the
// end". Not all ones, which some readers take for a negative size, but the
// largest round size that a signed 64-bit position can still add to.
inline constexpr std::uint64_t kUnknownSize64 = 0x7FFFFFFFFFFFF000ULL;

// The header of a shape, as BuildHeaderAround lays it out: its first
// shape.ChunksAt() bytes go before the chunks between "fmt " and "data",
// the last 8 after them. data_size and riff_extra may pass 32 bits only in
// an RF64 header. The plain shape gives BuildHeaderAround's bytes.
std::vector<std::uint8_t> BuildShapedHeader(const OutputFormat& format, const HeaderShape& shape,
                                            std::int64_t data_size, std::int64_t between, std::int64_t riff_extra,
                                            bool sized);

// WriteSizesAround for a header of a shape. An RF64 header's sizes are its
// ds64's RIFF size, data size and frame count: one write of 24 bytes.
bool WriteShapedSizes(int fd, const OutputFormat& format, const HeaderShape& shape, std::int64_t data_size,
                      std::int64_t header_at, std::int64_t between, std::int64_t riff_extra = 0);

}  // namespace wav
