#include "wav/header_writer.h"

#include <cerrno>
#include <cstring>

#include "wav/sys.h"

namespace wav {
namespace {

void PutLe16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

void PutLe32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

std::array<std::uint8_t, kHeaderSize> BuildHeader(const OutputFormat& format, std::uint32_t data_size) {
  std::array<std::uint8_t, kHeaderSize> h{};
  std::uint8_t* p = h.data();
  std::memcpy(p + 0, "RIFF", 4);
  PutLe32(p + 4, data_size + kRiffOverhead);
  std::memcpy(p + 8, "WAVE", 4);
  std::memcpy(p + 12, "fmt ", 4);
  PutLe32(p + 16, 18);
  PutLe16(p + 20, format.wFormatTag);
  PutLe16(p + 22, format.nChannels);
  PutLe32(p + 24, format.nSamplesPerSec);
  PutLe32(p + 28, format.nAvgBytesPerSec);
  PutLe16(p + 32, format.nBlockAlign);
  PutLe16(p + 34, format.wBitsPerSample);
  PutLe16(p + 36, 0);  // cbSize
  std::memcpy(p + 38, "data", 4);
  PutLe32(p + 42, data_size);
  return h;
}

std::array<std::uint8_t, kHeaderSize> BuildUnsizedHeader(const OutputFormat& format) {
  auto h = BuildHeader(format, 0);
  PutLe32(h.data() + 4, kUnknownSize);
  PutLe32(h.data() + 42, kUnknownSize);
  return h;
}

bool WriteSizes(int fd, const OutputFormat& format, std::uint32_t data_size, std::int64_t header_at) {
  const auto header = BuildHeader(format, data_size);
  constexpr std::size_t kFirst = 4;
  constexpr std::size_t kLength = kHeaderSize - kFirst;
  for (;;) {
    const std::int64_t put = WriteAt(fd, header.data() + kFirst, kLength, header_at + kFirst);
    if (put == static_cast<std::int64_t>(kLength)) return true;
    if (put < 0 && errno == EINTR) continue;
    if (put >= 0) errno = EIO;
    return false;
  }
}

std::array<std::uint8_t, kHeaderSize> BuildHeaderAround(const OutputFormat& format, std::uint32_t data_size,
                                                        std::int64_t between, std::uint32_t riff_extra, bool sized) {
  auto h = BuildHeader(format, data_size);
  if (!sized) {
    PutLe32(h.data() + 4, kUnknownSize);
    PutLe32(h.data() + 42, kUnknownSize);
  } else {
    PutLe32(h.data() + 4, data_size + kRiffOverhead + static_cast<std::uint32_t>(between) + riff_extra);
  }
  return h;
}

namespace {

// The n bytes at p written at `at` in one write.
bool PutAt(int fd, const std::uint8_t* p, std::size_t n, std::int64_t at) {
  for (;;) {
    const std::int64_t put = WriteAt(fd, p, n, at);
    if (put == static_cast<std::int64_t>(n)) return true;
    if (put < 0 && errno == EINTR) continue;
    if (put >= 0) errno = EIO;
    return false;
  }
}

}  // namespace

bool WriteSizesAround(int fd, const OutputFormat& format, std::uint32_t data_size, std::int64_t header_at,
                      std::int64_t between, std::uint32_t riff_extra) {
  const auto h = BuildHeaderAround(format, data_size, between, riff_extra, true);
  constexpr std::size_t kFirst = 4;
  if (between == 0) return PutAt(fd, h.data() + kFirst, kHeaderSize - kFirst, header_at + kFirst);
  return PutAt(fd, h.data() + 42, 4, header_at + kChunksAt + between + 4) && PutAt(fd, h.data() + 4, 4, header_at + 4);
}

}  // namespace wav
