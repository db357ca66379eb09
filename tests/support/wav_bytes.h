#pragma once

// WAV files byte by byte, for every test and the fuzz target: little-endian
// fields in and out, a plain PCM input, and the 46-byte header the program
// writes in front of its output, modelled from the field layout rather than
// from the engine's header writer. Standard library only, so that the fuzz
// target (a project of its own) can include it too.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace testing_support {

using Bytes = std::vector<std::uint8_t>;

// Appends little-endian fields and tags, so a test reads as the file's layout.
class ByteWriter {
 public:
  ByteWriter& Tag(std::string_view four) {
    bytes_.insert(bytes_.end(), four.begin(), four.end());
    return *this;
  }
  ByteWriter& U16(std::uint16_t v) {
    bytes_.push_back(static_cast<std::uint8_t>(v));
    bytes_.push_back(static_cast<std::uint8_t>(v >> 8));
    return *this;
  }
  ByteWriter& U32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
  ByteWriter& Raw(const Bytes& b) {
    bytes_.insert(bytes_.end(), b.begin(), b.end());
    return *this;
  }
  ByteWriter& Fill(std::size_t n, std::uint8_t value = 0) {
    bytes_.insert(bytes_.end(), n, value);
    return *this;
  }
  // The 16 bytes every "fmt " body starts with.
  ByteWriter& FormatRecord(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t block,
                           std::uint16_t bits) {
    return U16(tag).U16(channels).U32(rate).U32(rate * block).U16(block).U16(bits);
  }
  const Bytes& bytes() const { return bytes_; }
  std::size_t size() const { return bytes_.size(); }

 private:
  Bytes bytes_;
};

// Little-endian fields read back.
inline std::uint16_t Le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::uint32_t Le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::uint16_t Le16At(const Bytes& b, std::size_t at) { return Le16(b.data() + at); }
inline std::uint32_t Le32At(const Bytes& b, std::size_t at) { return Le32(b.data() + at); }

// A plain PCM file: RIFF, a 16-byte "fmt " (block 0: channels times the
// sample's bytes), "data" holding samples, then any trailing bytes (a chunk
// after the samples, say) counted in the RIFF size.
inline Bytes CanonicalWav(std::uint16_t channels, std::uint32_t rate, std::uint16_t bits, const Bytes& samples,
                          std::uint16_t block = 0, const Bytes& trailing = {}) {
  if (block == 0) block = static_cast<std::uint16_t>(channels * (bits / 8));
  ByteWriter w;
  w.Tag("RIFF").U32(static_cast<std::uint32_t>(36 + samples.size() + trailing.size())).Tag("WAVE");
  w.Tag("fmt ").U32(16).FormatRecord(1, channels, rate, block, bits);
  w.Tag("data").U32(static_cast<std::uint32_t>(samples.size())).Raw(samples).Raw(trailing);
  return w.bytes();
}

// The 60-byte body of a "smpl" chunk with one loop from start to end, the
// sample period given in nanoseconds.
inline Bytes SmplBody(std::uint32_t period, std::uint32_t start, std::uint32_t end) {
  ByteWriter w;
  w.U32(0).U32(0).U32(period).U32(60).U32(0).U32(0).U32(0).U32(1).U32(0);  // one loop, no sampler data
  w.U32(0).U32(0).U32(start).U32(end).U32(0).U32(0);                       // its id, type, start, end
  return w.bytes();
}

// A 64-bit little-endian field of b at `at`.
inline std::uint64_t Le64At(const Bytes& b, std::size_t at) {
  return Le32At(b, at) | (static_cast<std::uint64_t>(Le32At(b, at + 4)) << 32);
}

// A LIST INFO chunk as editors append after the samples.
inline Bytes ListChunk() {
  return ByteWriter().Tag("LIST").U32(16).Tag("INFO").Tag("ICMT").U32(4).Tag(std::string_view("abc\0", 4)).bytes();
}

// The 46-byte header in front of every output: RIFF, an 18-byte PCM "fmt "
// (cbSize 0), and "data" counting data_size bytes.
inline Bytes OutputHeader(std::uint16_t channels, std::uint32_t rate, std::uint16_t bits, std::uint16_t block,
                          std::uint32_t data_size) {
  ByteWriter w;
  w.Tag("RIFF").U32(data_size + 38).Tag("WAVE");
  w.Tag("fmt ").U32(18).FormatRecord(1, channels, rate, block, bits).U16(0);
  w.Tag("data").U32(data_size);
  return w.bytes();
}

// Deterministic pseudo-random bytes.
inline Bytes Noise(std::size_t n, std::uint32_t seed) {
  Bytes b(n);
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& v : b) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    v = static_cast<std::uint8_t>(x >> 7);
  }
  return b;
}

// n bytes that count up from first, wrapping: every sample different.
inline Bytes Ramp(std::size_t n, std::uint8_t first = 1) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(first + i);
  return out;
}

// A mono square wave of n samples at full scale, bits (16 or 24) wide,
// little-endian: half_period samples at the top, as many at the bottom, and
// so on. A low-pass filter rings past full scale at each of its edges.
inline Bytes FullScaleSquare(std::size_t n, std::size_t half_period, int bits) {
  const std::int32_t top = (std::int32_t{1} << (bits - 1)) - 1;
  Bytes out;
  for (std::size_t i = 0; i < n; ++i) {
    const std::int32_t v = (i / half_period) % 2 == 0 ? top : -top - 1;
    for (int b = 0; b < bits / 8; ++b) out.push_back(static_cast<std::uint8_t>(v >> (8 * b)));
  }
  return out;
}

}  // namespace testing_support
