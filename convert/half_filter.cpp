#include "convert/half_filter.h"

#include <soxr.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "convert/transform.h"

namespace convert {

namespace {

// Samples of one chunk: the staging buffers hold 16384 samples in (64 KiB of
// 32-bit words) and half as many out (64 KiB of doubles), so both stay in the
// level-2 cache beside libsoxr's own state.
constexpr std::size_t kChunkSamples = 16384;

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

// RoundSample over n samples, to q. Returns the number clipped. Eight
// samples a step with no branches inside, so that the compiler runs a step on
// vectors: of SSE2 on any x86-64, and of AVX2 in RoundAvx2 below.
template <int kBytes>
[[gnu::always_inline]] inline std::int64_t Round(const double* y, std::size_t n, std::int32_t* q, std::uint32_t index) {
  std::int64_t clipped = 0;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::int32_t c = 0;
    for (std::size_t j = i; j < i + 8; ++j) q[j] = RoundSample<kBytes>(y[j], index + static_cast<std::uint32_t>(j), c);
    clipped += c;
  }
  std::int32_t c = 0;
  for (; i < n; ++i) q[i] = RoundSample<kBytes>(y[i], index + static_cast<std::uint32_t>(i), c);
  return clipped + c;
}

// AVX2 takes twice as many samples a step as SSE2, and made the rounding 1.8
// times as fast (1.35 against 2.4 ns a sample, CPU time on one core of a
// shared Zen 5). Both give the same values: the same IEEE operations, in the
// same order, on each sample. WAVWIDEN_MAX_ISA below 3 leaves it out, so that the
// tests can run the SSE2 steps on a machine that has AVX2.
#if defined(__x86_64__) && (!defined(WAVWIDEN_MAX_ISA) || WAVWIDEN_MAX_ISA >= 3)
#define WAVWIDEN_FILTER_AVX2 1
template <int kBytes>
__attribute__((target("avx2"))) std::int64_t RoundAvx2(const double* y, std::size_t n, std::int32_t* q,
                                                       std::uint32_t index) {
  return Round<kBytes>(y, n, q, index);
}

bool HasAvx2() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has;
}
#else
#define WAVWIDEN_FILTER_AVX2 0
#endif

template <int kBytes>
std::int64_t RoundWidest(const double* y, std::size_t n, std::int32_t* q, std::uint32_t index) {
#if WAVWIDEN_FILTER_AVX2
  if (HasAvx2()) return RoundAvx2<kBytes>(y, n, q, index);
#endif
  return Round<kBytes>(y, n, q, index);
}

// Packs n integers as kBytes-byte little-endian words. Every word but the last
// is stored as 4 bytes, the 4th overwritten by the next word.
template <int kBytes>
void Pack(const std::int32_t* q, std::size_t n, std::uint8_t* out) {
  if (n == 0) return;
  for (std::size_t i = 0; i + 1 < n; ++i) std::memcpy(out + i * kBytes, &q[i], 4);
  std::memcpy(out + (n - 1) * kBytes, &q[n - 1], kBytes);
}

// Bytes of an output word.
int WordBytes(FilterWord word) {
  switch (word) {
    case FilterWord::S16_LE:
      return 2;
    case FilterWord::S24_3LE:
      return 3;
    case FilterWord::S24_LE:
    case FilterWord::S32_LE:
      break;
  }
  return 4;
}

// ceil(n * num / den) for counts of frames and rates.
std::size_t CeilRatio(std::size_t n, std::uint32_t num, std::uint32_t den) {
  const unsigned __int128 p = static_cast<unsigned __int128>(n) * num;
  return static_cast<std::size_t>((p + den - 1) / den);
}

// n samples of full scale +-1 rounded to the nearest 32-bit integer (halves
// up), clipped at the word's range, to q. Returns the number clipped. No
// dither: a step of 32 bits lies 190 dB below full scale, under the noise
// of any 24-bit input. Through 64-bit integers, as a 32-bit scale does not
// fit the offset that RoundSample uses.
std::int64_t Round32(const double* y, std::size_t n, std::int32_t* q) {
  constexpr double kScale = 2147483648.0;
  constexpr double kMax = 2147483647.0;
  constexpr double kMin = -2147483648.0;
  constexpr double kOffset = 4294967296.0;  // makes every clamped value positive, so truncation rounds down
  std::int64_t clipped = 0;
  for (std::size_t i = 0; i < n; ++i) {
    double v = y[i] * kScale + 0.5;
    clipped += (v >= kMax + 1.0) + (v < kMin);
    v = v > kMax ? kMax : v;
    v = v < kMin ? kMin : v;
    q[i] = static_cast<std::int32_t>(static_cast<std::int64_t>(v + kOffset) - static_cast<std::int64_t>(kOffset));
  }
  return clipped;
}

}  // namespace

RateFilter::RateFilter(int channels, int sample_bytes, std::uint32_t in_rate, std::uint32_t out_rate, FilterWord word)
    : channels_(channels),
      sample_bytes_(sample_bytes),
      frame_size_(channels * sample_bytes),
      out_frame_size_(channels * WordBytes(word)),
      in_rate_(in_rate),
      out_rate_(out_rate),
      word_(word),
      // An even number of frames a chunk, so that the chunks of one Process
      // call together never owe more than their share of the whole when the
      // rate halves; fewer frames when it rises, so that the output of a
      // chunk stays as small as its input.
      chunk_frames_(std::max<std::size_t>(
          2, kChunkSamples / static_cast<std::size_t>(channels) * in_rate / std::max(in_rate, out_rate) &
                 ~std::size_t{1})),
      stage_frames_(CeilRatio(chunk_frames_, out_rate, in_rate)) {}

RateFilter::~RateFilter() { soxr_delete(soxr_); }

std::unique_ptr<RateFilter> RateFilter::Create(int channels, int sample_bytes, std::uint32_t in_rate,
                                               std::uint32_t out_rate, FilterWord word, std::string* error,
                                               unsigned threads) {
  if (channels < 1 || channels > 65535) {
    *error = "the resampler takes 1 to 65535 channels, not " + std::to_string(channels);
    return nullptr;
  }
  if (sample_bytes != 2 && sample_bytes != 3) {
    *error = "the resampler takes 16- or 24-bit samples, not " + std::to_string(8 * sample_bytes) + "-bit";
    return nullptr;
  }
  if (in_rate == 0 || out_rate == 0) {
    *error = "the resampler needs two rates above 0 Hz";
    return nullptr;
  }
  std::unique_ptr<RateFilter> f(new (std::nothrow) RateFilter(channels, sample_bytes, in_rate, out_rate, word));
  if (!f || !f->SetUp(error, threads)) return nullptr;
  return f;
}

bool RateFilter::SetUp(std::string* error, unsigned threads) {
  const auto ch = static_cast<std::size_t>(channels_);
  in_stage_.reset(new (std::nothrow) std::int32_t[chunk_frames_ * ch]);
  out_stage_.reset(new (std::nothrow) double[stage_frames_ * ch]);
  q_stage_.reset(new (std::nothrow) std::int32_t[stage_frames_ * ch]);
  if (!in_stage_ || !out_stage_ || !q_stage_) {
    *error = "no memory for the resampler";
    return false;
  }

  // 32-bit words in, as the widening to S32_LE leaves them, and doubles out:
  // the very-high-quality engine computes in double precision, and the one
  // rounding is the dithered one to the output's width.
  const soxr_io_spec_t io = soxr_io_spec(SOXR_INT32_I, SOXR_FLOAT64_I);
  // libsoxr discards its own filter delay: its first output frame lies at the
  // time of input frame 0 (tests/filter holds it to that with impulses).
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, SOXR_LINEAR_PHASE);
  // libsoxr's threads take the channels between them, each channel's samples
  // computed as one thread computes them. No more threads than channels: a
  // thread without a channel only adds to the joins.
  const unsigned usable = std::clamp(threads, 1u, static_cast<unsigned>(channels_));
  const soxr_runtime_spec_t runtime = soxr_runtime_spec(usable);
  soxr_error_t soxr_error = nullptr;
  // The ratio as libsoxr takes it: two rates whose quotient is the same
  // double gives the same filter and the same samples (2 to 1 halves exactly
  // as 96000 to 48000 does).
  soxr_ = soxr_create(static_cast<double>(in_rate_), static_cast<double>(out_rate_), static_cast<unsigned>(channels_),
                      &soxr_error, &io, &quality, &runtime);
  if (!soxr_ || soxr_error) {
    *error = std::string("libsoxr cannot set up the resampler: ") + soxr_strerror(soxr_error);
    return false;
  }
  return true;
}

std::size_t RateFilter::Owed(std::size_t n) const {
  // n * out / in rounded half up, in 128 bits: n may reach 2^32 frames and
  // the rates 2^32 Hz.
  const unsigned __int128 num = static_cast<unsigned __int128>(n) * out_rate_ * 2 + in_rate_;
  return static_cast<std::size_t>(num / (static_cast<unsigned __int128>(in_rate_) * 2));
}

std::size_t RateFilter::MaxFramesOut(std::size_t in_frames) const {
  const std::size_t full = in_frames / chunk_frames_;
  return full * stage_frames_ + CeilRatio(in_frames % chunk_frames_, out_rate_, in_rate_);
}

std::size_t RateFilter::Quantise(const double* y, std::size_t frames, std::uint8_t* out) {
  const std::size_t n = frames * static_cast<std::size_t>(channels_);
  const auto index = static_cast<std::uint32_t>(out_frames_ * static_cast<std::size_t>(channels_));
  std::int32_t* q = q_stage_.get();
  switch (word_) {
    case FilterWord::S24_3LE:
      clipped_ += RoundWidest<3>(y, n, q, index);
      Pack<3>(q, n, out);
      break;
    case FilterWord::S16_LE:
      clipped_ += RoundWidest<2>(y, n, q, index);
      Pack<2>(q, n, out);
      break;
    case FilterWord::S24_LE:
      // The 24-bit values sign-extended in their int32 are S24_LE words.
      clipped_ += RoundWidest<3>(y, n, q, index);
      std::memcpy(out, q, 4 * n);
      break;
    case FilterWord::S32_LE:
      clipped_ += Round32(y, n, q);
      std::memcpy(out, q, 4 * n);
      break;
  }
  out_frames_ += frames;
  return frames;
}

std::size_t RateFilter::Process(const std::uint8_t* in, std::size_t in_frames, std::uint8_t* out) {
  const WidenMap widen = sample_bytes_ == 3 ? WidenMap::S24_3LE_to_S32_LE : WidenMap::S16_LE_to_S32_LE;
  const auto fs = static_cast<std::size_t>(frame_size_);
  const auto ofs = static_cast<std::size_t>(out_frame_size_);
  auto* stage = reinterpret_cast<std::uint8_t*>(in_stage_.get());
  std::size_t written = 0;
  while (in_frames > 0 && !error_) {
    const std::size_t frames = std::min(in_frames, chunk_frames_);
    // The whole chunk is copied out before any of its output is written: so
    // when the rate halves, `out` may be `in`, the output staying below the
    // input still to be read.
    std::memcpy(stage, in, frames * fs);
    Widen(widen, stage, frames * static_cast<std::size_t>(channels_));
    in += frames * fs;
    in_frames -= frames;
    in_frames_ += frames;

    // libsoxr takes as much input as the output room given covers (its
    // ceil(room * in / out)), which is all of the chunk; what it has ready
    // beyond the room waits in its own buffer for the next call.
    std::size_t used = 0;
    std::size_t ready = 0;
    error_ =
        soxr_process(soxr_, stage, frames, &used, out_stage_.get(), CeilRatio(frames, out_rate_, in_rate_), &ready);
    if (!error_ && used != frames) error_ = "libsoxr took only part of the input";
    if (error_) break;
    written += Quantise(out_stage_.get(), ready, out + written * ofs);
  }
  return written;
}

std::size_t RateFilter::Finish(std::uint8_t* out, std::size_t capacity_frames) {
  const auto ofs = static_cast<std::size_t>(out_frame_size_);
  const std::size_t want = std::min(capacity_frames, PendingFrames());
  std::size_t written = 0;
  while (written < want && !error_) {
    const std::size_t room = std::min(want - written, stage_frames_);
    // A null input tells libsoxr that the stream has ended: it pushes the
    // filter's tail through.
    std::size_t ready = 0;
    error_ = soxr_process(soxr_, nullptr, 0, nullptr, out_stage_.get(), room, &ready);
    if (error_) break;
    if (ready == 0) {
      // Should libsoxr end short of the frames owed, the rest is silence
      // (dithered like the rest), so that the count still matches.
      std::fill_n(out_stage_.get(), room * static_cast<std::size_t>(channels_), 0.0);
      ready = room;
    }
    written += Quantise(out_stage_.get(), ready, out + written * ofs);
  }
  return written;
}

HalfRateFilter::HalfRateFilter(int channels, int sample_bytes)
    : RateFilter(channels, sample_bytes, 2, 1, sample_bytes == 3 ? FilterWord::S24_3LE : FilterWord::S16_LE) {}

std::unique_ptr<HalfRateFilter> HalfRateFilter::Create(int channels, int sample_bytes, std::string* error,
                                                       unsigned threads) {
  if (channels < 1 || channels > 65535) {
    *error = "the filtered half rate takes 1 to 65535 channels, not " + std::to_string(channels);
    return nullptr;
  }
  if (sample_bytes != 2 && sample_bytes != 3) {
    *error = "the filtered half rate takes 16- or 24-bit samples, not " + std::to_string(8 * sample_bytes) + "-bit";
    return nullptr;
  }
  std::unique_ptr<HalfRateFilter> f(new (std::nothrow) HalfRateFilter(channels, sample_bytes));
  if (!f) {
    *error = "no memory for the filtered half rate";
    return nullptr;
  }
  if (!f->SetUp(error, threads)) return nullptr;
  return f;
}

}  // namespace convert
