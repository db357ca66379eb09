// The decode of 8-bit and float samples into 4-byte words, block by block:
// each path of vector instructions gives every sample the rule's word and
// the rule's clipped count, whatever the length of the block (the vector
// steps and the tails after them) and whatever bits a sample holds (NaN with
// any payload, infinities, subnormals, the doubles just inside and just past
// the largest word).
#include "convert/decode.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "convert/rounding.h"

namespace {

using convert::rounding::Level;
using wav::SampleFormat;

constexpr std::int32_t kMax = 2147483647;
constexpr std::int32_t kMin = -2147483647 - 1;

// The rule for S32_LE, in plain steps: NaN is 0, beyond +-1.0 (and the
// infinities) is clipped and counted, and x * 2^31 goes to the nearest
// integer, halves away from 0, held within the word.
std::int32_t RuleWord(double x, int& counted) {
  if (std::isnan(x)) {
    ++counted;
    return 0;
  }
  if (x > 1.0 || x < -1.0) ++counted;
  const double d = x * 2147483648.0;
  if (d >= 2147483647.0) return kMax;
  if (d <= -2147483648.0) return kMin;
  const double away = std::floor(std::fabs(d) + 0.5);
  return static_cast<std::int32_t>(d < 0 ? -away : away);
}

struct Path {
  Level level;
  const char* name;
};

std::vector<Path> Paths() {
  std::vector<Path> paths = {{Level::kBase, "base"}};
  if (convert::rounding::Available(Level::kAvx2)) paths.push_back({Level::kAvx2, "AVX2"});
  if (convert::rounding::Available(Level::kAvx512)) paths.push_back({Level::kAvx512, "AVX-512"});
  return paths;
}

// Values where the rule turns: full scale and the steps either side of it,
// the halves where rounding turns, zeros of both signs, NaN and the
// infinities, the largest and smallest magnitudes.
std::vector<double> EdgeValues() {
  const double inf = std::numeric_limits<double>::infinity();
  const double top = 2147483647.0 / 2147483648.0;  // the largest word, exactly
  std::vector<double> v = {0.0,
                           -0.0,
                           1.0,
                           -1.0,
                           std::nextafter(1.0, 2.0),
                           std::nextafter(1.0, 0.0),
                           std::nextafter(-1.0, -2.0),
                           std::nextafter(-1.0, 0.0),
                           top,
                           std::nextafter(top, 1.0),
                           std::nextafter(top, 0.0),
                           2147483646.5 / 2147483648.0,
                           -2147483647.5 / 2147483648.0,
                           0.5 / 2147483648.0,
                           -0.5 / 2147483648.0,
                           1.5 / 2147483648.0,
                           -2.5 / 2147483648.0,
                           std::nextafter(0.5 / 2147483648.0, 0.0),
                           0.5,
                           -0.25,
                           1.5,
                           -3.0,
                           1e30,
                           -1e300,
                           std::numeric_limits<double>::denorm_min(),
                           -std::numeric_limits<double>::denorm_min(),
                           inf,
                           -inf,
                           std::numeric_limits<double>::quiet_NaN(),
                           -std::numeric_limits<double>::quiet_NaN()};
  return v;
}

// A double as the nearest float, past the float's range its infinity.
float AsFloat(double v) {
  if (std::fabs(v) > std::numeric_limits<float>::max())
    return std::copysign(std::numeric_limits<float>::infinity(), static_cast<float>(std::copysign(1.0, v)));
  return static_cast<float>(v);
}

// n samples of one format as the bytes of a block with room for the 4-byte
// words: the edge values, values on the half steps of the word, and random
// bit patterns of the sample's width (any float at all, NaN with any
// payload). x gets each sample's value.
std::vector<std::uint8_t> Block(std::size_t n, bool f64, std::uint32_t seed, std::vector<double>& x) {
  const std::vector<double> edges = EdgeValues();
  std::mt19937_64 random(seed);
  std::vector<std::uint8_t> buf(n * 8 + 1, 0xA5);
  x.assign(n, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t r = random();
    double v = 0;
    switch (i % 4) {
      case 0:
        v = edges[r % edges.size()];
        break;
      case 1:
        v = (static_cast<double>(static_cast<std::int64_t>(r >> 32) - (std::int64_t{1} << 31)) + 0.5) / 2147483648.0;
        break;
      case 2:
        v = f64 ? std::bit_cast<double>(r) : static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(r)));
        break;
      default:
        v = std::ldexp(static_cast<double>(r >> 11), -53) * ((r & 1) ? -1.25 : 1.25);
    }
    if (f64) {
      std::memcpy(buf.data() + 8 * i, &v, 8);
      x[i] = v;
    } else if (i % 4 == 2) {
      const auto bits = static_cast<std::uint32_t>(r);  // the bits themselves, a signalling NaN's too
      std::memcpy(buf.data() + 4 * i, &bits, 4);
      x[i] = v;
    } else {
      const float f = AsFloat(v);
      std::memcpy(buf.data() + 4 * i, &f, 4);
      x[i] = static_cast<double>(f);
    }
  }
  return buf;
}

std::vector<std::int32_t> Words(const std::vector<std::uint8_t>& buf, std::size_t n) {
  std::vector<std::int32_t> w(n);
  if (n > 0) std::memcpy(w.data(), buf.data(), 4 * n);
  return w;
}

const std::size_t kLengths[] = {0, 1, 3, 7, 8, 15, 16, 17, 31, 33, 63, 64, 65, 1000, 4099};

TEST(Decode, FloatsIntoS32GiveTheRulesWordOnEveryPath) {
  for (const bool f64 : {false, true}) {
    const SampleFormat from = f64 ? SampleFormat::F64_LE : SampleFormat::F32_LE;
    for (const std::size_t n : kLengths) {
      std::vector<double> x;
      const std::vector<std::uint8_t> block = Block(n, f64, static_cast<std::uint32_t>(n * 2 + f64), x);
      std::vector<std::int32_t> want(n);
      int counted = 0;
      for (std::size_t i = 0; i < n; ++i) want[i] = RuleWord(x[i], counted);
      for (const Path& p : Paths()) {
        SCOPED_TRACE(std::string(p.name) + (f64 ? ", 64-bit" : ", 32-bit") + ", " + std::to_string(n) + " samples");
        std::vector<std::uint8_t> buf = block;
        convert::DecodeStage stage;
        EXPECT_EQ(convert::DecodeWords(from, true, buf.data(), n, 0, stage, p.level), counted);
        EXPECT_EQ(buf.back(), 0xA5) << "wrote past the block";
        const std::vector<std::int32_t> got = Words(buf, n);
        for (std::size_t i = 0; i < n; ++i) {
          EXPECT_EQ(got[i], want[i]) << "sample " << i << " = " << x[i] << " (bits "
                                     << std::bit_cast<std::uint64_t>(x[i]) << ")";
        }
      }
    }
  }
  // The table reaches what it is there for: clips of both signs and NaN.
  std::vector<double> x;
  Block(4099, true, 1, x);
  int counted = 0;
  int nan = 0;
  for (const double v : x) {
    RuleWord(v, counted);
    nan += std::isnan(v) ? 1 : 0;
  }
  EXPECT_GT(counted, 100);
  EXPECT_GT(nan, 10);
}

// Into S24_LE the floats are held within +-1.0 (NaN as 0) and rounded with
// the dither: every path gives the base path's words, each within a step of
// the held value, and the rule's count.
TEST(Decode, FloatsIntoS24AreTheSameOnEveryPath) {
  for (const bool f64 : {false, true}) {
    const SampleFormat from = f64 ? SampleFormat::F64_LE : SampleFormat::F32_LE;
    for (const std::size_t n : kLengths) {
      std::vector<double> x;
      const std::vector<std::uint8_t> block = Block(n, f64, static_cast<std::uint32_t>(n * 3 + f64), x);
      int counted = 0;
      for (const double v : x) RuleWord(v, counted);
      std::vector<std::int32_t> base;
      for (const Path& p : Paths()) {
        SCOPED_TRACE(std::string(p.name) + (f64 ? ", 64-bit" : ", 32-bit") + ", " + std::to_string(n) + " samples");
        std::vector<std::uint8_t> buf = block;
        convert::DecodeStage stage;
        EXPECT_EQ(convert::DecodeWords(from, false, buf.data(), n, 777, stage, p.level), counted);
        const std::vector<std::int32_t> got = Words(buf, n);
        if (p.level == Level::kBase) {
          base = got;
          for (std::size_t i = 0; i < n; ++i) {
            const double held = std::isnan(x[i]) ? 0.0 : std::fmax(-1.0, std::fmin(1.0, x[i]));
            EXPECT_LE(std::fabs(got[i] - held * 8388608.0), 1.5) << "sample " << i << " = " << x[i];
            EXPECT_GE(got[i], -8388608);
            EXPECT_LE(got[i], 8388607);
          }
        } else {
          EXPECT_EQ(got, base);
        }
      }
    }
  }
}

// 8-bit unsigned samples grow four times in place: every byte value, at
// both shifts, at lengths that end inside and after the vector steps.
TEST(Decode, EightBitSamplesMoveUpExactlyInPlace) {
  for (const bool s32 : {false, true}) {
    for (const std::size_t n : {std::size_t{1}, std::size_t{255}, std::size_t{256}, std::size_t{1031}}) {
      std::vector<std::uint8_t> buf(4 * n);
      for (std::size_t i = 0; i < n; ++i) buf[i] = static_cast<std::uint8_t>(i * 37 + 11);
      const std::vector<std::uint8_t> in(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
      convert::DecodeStage stage;
      EXPECT_EQ(convert::DecodeWords(SampleFormat::U8, s32, buf.data(), n, 0, stage), 0);
      const std::vector<std::int32_t> got = Words(buf, n);
      for (std::size_t i = 0; i < n; ++i) {
        EXPECT_EQ(got[i], (static_cast<int>(in[i]) - 128) * (s32 ? 1 << 24 : 1 << 16)) << "sample " << i;
      }
    }
  }
}

}  // namespace
