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

}  // namespace

HalfRateFilter::HalfRateFilter(int channels, int sample_bytes)
    : channels_(channels),
      sample_bytes_(sample_bytes),
      frame_size_(channels * sample_bytes),
      // An even number of frames a chunk, so that the chunks of one Process
      // call together never owe more than MaxOutputFrames of the whole.
      chunk_frames_(std::max<std::size_t>(2, kChunkSamples / static_cast<std::size_t>(channels) & ~std::size_t{1})) {}

HalfRateFilter::~HalfRateFilter() { soxr_delete(soxr_); }

std::unique_ptr<HalfRateFilter> HalfRateFilter::Create(int channels, int sample_bytes, std::string* error) {
  if (channels < 1 || channels > 65535) {
    *error = "the filtered half rate takes 1 to 65535 channels, not " + std::to_string(channels);
    return nullptr;
  }
  if (sample_bytes != 2 && sample_bytes != 3) {
    *error = "the filtered half rate takes 16- or 24-bit samples, not " + std::to_string(8 * sample_bytes) + "-bit";
    return nullptr;
  }
  std::unique_ptr<HalfRateFilter> f(new (std::nothrow) HalfRateFilter(channels, sample_bytes));
  if (f) {
    const std::size_t in_samples = f->chunk_frames_ * static_cast<std::size_t>(channels);
    f->in_stage_.reset(new (std::nothrow) std::int32_t[in_samples]);
    f->out_stage_.reset(new (std::nothrow) double[in_samples / 2]);
  }
  if (!f || !f->in_stage_ || !f->out_stage_) {
    *error = "no memory for the filtered half rate";
    return nullptr;
  }

  // 32-bit words in, as the widening to S32_LE leaves them, and doubles out:
  // the very-high-quality engine computes in double precision, and the one
  // rounding is the dithered one to the output's width.
  const soxr_io_spec_t io = soxr_io_spec(SOXR_INT32_I, SOXR_FLOAT64_I);
  // libsoxr discards its own filter delay: its first output frame lies at the
  // time of input frame 0 (tests/filter holds it to that with impulses).
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, SOXR_LINEAR_PHASE);
  // One thread: libsoxr's threads split the channels, and on a machine busy
  // with other work the second one made a stereo stream slower, not faster.
  const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  soxr_error_t soxr_error = nullptr;
  f->soxr_ = soxr_create(2.0, 1.0, static_cast<unsigned>(channels), &soxr_error, &io, &quality, &runtime);
  if (!f->soxr_ || soxr_error) {
    *error = std::string("libsoxr cannot set up the filtered half rate: ") + soxr_strerror(soxr_error);
    return nullptr;
  }
  return f;
}

std::size_t HalfRateFilter::Quantise(const double* y, std::size_t frames, std::uint8_t* out) {
  const std::size_t n = frames * static_cast<std::size_t>(channels_);
  const auto index = static_cast<std::uint32_t>(out_frames_ * static_cast<std::size_t>(channels_));
  // libsoxr has taken the chunk that was staged there.
  std::int32_t* q = in_stage_.get();
  if (sample_bytes_ == 3) {
    clipped_ += RoundWidest<3>(y, n, q, index);
    Pack<3>(q, n, out);
  } else {
    clipped_ += RoundWidest<2>(y, n, q, index);
    Pack<2>(q, n, out);
  }
  out_frames_ += frames;
  return frames;
}

std::size_t HalfRateFilter::Process(const std::uint8_t* in, std::size_t in_frames, std::uint8_t* out) {
  const WidenMap widen = sample_bytes_ == 3 ? WidenMap::S24_3LE_to_S32_LE : WidenMap::S16_LE_to_S32_LE;
  const auto fs = static_cast<std::size_t>(frame_size_);
  auto* stage = reinterpret_cast<std::uint8_t*>(in_stage_.get());
  std::size_t written = 0;
  while (in_frames > 0 && !error_) {
    const std::size_t frames = std::min(in_frames, chunk_frames_);
    // The whole chunk is copied out before any of its output is written, and
    // a chunk gives at most half its frames (rounded up): so `out` may be
    // `in`, the output staying below the input still to be read.
    std::memcpy(stage, in, frames * fs);
    Widen(widen, stage, frames * static_cast<std::size_t>(channels_));
    in += frames * fs;
    in_frames -= frames;
    in_frames_ += frames;

    // libsoxr takes input for up to twice the output room it is given, which
    // is all of the chunk; what it has ready beyond the room waits in its
    // own buffer for the next call.
    std::size_t used = 0;
    std::size_t ready = 0;
    error_ = soxr_process(soxr_, stage, frames, &used, out_stage_.get(), MaxOutputFrames(frames), &ready);
    if (!error_ && used != frames) error_ = "libsoxr took only part of the input";
    if (error_) break;
    written += Quantise(out_stage_.get(), ready, out + written * fs);
  }
  return written;
}

std::size_t HalfRateFilter::Finish(std::uint8_t* out, std::size_t capacity_frames) {
  const auto fs = static_cast<std::size_t>(frame_size_);
  const std::size_t want = std::min(capacity_frames, PendingFrames());
  const std::size_t stage_frames = chunk_frames_ / 2;
  std::size_t written = 0;
  while (written < want && !error_) {
    const std::size_t room = std::min(want - written, stage_frames);
    // A null input tells libsoxr that the stream has ended: it pushes the
    // filter's tail through and stops at ceil(N / 2) frames.
    std::size_t ready = 0;
    error_ = soxr_process(soxr_, nullptr, 0, nullptr, out_stage_.get(), room, &ready);
    if (error_) break;
    if (ready == 0) {
      // Should libsoxr ever end short of the frames owed, the rest is silence
      // (dithered like the rest), so that the count still matches.
      std::fill_n(out_stage_.get(), room * static_cast<std::size_t>(channels_), 0.0);
      ready = room;
    }
    written += Quantise(out_stage_.get(), ready, out + written * fs);
  }
  return written;
}

}  // namespace convert
