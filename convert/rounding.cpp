#include "convert/rounding.h"

#include <algorithm>
#include <cstdint>

namespace convert::rounding {

namespace {

// The dither's seed: fixed, so that the same input always gives the same
// bytes, whichever process, job or pipe runs it.
constexpr std::uint32_t kDitherSeed = 0x2545F491u;

// The random bits for output sample number `index` of the stream: Wellons's
// "lowbias32" integer hash of the index. Each sample's bits depend on its
// index alone, so no chain of state runs from one sample to the next (the
// loop below runs several samples at once), and the sequence is the same
// however the stream is split. It repeats after 2^32 samples, more than a
// 4 GiB file holds.
inline std::uint32_t DitherBits(std::uint32_t index) {
  std::uint32_t x = index ^ kDitherSeed;
  x ^= x >> 16;
  x *= 0x7FEB352Du;
  x ^= x >> 15;
  x *= 0x846CA68Bu;
  x ^= x >> 16;
  return x;
}

// One sample of full scale +-1 rounded to the integers of a kBytes-byte word,
// with TPDF dither of +-1 step, clipped at the word's range; `index` is the
// sample's place in the stream, and `clipped` counts the clipped ones.
template <int kBytes>
[[gnu::always_inline]] inline std::int32_t RoundSample(double y, std::uint32_t index, std::int32_t& clipped) {
  constexpr double kScale = kBytes == 3 ? 8388608.0 : 32768.0;
  constexpr std::int32_t kMax = kBytes == 3 ? 8388607 : 32767;
  constexpr std::int32_t kMin = -kMax - 1;
  // Added before the conversion to an integer, which truncates, so that the
  // conversion rounds down. libsoxr's output stays within 2.55 times full
  // scale for any input within it (the sum of the filter's absolute taps,
  // measured), so every value that gets there is positive and far inside the
  // range of an int32.
  constexpr double kOffset = 16777216.0;
  const std::uint32_t r = DitherBits(index);
  // The sum of two uniforms on [0, 2^16) less 2^16 - 1: triangular on (-1, 1) steps.
  const std::int32_t dither = static_cast<std::int32_t>((r & 0xFFFFu) + (r >> 16)) - 0xFFFF;
  const double v = y * kScale + dither * (1.0 / 65536) + (0.5 + kOffset);
  std::int32_t q = static_cast<std::int32_t>(v) - static_cast<std::int32_t>(kOffset);
  clipped += (q > kMax) + (q < kMin);
  q = q > kMax ? kMax : q;
  q = q < kMin ? kMin : q;
  return q;
}

// RoundSample over n samples, to q. Returns the number clipped. One sample
// a step, with no branches: the compiler's loop vectorizer then runs as many
// samples a step as a vector of doubles holds (of SSE2 on any x86-64, and of
// the wider instructions in the paths below). Steps of eight samples written
// out by hand were left mostly scalar, and took as long on every path. The
// clipped count is summed in 32 bits, which vectorizes, a million samples at
// a time.
template <int kBytes>
[[gnu::always_inline]] inline std::int64_t Round(const double* y, std::size_t n, std::int32_t* q, std::uint32_t index) {
  constexpr std::size_t kPart = std::size_t{1} << 20;
  std::int64_t clipped = 0;
  for (std::size_t at = 0; at < n;) {
    const std::size_t end = at + std::min(n - at, kPart);
    std::int32_t c = 0;
    for (std::size_t i = at; i < end; ++i) q[i] = RoundSample<kBytes>(y[i], index + static_cast<std::uint32_t>(i), c);
    clipped += c;
    at = end;
  }
  return clipped;
}

// Each path is Round compiled for its instructions. On one core of a shared
// AMD EPYC, 24-bit words: SSE2 2.2 ns a sample, AVX2 0.93 ns, AVX-512 0.46 ns
// (the steps of eight before took 3.0 ns on all three).
// WAVWIDEN_MAX_ISA below 3 builds the base path alone, so that the tests can
// run it by itself on a machine that has the wider ones.
#if defined(__x86_64__) && (!defined(WAVWIDEN_MAX_ISA) || WAVWIDEN_MAX_ISA >= 3)
#define WAVWIDEN_ROUND_WIDE 1
template <int kBytes>
__attribute__((target("avx2"))) std::int64_t RoundAvx2(const double* y, std::size_t n, std::int32_t* q,
                                                       std::uint32_t index) {
  return Round<kBytes>(y, n, q, index);
}

// GCC and clang make 256-bit vectors of AVX-512 code unless told otherwise.
#if defined(__clang__)
#define WAVWIDEN_ROUND_512 __attribute__((target("avx512f,avx512vl,avx512dq,avx512bw"), min_vector_width(512)))
#else
#define WAVWIDEN_ROUND_512 __attribute__((target("avx512f,avx512vl,avx512dq,avx512bw,prefer-vector-width=512")))
#endif
template <int kBytes>
WAVWIDEN_ROUND_512 std::int64_t RoundAvx512(const double* y, std::size_t n, std::int32_t* q, std::uint32_t index) {
  return Round<kBytes>(y, n, q, index);
}
#else
#define WAVWIDEN_ROUND_WIDE 0
#endif

template <int kBytes>
std::int64_t RoundAt(Level level, const double* y, std::size_t n, std::int32_t* q, std::uint32_t index) {
  switch (level) {
#if WAVWIDEN_ROUND_WIDE
    case Level::kAvx512:
      return RoundAvx512<kBytes>(y, n, q, index);
    case Level::kAvx2:
      return RoundAvx2<kBytes>(y, n, q, index);
#else
    case Level::kAvx512:
    case Level::kAvx2:
#endif
    case Level::kBase:
      break;
  }
  return Round<kBytes>(y, n, q, index);
}

}  // namespace

bool Available(Level level) {
  switch (level) {
    case Level::kBase:
      return true;
#if WAVWIDEN_ROUND_WIDE
    case Level::kAvx2:
      __builtin_cpu_init();
      return __builtin_cpu_supports("avx2") != 0;
    case Level::kAvx512:
      __builtin_cpu_init();
      return __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512vl") != 0 &&
             __builtin_cpu_supports("avx512dq") != 0 && __builtin_cpu_supports("avx512bw") != 0;
#else
    case Level::kAvx2:
    case Level::kAvx512:
      break;
#endif
  }
  return false;
}

Level Widest() {
  static const Level widest = [] {
    if (Available(Level::kAvx512)) return Level::kAvx512;
    if (Available(Level::kAvx2)) return Level::kAvx2;
    return Level::kBase;
  }();
  return widest;
}

std::int64_t Dithered(Level level, int bytes, const double* y, std::size_t n, std::int32_t* q, std::uint32_t index) {
  return bytes == 3 ? RoundAt<3>(level, y, n, q, index) : RoundAt<2>(level, y, n, q, index);
}

}  // namespace convert::rounding
