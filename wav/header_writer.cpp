/*
 * Lays out the bytes of a WAVE output header in memory and later rewrites its size fields in place
 * through a file descriptor. A plain header is built as a fixed 46-byte block; one with a ds64
 * chunk or an extensible "fmt " is assembled chunk by chunk behind a moving pointer. Both size
 * writers build their bytes afresh from the same arguments, so format, shape, header_at and
 * between must match what was first written, or the sizes land on other bytes. A write counts as
 * done when its full length went out in one call.
 */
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
  // Shifting makes the byte order independent of the host: 0x01020304 is stored as 04 03 02 01.
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

std::array<std::uint8_t, kHeaderSize> BuildHeader(const OutputFormat& format, std::uint32_t data_size) {
  std::array<std::uint8_t, kHeaderSize> h{};
  std::uint8_t* p = h.data();
  std::memcpy(p + 0, "RIFF", 4);
  // The sum is 32 bits wide and wraps once data_size passes kMaxDataSize, so callers keep below
  // that. 1000 data bytes give 1038.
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

std::array<std::uint8_t, kHeaderSize> BuildHeaderAround(const OutputFormat& format, std::uint32_t data_size,
                                                        std::int64_t between, std::uint32_t riff_extra, bool sized) {
  auto h = BuildHeader(format, data_size);
  if (!sized) {
    PutLe32(h.data() + 4, kUnknownSize);
    PutLe32(h.data() + 42, kUnknownSize);
  } else {
    // Replaces the RIFF size that BuildHeader set, which knows nothing of other chunks: 1000 data
    // bytes, 100 between and 20 behind give 1158.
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
    // An interrupted call wrote nothing, so the whole block goes out again at the same offset.
    if (put < 0 && errno == EINTR) continue;
    // A short write need not set errno, so EIO gives the caller a reason for the failure.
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
  // The data size field is found behind the chunks: with 100 bytes between, at 38 + 100 + 4 = 142.
  // If its write fails, the RIFF size stays untouched.
  return PutAt(fd, h.data() + 42, 4, header_at + kChunksAt + between + 4) && PutAt(fd, h.data() + 4, 4, header_at + 4);
}

int HeaderShape::ChunksAt() const {
  // With both additions this is 38 + 36 + 22 = 96, and the whole header is 104 bytes.
  return kChunksAt + (rf64 ? kDs64ChunkSize : 0) + (Extensible() ? kExtensibleExtra : 0);
}

namespace {

void PutLe64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The subformat GUID of a format tag (KSDATAFORMAT_SUBTYPE_PCM for 1,
// _IEEE_FLOAT for 3), as it lies in the file: the tag in its first two bytes.
constexpr std::uint8_t kSubformatOfTag[16] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                              0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// The ds64 body's three sizes for a header of a shape: RIFF size, data
// size, frames.
void PutDs64Sizes(std::uint8_t* p, const OutputFormat& format, const HeaderShape& shape, std::int64_t data_size,
                  std::int64_t between, std::int64_t riff_extra, bool sized) {
  if (!sized) {
    PutLe64(p, kUnknownSize64);
    PutLe64(p + 8, kUnknownSize64);
    PutLe64(p + 16, 0);
    return;
  }
  // ChunksAt() stands for the header less 8 bytes, which is just what a RIFF size leaves out: its
  // own id and size field.
  PutLe64(p, static_cast<std::uint64_t>(shape.ChunksAt() + between + data_size + riff_extra));
  PutLe64(p + 8, static_cast<std::uint64_t>(data_size));
  // Frames are whole blocks, a partial last one dropped: 1002 bytes at a block align of 4 give
  // 250. A block align of 0 gives 0 instead of a division by zero.
  PutLe64(p + 16, format.nBlockAlign == 0 ? 0 : static_cast<std::uint64_t>(data_size / format.nBlockAlign));
}

}  // namespace

std::vector<std::uint8_t> BuildShapedHeader(const OutputFormat& format, const HeaderShape& shape,
                                            std::int64_t data_size, std::int64_t between, std::int64_t riff_extra,
                                            bool sized) {
  if (shape.Plain()) {
    const auto h = BuildHeaderAround(format, static_cast<std::uint32_t>(data_size), between,
                                     static_cast<std::uint32_t>(riff_extra), sized);
    return {h.begin(), h.end()};
  }
  std::vector<std::uint8_t> h(static_cast<std::size_t>(shape.Size()));
  std::uint8_t* p = h.data();
  std::memcpy(p, shape.rf64 ? "RF64" : "RIFF", 4);
  const std::int64_t riff = shape.ChunksAt() + between + data_size + riff_extra;
  // The narrowing cast is reached just for a sized RIFF header, whose total must fit in 32 bits.
  PutLe32(p + 4, shape.rf64 || !sized ? kUnknownSize : static_cast<std::uint32_t>(riff));
  std::memcpy(p + 8, "WAVE", 4);
  p += 12;
  if (shape.rf64) {
    std::memcpy(p, "ds64", 4);
    PutLe32(p + 4, kDs64ChunkSize - 8);
    PutDs64Sizes(p + 8, format, shape, data_size, between, riff_extra, sized);
    // The ds64 body is 28 bytes, three 8-byte sizes and this 4-byte count.
    PutLe32(p + 32, 0);  // no table of other chunks' sizes
    p += kDs64ChunkSize;
  }
  std::memcpy(p, "fmt ", 4);
  PutLe32(p + 4, shape.Extensible() ? 18 + kExtensibleExtra : 18);
  PutLe16(p + 8, shape.Extensible() ? 0xFFFE : format.wFormatTag);
  PutLe16(p + 10, format.nChannels);
  PutLe32(p + 12, format.nSamplesPerSec);
  PutLe32(p + 16, format.nAvgBytesPerSec);
  PutLe16(p + 20, format.nBlockAlign);
  PutLe16(p + 22, format.wBitsPerSample);
  PutLe16(p + 24, shape.Extensible() ? kExtensibleExtra : 0);  // cbSize
  p += 26;
  if (shape.Extensible()) {
    PutLe16(p, shape.valid_bits);
    PutLe32(p + 2, shape.channel_mask);
    std::memcpy(p + 6, kSubformatOfTag, sizeof kSubformatOfTag);
    // Must follow the copy, which would otherwise put zeros back over the tag.
    PutLe16(p + 6, format.wFormatTag);
    p += kExtensibleExtra;
  }
  std::memcpy(p, "data", 4);
  PutLe32(p + 4, shape.rf64 || !sized ? kUnknownSize : static_cast<std::uint32_t>(data_size));
  return h;
}

bool WriteShapedSizes(int fd, const OutputFormat& format, const HeaderShape& shape, std::int64_t data_size,
                      std::int64_t header_at, std::int64_t between, std::int64_t riff_extra) {
  if (shape.Plain()) {
    return WriteSizesAround(fd, format, static_cast<std::uint32_t>(data_size), header_at, between,
                            static_cast<std::uint32_t>(riff_extra));
  }
  if (shape.rf64) {
    std::uint8_t sizes[24];
    PutDs64Sizes(sizes, format, shape, data_size, between, riff_extra, true);
    // Offset 20 skips the 12 bytes up to "WAVE" and the ds64 id and size. The field lies ahead of
    // the chunks, so between does not move it, and the 32-bit fields keep 0xFFFFFFFF.
    return PutAt(fd, sizes, sizeof sizes, header_at + 20);
  }
  // The extensible "fmt " alone: the RIFF size, and behind the chunks the
  // data size, as WriteSizesAround writes them.
  const auto h = BuildShapedHeader(format, shape, data_size, between, riff_extra, true);
  // An extensible header with 100 bytes between has it at 60 + 100 + 4 = 164, while in h the same
  // field is the last four bytes.
  const std::int64_t data_field = shape.ChunksAt() + between + 4;
  if (between == 0) return PutAt(fd, h.data() + 4, h.size() - 4, header_at + 4);
  return PutAt(fd, h.data() + h.size() - 4, 4, header_at + data_field) && PutAt(fd, h.data() + 4, 4, header_at + 4);
}

}  // namespace wav
