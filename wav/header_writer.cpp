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
  PutLe16(p + 20, 1);  // PCM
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

std::vector<std::uint8_t> BuildHeaderWith(const OutputFormat& format, std::uint32_t data_size,
                                          const std::vector<std::uint8_t>& between, std::uint32_t riff_extra) {
  // The plain header cut after "fmt ", the chunks, then "data" and its size.
  constexpr std::size_t kCut = kHeaderSize - 8;
  const auto plain = BuildHeader(format, data_size);
  std::vector<std::uint8_t> h(kHeaderSize + between.size());
  std::memcpy(h.data(), plain.data(), kCut);
  if (!between.empty()) std::memcpy(h.data() + kCut, between.data(), between.size());
  std::memcpy(h.data() + kCut + between.size(), plain.data() + kCut, 8);
  PutLe32(h.data() + 4, data_size + kRiffOverhead + static_cast<std::uint32_t>(between.size()) + riff_extra);
  return h;
}

std::vector<std::uint8_t> BuildUnsizedHeaderWith(const OutputFormat& format, const std::vector<std::uint8_t>& between) {
  auto h = BuildHeaderWith(format, 0, between);
  PutLe32(h.data() + 4, kUnknownSize);
  PutLe32(h.data() + h.size() - 4, kUnknownSize);
  return h;
}

bool WriteSizesWith(int fd, const OutputFormat& format, std::uint32_t data_size, std::int64_t header_at,
                    const std::vector<std::uint8_t>& between, std::uint32_t riff_extra) {
  if (between.empty() && riff_extra == 0) return WriteSizes(fd, format, data_size, header_at);
  const auto header = BuildHeaderWith(format, data_size, between, riff_extra);
  constexpr std::size_t kFirst = 4;
  const std::size_t length = header.size() - kFirst;
  for (;;) {
    const std::int64_t put = WriteAt(fd, header.data() + kFirst, length, header_at + kFirst);
    if (put == static_cast<std::int64_t>(length)) return true;
    if (put < 0 && errno == EINTR) continue;
    if (put >= 0) errno = EIO;
    return false;
  }
}

}  // namespace wav
