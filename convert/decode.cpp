#include "convert/decode.h"

#include <algorithm>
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

float LoadF32(const std::uint8_t* p) {
  float v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

double LoadF64(const std::uint8_t* p) {
  double v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the samples are read as machine words");

// x * 2^31 to the nearest 32-bit integer, halves away from 0; clipped at the
// word's range, NaN as 0, both counted in clipped. Without branches, so that
// the loops below vectorize.
inline std::int32_t ToS32(double x, std::int32_t& clipped) {
  constexpr double kMax = 2147483647.0;
  constexpr double kMin = -2147483648.0;
  double d = x * 2147483648.0;
  const bool nan = d != d;
  d = nan ? 0.0 : d;
  // Beyond full scale, +-1.0.
  clipped += static_cast<std::int32_t>(nan) + static_cast<std::int32_t>(d > 2147483648.0) +
             static_cast<std::int32_t>(d < kMin);
  d = d > kMax ? kMax : d;
  d = d < kMin ? kMin : d;
  // Half a step away from 0 by the sign's bit, not a branch: noise has
  // signs no predictor follows.
  return static_cast<std::int32_t>(d + std::copysign(0.5, d));
}

// A float made ready for the dithered rounding: NaN as 0, and anything
// beyond full scale held there, both counted.
inline double ForDither(double x, std::int32_t& clipped) {
  const bool nan = x != x;
  clipped += static_cast<std::int32_t>(nan) + static_cast<std::int32_t>(x > 1.0) + static_cast<std::int32_t>(x < -1.0);
  x = nan ? 0.0 : x;
  x = x > 1.0 ? 1.0 : x;
  return x < -1.0 ? -1.0 : x;
}

class DecodeBlocks final : public BlockTransform {
 public:
  DecodeBlocks(wav::SampleFormat from, bool s32)
      : from_(from), s32_(s32), in_bytes_(static_cast<std::size_t>(wav::SampleBytes(from))) {}
  BlockOut Apply(std::uint8_t* buf, std::size_t len) override {
    const std::size_t n = len / in_bytes_;
    clipped_ += DecodeWords(from_, s32_, buf, n, index_, stage_);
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

 private:
  std::unique_ptr<BlockTransform> first_;
  std::unique_ptr<BlockTransform> second_;
};

}  // namespace

bool IsDecoded(wav::SampleFormat format) {
  return format == wav::SampleFormat::U8 || format == wav::SampleFormat::S32_LE || wav::IsFloat(format);
}

std::int64_t DecodeWords(wav::SampleFormat from, bool s32, std::uint8_t* buf, std::size_t n, std::uint32_t index,
                         DecodeStage& stage) {
  using wav::SampleFormat;
  if (from == SampleFormat::U8) {
    // The output grows: from the last sample down, so that every input byte
    // is read before an output word covers it.
    const int shift = s32 ? 24 : 16;
    for (std::size_t k = n; k > 0; --k) {
      const auto v = static_cast<std::int32_t>(buf[k - 1]) - 128;
      Store32(buf + 4 * (k - 1), static_cast<std::uint32_t>(v) << shift);
    }
    return 0;
  }
  if (s32) {
    std::int32_t clipped = 0;
    switch (from) {
      case SampleFormat::F32_LE:
        for (std::size_t i = 0; i < n; ++i) {
          Store32(buf + 4 * i, static_cast<std::uint32_t>(ToS32(LoadF32(buf + 4 * i), clipped)));
        }
        break;
      case SampleFormat::F64_LE:
        // Each word lies below the sample it comes from.
        for (std::size_t i = 0; i < n; ++i) {
          Store32(buf + 4 * i, static_cast<std::uint32_t>(ToS32(LoadF64(buf + 8 * i), clipped)));
        }
        break;
      default:  // S32_LE: the words as they are
        break;
    }
    return clipped;
  }
  // S24_LE: full-scale doubles rounded with the dither, then stored as
  // 24-bit values with their sign repeated in the top byte. The dither of a
  // sample at full scale may reach past the word, which holds it at its
  // largest value: the sample itself was not beyond full scale, and is not
  // counted.
  std::int32_t clipped = 0;
  stage.y.resize(n);
  stage.q.resize(n);
  double* y = stage.y.data();
  switch (from) {
    case SampleFormat::S32_LE:
      for (std::size_t i = 0; i < n; ++i) y[i] = static_cast<std::int32_t>(Load32(buf + 4 * i)) * (1.0 / 2147483648.0);
      break;
    case SampleFormat::F32_LE:
      for (std::size_t i = 0; i < n; ++i) y[i] = ForDither(LoadF32(buf + 4 * i), clipped);
      break;
    case SampleFormat::F64_LE:
      for (std::size_t i = 0; i < n; ++i) y[i] = ForDither(LoadF64(buf + 8 * i), clipped);
      break;
    default:
      break;
  }
  std::int32_t* q = stage.q.data();
  rounding::Dithered(rounding::Widest(), 3, y, n, q, index);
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
