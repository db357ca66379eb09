#include "convert/decode.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "convert/plan.h"
#include "convert/rounding.h"

namespace convert {

namespace {

std::uint32_t Load32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

void Store32(std::uint8_t* p, std::uint32_t v) { std::memcpy(p, &v, sizeof v); }

std::uint64_t Load64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the samples are read as machine words");

// The float rule works on each sample's bits: the tests that clip, hold at
// full scale and catch NaN are integer compares and masks, so that nothing
// in a loop below is a floating-point compare. The compiler vectorizes a
// loop only where every step may run for every sample, and counts a
// floating-point compare as a step that may trap.
constexpr std::uint32_t kF32One = 0x3F800000u;  // 1.0f
constexpr std::uint32_t kF32Inf = 0x7F800000u;
constexpr std::uint32_t kF32Sign = 0x80000000u;
constexpr std::uint64_t kF64One = 0x3FF0000000000000u;  // 1.0
constexpr std::uint64_t kF64Inf = 0x7FF0000000000000u;
constexpr std::uint64_t kF64Sign = 0x8000000000000000u;
// (2^31 - 1) / 2^31, the double that becomes the largest word exactly.
constexpr std::uint64_t kF64Top = std::bit_cast<std::uint64_t>(2147483647.0 / 2147483648.0);

// All ones where c, else 0.
[[gnu::always_inline]] inline std::uint32_t Mask32(bool c) { return 0u - static_cast<std::uint32_t>(c); }
[[gnu::always_inline]] inline std::uint64_t Mask64(bool c) { return 0u - static_cast<std::uint64_t>(c); }

// A float's bits with magnitudes past `top` (the bits of a positive value)
// held at `top` with their sign, and NaN made +0.
[[gnu::always_inline]] inline std::uint32_t HoldF32(std::uint32_t bits, std::uint32_t top) {
  const std::uint32_t mag = bits & ~kF32Sign;
  const std::uint32_t cut = Mask32(mag > top);
  const std::uint32_t held = ((bits & kF32Sign) | top) & ~Mask32(mag > kF32Inf);
  return (bits & ~cut) | (held & cut);
}

[[gnu::always_inline]] inline std::uint64_t HoldF64(std::uint64_t bits, std::uint64_t top) {
  const std::uint64_t mag = bits & ~kF64Sign;
  const std::uint64_t cut = Mask64(mag > top);
  const std::uint64_t held = ((bits & kF64Sign) | top) & ~Mask64(mag > kF64Inf);
  return (bits & ~cut) | (held & cut);
}

// Beyond full scale: past +-1.0, +-inf or NaN.
[[gnu::always_inline]] inline std::int32_t OverF32(std::uint32_t bits) {
  return static_cast<std::int32_t>((bits & ~kF32Sign) > kF32One);
}
[[gnu::always_inline]] inline std::int32_t OverF64(std::uint64_t bits) {
  return static_cast<std::int32_t>((bits & ~kF64Sign) > kF64One);
}

// x * 2^31 to the nearest 32-bit integer, halves away from 0 (the sign's
// half added, then truncated), clipped at the word's range, NaN as 0.
// d + 0.5 for x = +1.0 lies past the word: +1.0 is converted as 0 and its
// word set by mask.
[[gnu::always_inline]] inline std::uint32_t F32Word(std::uint32_t bits) {
  bits = HoldF32(bits, kF32One);
  const std::uint32_t one = Mask32(bits == kF32One);
  const double d = static_cast<double>(std::bit_cast<float>(bits & ~one)) * 2147483648.0;
  const auto w = static_cast<std::uint32_t>(static_cast<std::int32_t>(d + std::copysign(0.5, d)));
  return w | (one & 0x7FFFFFFFu);
}

// The same for a double, whose positive values are held at the one that
// becomes the largest word (every double between it and +1.0 becomes that
// word too) and negative ones at -1.0.
[[gnu::always_inline]] inline std::uint32_t F64Word(std::uint64_t bits) {
  const std::uint64_t neg = Mask64((bits & kF64Sign) != 0);
  bits = HoldF64(bits, (kF64One & neg) | (kF64Top & ~neg));
  const double d = std::bit_cast<double>(bits) * 2147483648.0;
  return static_cast<std::uint32_t>(static_cast<std::int32_t>(d + std::copysign(0.5, d)));
}

// The loops over n samples, the clipped count summed in 32 bits (which
// vectorizes) a million samples at a time.
constexpr std::size_t kPart = std::size_t{1} << 20;

// F32_LE samples to S32_LE words in place, F64_LE samples to words in q:
// the compiler vectorizes a loop that stores each word over the sample it
// comes from, but not one whose stores trail its loads at another stride
// in the same buffer.
template <bool kF64>
[[gnu::always_inline]] inline std::int64_t FloatWords(std::uint8_t* buf, std::size_t n, std::int32_t* q) {
  std::int64_t clipped = 0;
  for (std::size_t at = 0; at < n;) {
    const std::size_t end = at + std::min(n - at, kPart);
    std::int32_t c = 0;
    for (std::size_t i = at; i < end; ++i) {
      if constexpr (kF64) {
        const std::uint64_t bits = Load64(buf + 8 * i);
        c += OverF64(bits);
        q[i] = static_cast<std::int32_t>(F64Word(bits));
      } else {
        const std::uint32_t bits = Load32(buf + 4 * i);
        c += OverF32(bits);
        Store32(buf + 4 * i, F32Word(bits));
      }
    }
    clipped += c;
    at = end;
  }
  return clipped;
}

// F32_LE or F64_LE samples to doubles within +-1.0 for the dithered
// rounding (NaN as 0).
template <bool kF64>
[[gnu::always_inline]] inline std::int64_t FloatsHeld(const std::uint8_t* buf, std::size_t n, double* y) {
  std::int64_t clipped = 0;
  for (std::size_t at = 0; at < n;) {
    const std::size_t end = at + std::min(n - at, kPart);
    std::int32_t c = 0;
    for (std::size_t i = at; i < end; ++i) {
      if constexpr (kF64) {
        const std::uint64_t bits = Load64(buf + 8 * i);
        c += OverF64(bits);
        y[i] = std::bit_cast<double>(HoldF64(bits, kF64One));
      } else {
        const std::uint32_t bits = Load32(buf + 4 * i);
        c += OverF32(bits);
        y[i] = static_cast<double>(std::bit_cast<float>(HoldF32(bits, kF32One)));
      }
    }
    clipped += c;
    at = end;
  }
  return clipped;
}

// One float loop of the four, for the instructions it is compiled for.
[[gnu::always_inline]] inline std::int64_t FloatLoop(wav::SampleFormat from, bool s32, std::uint8_t* buf, std::size_t n,
                                                     double* y, std::int32_t* q) {
  const bool f64 = from == wav::SampleFormat::F64_LE;
  if (s32) return f64 ? FloatWords<true>(buf, n, q) : FloatWords<false>(buf, n, q);
  return f64 ? FloatsHeld<true>(buf, n, y) : FloatsHeld<false>(buf, n, y);
}

// The float loops for each level of vector instructions, as the dithered
// rounding has them (convert/rounding.h): the same operations on every
// sample, more samples a step.
#if defined(__x86_64__) && (!defined(WAVWIDEN_MAX_ISA) || WAVWIDEN_MAX_ISA >= 3)
#define WAVWIDEN_DECODE_WIDE 1
__attribute__((target("avx2"))) std::int64_t FloatLoopAvx2(wav::SampleFormat from, bool s32, std::uint8_t* buf,
                                                           std::size_t n, double* y, std::int32_t* q) {
  return FloatLoop(from, s32, buf, n, y, q);
}
#if defined(__clang__)
#define WAVWIDEN_DECODE_512 __attribute__((target("avx512f,avx512vl,avx512dq,avx512bw"), min_vector_width(512)))
#else
#define WAVWIDEN_DECODE_512 __attribute__((target("avx512f,avx512vl,avx512dq,avx512bw,prefer-vector-width=512")))
#endif
WAVWIDEN_DECODE_512 std::int64_t FloatLoopAvx512(wav::SampleFormat from, bool s32, std::uint8_t* buf, std::size_t n,
                                                 double* y, std::int32_t* q) {
  return FloatLoop(from, s32, buf, n, y, q);
}
#else
#define WAVWIDEN_DECODE_WIDE 0
#endif

std::int64_t FloatLoopAt(rounding::Level level, wav::SampleFormat from, bool s32, std::uint8_t* buf, std::size_t n,
                         double* y, std::int32_t* q) {
  switch (level) {
#if WAVWIDEN_DECODE_WIDE
    case rounding::Level::kAvx512:
      return FloatLoopAvx512(from, s32, buf, n, y, q);
    case rounding::Level::kAvx2:
      return FloatLoopAvx2(from, s32, buf, n, y, q);
#else
    case rounding::Level::kAvx512:
    case rounding::Level::kAvx2:
#endif
    case rounding::Level::kBase:
      break;
  }
  return FloatLoop(from, s32, buf, n, y, q);
}

class DecodeBlocks final : public BlockTransform {
 public:
  DecodeBlocks(wav::SampleFormat from, bool s32)
      : from_(from), s32_(s32), in_bytes_(static_cast<std::size_t>(wav::SampleBytes(from))) {}
  BlockOut Apply(std::uint8_t* buf, std::size_t len) override {
    const std::size_t n = len / in_bytes_;
    clipped_ += DecodeWords(from_, s32_, buf, n, index_, stage_, level_);
    index_ += static_cast<std::uint32_t>(n);
    return {buf, 4 * n, static_cast<std::int64_t>(n)};
  }
  std::int64_t clipped() const override { return clipped_; }

 private:
  wav::SampleFormat from_;
  bool s32_;
  std::size_t in_bytes_;
  std::uint32_t index_ = 0;
  std::int64_t clipped_ = 0;
  DecodeStage stage_;
  rounding::Level level_ = rounding::Widest();
};

class ThenBlocks final : public BlockTransform {
 public:
  ThenBlocks(std::unique_ptr<BlockTransform> first, std::unique_ptr<BlockTransform> second)
      : first_(std::move(first)), second_(std::move(second)) {}
  BlockOut Apply(std::uint8_t* buf, std::size_t len) override {
    const BlockOut mid = first_->Apply(buf, len);
    if (mid.failed) return mid;
    // The first works in place, so its output lies in buf.
    return second_->Apply(const_cast<std::uint8_t*>(mid.data), mid.bytes);
  }
  BlockOut Finish(std::uint8_t* buf) override { return second_->Finish(buf); }
  std::int64_t clipped() const override { return first_->clipped() + second_->clipped(); }
  // The first is the decoding a filter (the second) takes its words from.
  std::int64_t clipped_before_filter() const override { return first_->clipped(); }

 private:
  std::unique_ptr<BlockTransform> first_;
  std::unique_ptr<BlockTransform> second_;
};

}  // namespace

bool IsDecoded(wav::SampleFormat format) {
  return format == wav::SampleFormat::U8 || format == wav::SampleFormat::S32_LE || wav::IsFloat(format);
}

bool DecodesExactly(wav::SampleFormat from, bool s32) {
  return from == wav::SampleFormat::U8 || (s32 && from == wav::SampleFormat::S32_LE);
}

std::int64_t DecodeWords(wav::SampleFormat from, bool s32, std::uint8_t* buf, std::size_t n, std::uint32_t index,
                         DecodeStage& stage, rounding::Level level) {
  using wav::SampleFormat;
  if (from == SampleFormat::U8) {
    // The output grows over its input: the bytes are copied aside first, so
    // that the loop runs forwards and vectorizes.
    stage.bytes.assign(buf, buf + n);
    const std::uint8_t* in = stage.bytes.data();
    const int shift = s32 ? 24 : 16;
    for (std::size_t i = 0; i < n; ++i) {
      const auto v = static_cast<std::int32_t>(in[i]) - 128;
      Store32(buf + 4 * i, static_cast<std::uint32_t>(v) << shift);
    }
    return 0;
  }
  if (s32) {
    // S32_LE: the words as they are.
    if (from == SampleFormat::S32_LE) return 0;
    if (from == SampleFormat::F32_LE) return FloatLoopAt(level, from, true, buf, n, nullptr, nullptr);
    stage.q.resize(n);
    const std::int64_t clipped = FloatLoopAt(level, from, true, buf, n, nullptr, stage.q.data());
    if (n > 0) std::memcpy(buf, stage.q.data(), 4 * n);
    return clipped;
  }
  // S24_LE: full-scale doubles rounded with the dither, then stored as
  // 24-bit values with their sign repeated in the top byte. The dither of a
  // sample at full scale may reach past the word, which holds it at its
  // largest value: the sample itself was not beyond full scale, and is not
  // counted.
  std::int64_t clipped = 0;
  stage.y.resize(n);
  stage.q.resize(n);
  double* y = stage.y.data();
  if (from == SampleFormat::S32_LE) {
    for (std::size_t i = 0; i < n; ++i) y[i] = static_cast<std::int32_t>(Load32(buf + 4 * i)) * (1.0 / 2147483648.0);
  } else {
    clipped = FloatLoopAt(level, from, false, buf, n, y, nullptr);
  }
  std::int32_t* q = stage.q.data();
  rounding::Dithered(level, 3, y, n, q, index);
  for (std::size_t i = 0; i < n; ++i) Store32(buf + 4 * i, static_cast<std::uint32_t>(q[i]));
  return clipped;
}

std::unique_ptr<BlockTransform> MakeDecodeBlocks(wav::SampleFormat from, bool s32) {
  return std::make_unique<DecodeBlocks>(from, s32);
}

std::unique_ptr<BlockTransform> Then(std::unique_ptr<BlockTransform> first, std::unique_ptr<BlockTransform> second) {
  return std::make_unique<ThenBlocks>(std::move(first), std::move(second));
}

}  // namespace convert
