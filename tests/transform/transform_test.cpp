// The block transforms: widening packed samples to 4-byte words and keeping
// every second frame, each in place in one buffer. The fast forms are checked
// against the plain byte-by-byte forms and both against values worked out by
// hand or from the samples' numeric values.

#include "convert/transform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using convert::WidenMap;
using Bytes = std::vector<std::uint8_t>;

struct Implementation {
  const char* name;
  void (*widen)(WidenMap, std::uint8_t*, std::size_t);
  std::size_t (*drop)(std::uint8_t*, std::size_t, std::size_t, bool&);
};

const Implementation kImplementations[] = {
    {"fast", convert::Widen, convert::DropFrames},
    {"plain", convert::reference::Widen, convert::reference::DropFrames},
};

constexpr WidenMap kMaps[] = {WidenMap::S24_3LE_to_S24_LE, WidenMap::S16_LE_to_S24_LE, WidenMap::S24_3LE_to_S32_LE,
                              WidenMap::S16_LE_to_S32_LE};

const char* Name(WidenMap map) {
  switch (map) {
    case WidenMap::S24_3LE_to_S24_LE:
      return "S24_3LE->S24_LE";
    case WidenMap::S16_LE_to_S24_LE:
      return "S16_LE->S24_LE";
    case WidenMap::S24_3LE_to_S32_LE:
      return "S24_3LE->S32_LE";
    case WidenMap::S16_LE_to_S32_LE:
      return "S16_LE->S32_LE";
  }
  return "?";
}

std::string Hex(const std::uint8_t* p, std::size_t size) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string s;
  for (std::size_t i = 0; i < size; ++i) {
    if (i != 0) s += ' ';
    s += kDigits[p[i] >> 4];
    s += kDigits[p[i] & 15];
  }
  return s;
}

// Index of the first byte where a and b differ within their first size bytes,
// or size when they agree.
std::size_t FirstDifference(const std::uint8_t* a, const std::uint8_t* b, std::size_t size) {
  std::size_t i = 0;
  while (i < size && a[i] == b[i]) ++i;
  return i;
}

Bytes RandomBytes(std::mt19937& rng, std::size_t size) {
  Bytes bytes(size);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
  return bytes;
}

// ---------------------------------------------------------------------------
// Widening

TEST(InputSampleBytes, IsThreeFor24BitAndTwoFor16BitInput) {
  EXPECT_EQ(convert::InputSampleBytes(WidenMap::S24_3LE_to_S24_LE), 3);
  EXPECT_EQ(convert::InputSampleBytes(WidenMap::S24_3LE_to_S32_LE), 3);
  EXPECT_EQ(convert::InputSampleBytes(WidenMap::S16_LE_to_S24_LE), 2);
  EXPECT_EQ(convert::InputSampleBytes(WidenMap::S16_LE_to_S32_LE), 2);
}

struct WidenCase {
  WidenMap map;
  Bytes in;
  Bytes out;
};

// Worked examples, then the most negative and the largest positive value of
// each input width, for all four maps.
const WidenCase kWidenCases[] = {
    {WidenMap::S24_3LE_to_S24_LE, {0x56, 0x34, 0x12}, {0x56, 0x34, 0x12, 0x00}},
    {WidenMap::S24_3LE_to_S24_LE, {0x01, 0x00, 0x80}, {0x01, 0x00, 0x80, 0xFF}},
    {WidenMap::S24_3LE_to_S24_LE, {0x00, 0x00, 0x80}, {0x00, 0x00, 0x80, 0xFF}},
    {WidenMap::S24_3LE_to_S24_LE, {0xFF, 0xFF, 0x7F}, {0xFF, 0xFF, 0x7F, 0x00}},
    {WidenMap::S16_LE_to_S24_LE, {0x34, 0x12}, {0x00, 0x34, 0x12, 0x00}},
    {WidenMap::S16_LE_to_S24_LE, {0x00, 0xFF}, {0x00, 0x00, 0xFF, 0xFF}},
    {WidenMap::S16_LE_to_S24_LE, {0x00, 0x80}, {0x00, 0x00, 0x80, 0xFF}},
    {WidenMap::S16_LE_to_S24_LE, {0xFF, 0x7F}, {0x00, 0xFF, 0x7F, 0x00}},
    {WidenMap::S24_3LE_to_S32_LE, {0x56, 0x34, 0x12}, {0x00, 0x56, 0x34, 0x12}},
    {WidenMap::S24_3LE_to_S32_LE, {0x01, 0x00, 0x80}, {0x00, 0x01, 0x00, 0x80}},
    {WidenMap::S24_3LE_to_S32_LE, {0x00, 0x00, 0x80}, {0x00, 0x00, 0x00, 0x80}},
    {WidenMap::S24_3LE_to_S32_LE, {0xFF, 0xFF, 0x7F}, {0x00, 0xFF, 0xFF, 0x7F}},
    {WidenMap::S16_LE_to_S32_LE, {0x34, 0x12}, {0x00, 0x00, 0x34, 0x12}},
    {WidenMap::S16_LE_to_S32_LE, {0x00, 0xFF}, {0x00, 0x00, 0x00, 0xFF}},
    {WidenMap::S16_LE_to_S32_LE, {0x00, 0x80}, {0x00, 0x00, 0x00, 0x80}},
    {WidenMap::S16_LE_to_S32_LE, {0xFF, 0x7F}, {0x00, 0x00, 0xFF, 0x7F}},
};

// Each sample alone (a block's first sample shares its bytes with its own
// output) and repeated through blocks long enough to reach every lane of the
// vector steps and the word-wide steps around them.
TEST(Widen, MapsEachSampleToItsWord) {
  for (const Implementation& impl : kImplementations) {
    for (const WidenCase& c : kWidenCases) {
      for (std::size_t n : {1, 2, 15, 16, 17, 37, 64}) {
        Bytes buf(4 * n);
        for (std::size_t k = 0; k < n; ++k) std::copy(c.in.begin(), c.in.end(), buf.begin() + k * c.in.size());
        impl.widen(c.map, buf.data(), n);
        for (std::size_t k = 0; k < n; ++k) {
          ASSERT_EQ(Hex(buf.data() + 4 * k, 4), Hex(c.out.data(), 4))
              << impl.name << " " << Name(c.map) << " input " << Hex(c.in.data(), c.in.size()) << ", sample " << k
              << " of " << n;
        }
      }
    }
  }
}

// The signed value of an input sample.
std::int32_t SampleValue(const std::uint8_t* p, int bytes) {
  if (bytes == 3) {
    const std::int32_t v = p[0] | (p[1] << 8) | (p[2] << 16);
    return v >= 0x800000 ? v - 0x1000000 : v;
  }
  const std::int32_t v = p[0] | (p[1] << 8);
  return v >= 0x8000 ? v - 0x10000 : v;
}

// The value the output word carries for an input value.
std::int64_t WordValue(WidenMap map, std::int32_t v) {
  switch (map) {
    case WidenMap::S24_3LE_to_S24_LE:
      return v;
    case WidenMap::S16_LE_to_S24_LE:
    case WidenMap::S24_3LE_to_S32_LE:
      return std::int64_t{v} * 256;
    case WidenMap::S16_LE_to_S32_LE:
      return std::int64_t{v} * 65536;
  }
  return 0;
}

std::int32_t Word(const std::uint8_t* p) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                                   (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24));
}

// Random blocks of every length up to a few vector steps, some longer ones,
// and a full buffer. The buffer is exactly 4 * n bytes, so a read or write
// past its end shows under AddressSanitizer; the bytes beyond the input start
// out random, so nothing may depend on them.
TEST(Widen, FastFormMatchesPlainFormOnRandomBlocks) {
  std::mt19937 rng(20240601);
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 100; ++n) lengths.push_back(n);
  for (std::size_t n : {127, 128, 129, 1000, 4099, 65535, 65536}) lengths.push_back(n);

  for (WidenMap map : kMaps) {
    const int in_bytes = convert::InputSampleBytes(map);
    for (std::size_t n : lengths) {
      const Bytes original = RandomBytes(rng, 4 * n);
      Bytes fast = original;
      Bytes plain = original;
      convert::Widen(map, fast.data(), n);
      convert::reference::Widen(map, plain.data(), n);

      const std::size_t diff = FirstDifference(fast.data(), plain.data(), 4 * n);
      ASSERT_EQ(diff, 4 * n) << Name(map) << ", " << n << " samples: first difference in sample " << diff / 4
                             << ": fast " << Hex(fast.data() + diff / 4 * 4, 4) << ", plain "
                             << Hex(plain.data() + diff / 4 * 4, 4);

      // Both against the samples' values, worked out from the input itself.
      for (std::size_t k = 0; k < n; ++k) {
        const std::int32_t v = SampleValue(original.data() + k * in_bytes, in_bytes);
        ASSERT_EQ(Word(fast.data() + 4 * k), WordValue(map, v))
            << Name(map) << ", " << n << " samples: sample " << k << " = " << v;
      }
    }
  }
}

// A full block as the conversion reads it: 196608 bytes of 24-bit or 131072
// bytes of 16-bit input fill the 262144-byte buffer with 65536 words.
TEST(Widen, FullBlockFillsTheBuffer) {
  std::mt19937 rng(7);
  for (WidenMap map : kMaps) {
    const int in_bytes = convert::InputSampleBytes(map);
    const std::size_t read = in_bytes == 3 ? 196608 : 131072;
    const std::size_t n = read / in_bytes;
    ASSERT_EQ(4 * n, 262144u);
    const Bytes input = RandomBytes(rng, read);
    Bytes buf(262144, 0xEE);
    std::copy(input.begin(), input.end(), buf.begin());
    convert::Widen(map, buf.data(), n);
    for (std::size_t k = 0; k < n; ++k) {
      ASSERT_EQ(Word(buf.data() + 4 * k), WordValue(map, SampleValue(input.data() + k * in_bytes, in_bytes)))
          << Name(map) << " sample " << k;
    }
  }
}

// ---------------------------------------------------------------------------
// Keeping every second frame

struct DropCase {
  const char* what;
  std::size_t frame_size;
  Bytes in;  // whole frames
  bool keep_first;
  Bytes kept;
  bool keep_next_after;
};

const DropCase kDropCases[] = {
    {"stereo 16-bit block of 4 frames",
     4,
     {0x00, 0x01, 0x02, 0x03, 0x10, 0x11, 0x12, 0x13, 0x20, 0x21, 0x22, 0x23, 0x30, 0x31, 0x32, 0x33},
     true,
     {0x00, 0x01, 0x02, 0x03, 0x20, 0x21, 0x22, 0x23},
     true},
    {"mono 24-bit block of 3 frames",
     3,
     {0x00, 0x01, 0x02, 0x10, 0x11, 0x12, 0x20, 0x21, 0x22},
     true,
     {0x00, 0x01, 0x02, 0x20, 0x21, 0x22},
     false},
    {"stereo 16-bit block of 3 frames",
     4,
     {0x00, 0x01, 0x02, 0x03, 0x10, 0x11, 0x12, 0x13, 0x20, 0x21, 0x22, 0x23},
     true,
     {0x00, 0x01, 0x02, 0x03, 0x20, 0x21, 0x22, 0x23},
     false},
    {"block after an odd one starts on a dropped frame",
     4,
     {0x00, 0x01, 0x02, 0x03, 0x10, 0x11, 0x12, 0x13, 0x20, 0x21, 0x22, 0x23, 0x30, 0x31, 0x32, 0x33},
     false,
     {0x10, 0x11, 0x12, 0x13, 0x30, 0x31, 0x32, 0x33},
     false},
    {"mono 24-bit block of 3 frames after an odd one",
     3,
     {0x00, 0x01, 0x02, 0x10, 0x11, 0x12, 0x20, 0x21, 0x22},
     false,
     {0x10, 0x11, 0x12},
     true},
    {"one frame, kept", 6, {1, 2, 3, 4, 5, 6}, true, {1, 2, 3, 4, 5, 6}, false},
    {"one frame, dropped", 6, {1, 2, 3, 4, 5, 6}, false, {}, true},
    {"empty block keeps the parity", 6, {}, false, {}, false},
    {"three channels of 24 bits keep whole frames",
     9,
     {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 14, 15, 16, 17, 18, 19, 21, 22, 23, 24, 25, 26, 27, 28, 29},
     true,
     {1, 2, 3, 4, 5, 6, 7, 8, 9, 21, 22, 23, 24, 25, 26, 27, 28, 29},
     false},
};

TEST(DropFrames, KeepsEveryOtherWholeFrame) {
  for (const Implementation& impl : kImplementations) {
    for (const DropCase& c : kDropCases) {
      Bytes buf = c.in;
      bool keep_next = c.keep_first;
      const std::size_t frames = c.in.size() / c.frame_size;
      const std::size_t kept = impl.drop(buf.data(), frames, c.frame_size, keep_next);
      EXPECT_EQ(kept * c.frame_size, c.kept.size()) << impl.name << ": " << c.what;
      EXPECT_EQ(Hex(buf.data(), std::min(buf.size(), kept * c.frame_size)), Hex(c.kept.data(), c.kept.size()))
          << impl.name << ": " << c.what;
      EXPECT_EQ(keep_next, c.keep_next_after) << impl.name << ": " << c.what;
    }
  }
}

// Frame i of a made-up stream: its bytes tell the frame's index, so any frame
// out of place shows.
void FillFrame(std::uint8_t* p, std::size_t frame_size, std::size_t index) {
  std::uint64_t x = index * 0x9E3779B97F4A7C15ull + 1;
  for (std::size_t b = 0; b < frame_size; ++b) {
    p[b] = static_cast<std::uint8_t>(x >> 56);
    x = x * 6364136223846793005ull + 1442695040888963407ull;
  }
}

// Two full blocks of each input as the half-rate run reads them. Only mono
// 24-bit has an odd number of frames a block; the second block then starts on
// a dropped frame, and the output holds stream frames 0, 2, 4, ... throughout.
TEST(DropFrames, FullBlocksKeepTheEvenFramesOfTheStream) {
  struct Input {
    const char* what;
    std::size_t frame_size;
    std::size_t read_size0;
    std::size_t kept_first;
    std::size_t kept_second;
  };
  const Input inputs[] = {
      {"S24_3LE stereo", 6, 262140, 21845, 21845},
      {"S24_3LE mono", 3, 262143, 43691, 43690},
      {"S16_LE stereo", 4, 262144, 32768, 32768},
      {"S16_LE mono", 2, 262144, 65536, 65536},
  };
  for (const Implementation& impl : kImplementations) {
    for (const Input& in : inputs) {
      const std::size_t frames = in.read_size0 / in.frame_size;
      bool keep_next = true;
      std::size_t out_frame = 0;  // stream index of the next output frame is 2 * out_frame
      for (int block = 0; block < 2; ++block) {
        Bytes buf(in.read_size0);
        for (std::size_t i = 0; i < frames; ++i)
          FillFrame(buf.data() + i * in.frame_size, in.frame_size, block * frames + i);
        const std::size_t kept = impl.drop(buf.data(), frames, in.frame_size, keep_next);
        ASSERT_EQ(kept, block == 0 ? in.kept_first : in.kept_second)
            << impl.name << " " << in.what << " block " << block;
        Bytes expected(in.frame_size);
        for (std::size_t j = 0; j < kept; ++j, ++out_frame) {
          FillFrame(expected.data(), in.frame_size, 2 * out_frame);
          ASSERT_EQ(Hex(buf.data() + j * in.frame_size, in.frame_size), Hex(expected.data(), in.frame_size))
              << impl.name << " " << in.what << " block " << block << ", kept frame " << j;
        }
      }
    }
  }
}

constexpr std::size_t kFrameSizes[] = {2, 3, 4, 6, 8, 9, 12, 18};

// However a stream is cut into blocks, the kept frames are its even-numbered
// frames. Each block sits in a buffer of exactly its own size, so a step that
// reaches past the block's frames shows under AddressSanitizer.
TEST(DropFrames, BlockBoundariesDoNotChangeTheOutput) {
  std::mt19937 rng(99);
  for (const Implementation& impl : kImplementations) {
    for (std::size_t fs : kFrameSizes) {
      for (int trial = 0; trial < 60; ++trial) {
        const std::size_t frames = rng() % 400;
        const Bytes stream = RandomBytes(rng, frames * fs);

        Bytes out;
        bool keep_next = true;
        std::string cuts;
        for (std::size_t at = 0; at < frames;) {
          // Mostly short blocks, some empty, now and then a long one.
          std::size_t len = rng() % 8 == 0 ? rng() % 120 : rng() % 9;
          len = std::min(len, frames - at);
          cuts += std::to_string(len) + " ";
          Bytes block(stream.begin() + at * fs, stream.begin() + (at + len) * fs);
          const std::size_t kept = impl.drop(block.data(), len, fs, keep_next);
          ASSERT_LE(kept, len);
          out.insert(out.end(), block.begin(), block.begin() + kept * fs);
          at += len;
        }

        Bytes expected;
        for (std::size_t i = 0; i < frames; i += 2)
          expected.insert(expected.end(), &stream[i * fs], &stream[i * fs] + fs);
        ASSERT_EQ(out.size(), expected.size()) << impl.name << ", frame size " << fs << ", blocks " << cuts;
        const std::size_t diff = FirstDifference(out.data(), expected.data(), out.size());
        ASSERT_EQ(diff, out.size()) << impl.name << ", frame size " << fs << ", blocks " << cuts
                                    << ": first wrong output frame " << diff / fs;
        EXPECT_EQ(keep_next, frames % 2 == 0) << impl.name << ", frame size " << fs << ", " << frames << " frames";
      }
    }
  }
}

// The fast form against the plain one, for every block length up to a few
// vector steps and for a full buffer, starting on a kept or a dropped frame.
// The bytes after the block's frames must stay as they were.
TEST(DropFrames, FastFormMatchesPlainFormOnRandomBlocks) {
  std::mt19937 rng(4242);
  constexpr std::size_t kGuard = 32;
  for (std::size_t fs : kFrameSizes) {
    std::vector<std::size_t> lengths;
    for (std::size_t f = 0; f <= 150; ++f) lengths.push_back(f);
    lengths.push_back(1001);
    lengths.push_back(262144 / fs);
    for (std::size_t frames : lengths) {
      for (bool keep_first : {true, false}) {
        const Bytes original = RandomBytes(rng, frames * fs + kGuard);
        Bytes fast = original;
        Bytes plain = original;
        bool fast_keep = keep_first;
        bool plain_keep = keep_first;
        const std::size_t fast_kept = convert::DropFrames(fast.data(), frames, fs, fast_keep);
        const std::size_t plain_kept = convert::reference::DropFrames(plain.data(), frames, fs, plain_keep);

        const std::string where = "frame size " + std::to_string(fs) + ", " + std::to_string(frames) + " frames" +
                                  (keep_first ? "" : ", first dropped");
        ASSERT_EQ(fast_kept, plain_kept) << where;
        ASSERT_EQ(fast_keep, plain_keep) << where;
        const std::size_t diff = FirstDifference(fast.data(), plain.data(), plain_kept * fs);
        ASSERT_EQ(diff, plain_kept * fs) << where << ": first wrong kept frame " << diff / fs;
        const std::size_t end = frames * fs;
        ASSERT_EQ(Hex(fast.data() + end, kGuard), Hex(original.data() + end, kGuard))
            << where << ": bytes after the block";
      }
    }
  }
}

}  // namespace
