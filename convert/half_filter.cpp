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

// The dither generator's seed: fixed, so that the same input always gives the
// same bytes, whichever process, job or pipe runs it.
constexpr std::uint64_t kDitherSeed = 0x9E3779B97F4A7C15u;

// xorshift64* (Vigna, 2016): one 64-bit draw gives the two 32-bit uniforms of
// one TPDF sample.
inline std::uint64_t NextRandom(std::uint64_t& state) {
  state ^= state >> 12;
  state ^= state << 25;
  state ^= state >> 27;
  return state * 0x2545F4914F6CDD1Du;
}

// Quantises n samples of full scale +-1 to kBytes-byte little-endian words
// with TPDF dither of +-1 step, clipping at the words' range. Returns the
// number of samples clipped.
template <int kBytes>
std::int64_t QuantiseSamples(const double* y, std::size_t n, std::uint8_t* out, std::uint64_t& rng) {
  constexpr double kScale = kBytes == 3 ? 8388608.0 : 32768.0;
  constexpr std::int32_t kMax = kBytes == 3 ? 8388607 : 32767;
  constexpr std::int32_t kMin = -kMax - 1;
  constexpr double kStep = 1.0 / 4294967296.0;
  // Added before the conversion to an integer, which truncates, so that the
  // conversion rounds down: every value that gets there is above -2^24 - 0.5.
  constexpr double kOffset = 16777216.0;
  std::int64_t clipped = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t r = NextRandom(rng);
    // The sum of two uniforms on [0, 2^32) less 2^32 - 1: triangular on (-1, 1) steps.
    const double dither = static_cast<double>(static_cast<std::int64_t>((r & 0xFFFFFFFFu) + (r >> 32)) -
                                              static_cast<std::int64_t>(0xFFFFFFFFu)) *
                          kStep;
    const double v = y[i] * kScale + dither;
    std::int32_t q;
    if (v >= kMax + 0.5) {
      q = kMax;
      ++clipped;
    } else if (v < kMin - 0.5) {
      q = kMin;
      ++clipped;
    } else {
      q = static_cast<std::int32_t>(v + (0.5 + kOffset)) - static_cast<std::int32_t>(kOffset);
    }
    std::uint8_t* o = out + i * kBytes;
    o[0] = static_cast<std::uint8_t>(q);
    o[1] = static_cast<std::uint8_t>(q >> 8);
    if constexpr (kBytes == 3) o[2] = static_cast<std::uint8_t>(q >> 16);
  }
  return clipped;
}

}  // namespace

HalfRateFilter::HalfRateFilter(int channels, int sample_bytes)
    : channels_(channels),
      sample_bytes_(sample_bytes),
      frame_size_(channels * sample_bytes),
      // An even number of frames a chunk, so that the chunks of one Process
      // call together never owe more than MaxOutputFrames of the whole.
      chunk_frames_(std::max<std::size_t>(2, kChunkSamples / static_cast<std::size_t>(channels) & ~std::size_t{1})),
      dither_state_(kDitherSeed) {}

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
  clipped_ +=
      sample_bytes_ == 3 ? QuantiseSamples<3>(y, n, out, dither_state_) : QuantiseSamples<2>(y, n, out, dither_state_);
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
  out_frames_ += written;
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
  out_frames_ += written;
  return written;
}

}  // namespace convert
