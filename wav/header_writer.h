#pragma once

#include <array>
#include <cstdint>

namespace wav {

// The output side of the file format: a RIFF/WAVE header of 46 bytes, an
// 18-byte PCM "fmt " chunk (format tag 1, cbSize 0) and the "data" chunk's
// id and size, followed by the samples.
inline constexpr int kHeaderSize = 46;

// The RIFF size is the data size plus the rest of the header after it.
inline constexpr std::uint32_t kRiffOverhead = kHeaderSize - 8;
// The largest data size whose RIFF size still fits in 32 bits.
inline constexpr std::int64_t kMaxDataSize = 0xFFFFFFFFLL - kRiffOverhead;

// The 18-byte format record of the output's "fmt " chunk (format tag 1 and
// cbSize 0 are implied).
struct OutputFormat {
  std::uint16_t nChannels = 0;
  std::uint32_t nSamplesPerSec = 0;
  std::uint32_t nAvgBytesPerSec = 0;
  std::uint16_t nBlockAlign = 0;
  std::uint16_t wBitsPerSample = 0;
};

// The 46-byte header for a format and a data size.
std::array<std::uint8_t, kHeaderSize> BuildHeader(const OutputFormat& format, std::uint32_t data_size);

// Rewrites both size fields of the header at the start of fd for a data size,
// in one write of header bytes 4 to 45 (the fields and what lies between
// them), so that a kill can never leave one field counting a block and the
// other not. False with errno set when the write did not go in whole.
bool WriteSizes(int fd, const OutputFormat& format, std::uint32_t data_size);

}  // namespace wav
