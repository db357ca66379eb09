#include "convert/rate_filter.h"

#include <soxr.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <new>
#include <vector>

#include "convert/rounding.h"
#include "convert/thread_team.h"
#include "convert/transform.h"

namespace convert {

namespace {

// Samples of one chunk: the staging buffers hold 16384 samples in (64 KiB of
// 32-bit words) and half as many out (64 KiB of doubles), so both stay in the
// level-2 cache beside libsoxr's own state.
constexpr std::size_t kChunkSamples = 16384;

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

RateFilter::~RateFilter() {
  split_.reset();
  if (soxr_ != nullptr) soxr_delete(soxr_);
}

std::unique_ptr<RateFilter> RateFilter::Create(int channels, int sample_bytes, std::uint32_t in_rate,
                                               std::uint32_t out_rate, FilterWord word, std::string* error,
                                               unsigned threads) {
  if (channels < 1 || channels > 65535) {
    *error = "the resampler takes 1 to 65535 channels, not " + std::to_string(channels);
    return nullptr;
  }
  if (sample_bytes != 2 && sample_bytes != 3 && sample_bytes != 4) {
    *error = "the resampler takes 16-, 24- or 32-bit samples, not " + std::to_string(8 * sample_bytes) + "-bit";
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
  // One thread in each libsoxr: its own OpenMP team (num_threads 0) spins
  // in its joins, and on a machine busy with other work that took ten times
  // the processor time. Several threads get the channels shared out here.
  if (threads > 1 && channels_ > 1) return SetUpSplit(threads, &io, &quality, error);
  const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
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

std::int64_t RateFilter::Round(const double* y, std::size_t frames, std::size_t first_frame, std::int32_t* q,
                               std::uint8_t* out) const {
  const std::size_t n = frames * static_cast<std::size_t>(channels_);
  const auto index = static_cast<std::uint32_t>(first_frame * static_cast<std::size_t>(channels_));
  std::int64_t clipped = 0;
  switch (word_) {
    case FilterWord::S24_3LE:
      clipped = rounding::Dithered(rounding::Widest(), 3, y, n, q, index);
      Pack<3>(q, n, out);
      break;
    case FilterWord::S16_LE:
      clipped = rounding::Dithered(rounding::Widest(), 2, y, n, q, index);
      Pack<2>(q, n, out);
      break;
    case FilterWord::S24_LE:
      // The 24-bit values sign-extended in their int32 are S24_LE words.
      clipped = rounding::Dithered(rounding::Widest(), 3, y, n, q, index);
      std::memcpy(out, q, 4 * n);
      break;
    case FilterWord::S32_LE:
      clipped = Round32(y, n, q);
      std::memcpy(out, q, 4 * n);
      break;
  }
  return clipped;
}

std::size_t RateFilter::Quantise(const double* y, std::size_t frames, std::uint8_t* out) {
  clipped_ += Round(y, frames, out_frames_, q_stage_.get(), out);
  out_frames_ += frames;
  return frames;
}

std::size_t RateFilter::Process(const std::uint8_t* in, std::size_t in_frames, std::uint8_t* out) {
  if (split_) return ProcessSplit(in, in_frames, out);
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
    // S32_LE words (sample_bytes_ 4) are widened already.
    if (sample_bytes_ != 4) Widen(widen, stage, frames * static_cast<std::size_t>(channels_));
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
  if (split_) return FinishSplit(out, capacity_frames);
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

// Copies `count` values of each of `frames` frames from src, whose frames
// are src_stride values apart, to dst, whose frames are dst_stride values
// apart: a group's channels taken out of all of them, or put back. A thread
// of a stereo file takes one channel of two, the common case, in a loop the
// compiler runs on vectors; a count and strides known only at run time cost
// an inner loop a frame.
template <typename T>
void Spread(const T* src, std::size_t frames, std::size_t src_stride, T* dst, std::size_t dst_stride) {
  const std::size_t count = std::min(src_stride, dst_stride);
  if (count == 1 && src_stride == 2) {
    for (std::size_t f = 0; f < frames; ++f) dst[f] = src[2 * f];
  } else if (count == 1 && dst_stride == 2) {
    for (std::size_t f = 0; f < frames; ++f) dst[2 * f] = src[f];
  } else {
    for (std::size_t f = 0; f < frames; ++f) {
      for (std::size_t c = 0; c < count; ++c) dst[f * dst_stride + c] = src[f * src_stride + c];
    }
  }
}

// A libsoxr computes each channel alone, with the same filter, whatever
// other channels it has: a group of channels in a libsoxr of its own, given
// the same chunks, gives each of them the same samples as one libsoxr for
// all. Each group runs on a thread of its own (the first on the caller's)
// over a whole Process call's input, so that the threads meet once a block,
// not once a chunk; the dither and the words are then made on the caller's
// thread from the samples put back in their places, as with one libsoxr.
struct RateFilter::Split {
  struct Group {
    std::size_t index = 0;  // its place among the groups
    unsigned first = 0;     // its first channel
    unsigned count = 0;     // and how many
    soxr* resampler = nullptr;
    std::unique_ptr<std::int32_t[]> in;  // one chunk of its channels
    std::vector<double> out;             // a block's output of its channels
    std::size_t ready = 0;               // frames in out
    const char* error = nullptr;
    std::unique_ptr<double[]> y;        // its share of the output, all channels in their places
    std::unique_ptr<std::int32_t[]> q;  // and rounded
    std::int64_t clipped = 0;           // in its share
    ~Group() {
      if (resampler != nullptr) soxr_delete(resampler);
    }
  };

  // Runs work on every group, the first on this thread, and returns when all
  // are done.
  void Run(const std::function<void(Group&)>& w) {
    team.Run([&](std::size_t g) { w(*groups[g]); });
  }

  // Frames from to to of each group's output put back in their places
  // among all the channels, in dst (which has room for to - from frames).
  void Interleave(std::size_t from, std::size_t to, std::size_t channels, double* dst) {
    for (const auto& g : groups) Spread(g->out.data() + from * g->count, to - from, g->count, dst + g->first, channels);
  }

  std::vector<std::unique_ptr<Group>> groups;
  std::vector<std::int32_t> widened;  // a block's input, all channels
  std::vector<double> y;              // the filters' tails, all channels in their places
  // Last, so that its threads end before the groups they work on go.
  ThreadTeam team;
};

bool RateFilter::SetUpSplit(unsigned threads, const void* io, const void* quality, std::string* error) {
  split_ = std::make_unique<Split>();
  const auto channels = static_cast<unsigned>(channels_);
  const unsigned n = std::min(threads, channels);
  const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  for (unsigned g = 0; g < n; ++g) {
    auto group = std::make_unique<Split::Group>();
    group->index = g;
    group->first = g * channels / n;
    group->count = (g + 1) * channels / n - group->first;
    group->in.reset(new (std::nothrow) std::int32_t[chunk_frames_ * group->count]);
    group->y.reset(new (std::nothrow) double[stage_frames_ * static_cast<std::size_t>(channels_)]);
    group->q.reset(new (std::nothrow) std::int32_t[stage_frames_ * static_cast<std::size_t>(channels_)]);
    soxr_error_t soxr_error = nullptr;
    group->resampler =
        soxr_create(static_cast<double>(in_rate_), static_cast<double>(out_rate_), group->count, &soxr_error,
                    static_cast<const soxr_io_spec_t*>(io), static_cast<const soxr_quality_spec_t*>(quality), &runtime);
    if (!group->in || !group->y || !group->q) {
      *error = "no memory for the resampler";
      return false;
    }
    if (!group->resampler || soxr_error) {
      *error = std::string("libsoxr cannot set up the resampler: ") + soxr_strerror(soxr_error);
      return false;
    }
    split_->groups.push_back(std::move(group));
  }
  split_->team.Start(split_->groups.size());
  return true;
}

std::size_t RateFilter::ProcessSplit(const std::uint8_t* in, std::size_t in_frames, std::uint8_t* out) {
  if (error_ || in_frames == 0) return 0;
  const auto ch = static_cast<std::size_t>(channels_);
  Split& split = *split_;
  // The block widened at once; the groups only read it, so `out` may be
  // `in`: nothing is written before all of the input has been taken.
  split.widened.resize(in_frames * ch);
  auto* widened = reinterpret_cast<std::uint8_t*>(split.widened.data());
  std::memcpy(widened, in, in_frames * static_cast<std::size_t>(frame_size_));
  if (sample_bytes_ != 4) {
    Widen(sample_bytes_ == 3 ? WidenMap::S24_3LE_to_S32_LE : WidenMap::S16_LE_to_S32_LE, widened, in_frames * ch);
  }
  const std::size_t most = MaxFramesOut(in_frames);
  for (const auto& g : split.groups) {
    g->out.resize(most * g->count);
    g->ready = 0;
    g->error = nullptr;
  }
  split.Run([&](Split::Group& g) {
    for (std::size_t at = 0; at < in_frames && !g.error;) {
      const std::size_t frames = std::min(in_frames - at, chunk_frames_);
      Spread(split.widened.data() + at * ch + g.first, frames, ch, g.in.get(), g.count);
      std::size_t used = 0;
      std::size_t ready = 0;
      g.error = soxr_process(g.resampler, g.in.get(), frames, &used, g.out.data() + g.ready * g.count,
                             CeilRatio(frames, out_rate_, in_rate_), &ready);
      if (!g.error && used != frames) g.error = "libsoxr took only part of the input";
      g.ready += ready;
      at += frames;
    }
  });
  in_frames_ += in_frames;
  for (const auto& g : split.groups) {
    if (!error_ && g->error) error_ = g->error;
    if (!error_ && g->ready != split.groups[0]->ready) error_ = "libsoxr gave the channels different lengths";
  }
  if (error_) return 0;
  // The samples put back in place and rounded to words, the frames shared
  // out between the same threads: a sample's dither depends on its place in
  // the stream alone. Put back a stage at a time, so that they are rounded
  // while still in the cache.
  const std::size_t frames = split.groups[0]->ready;
  const auto ofs = static_cast<std::size_t>(out_frame_size_);
  const std::size_t groups = split.groups.size();
  const std::size_t first = out_frames_;
  split.Run([&](Split::Group& g) {
    const std::size_t k = g.index;
    const std::size_t from = frames * k / groups;
    const std::size_t to = frames * (k + 1) / groups;
    g.clipped = 0;
    for (std::size_t at = from; at < to;) {
      const std::size_t n = std::min(to - at, stage_frames_);
      split.Interleave(at, at + n, ch, g.y.get());
      g.clipped += Round(g.y.get(), n, first + at, g.q.get(), out + at * ofs);
      at += n;
    }
  });
  for (const auto& g : split.groups) clipped_ += g->clipped;
  out_frames_ += frames;
  return frames;
}

std::size_t RateFilter::FinishSplit(std::uint8_t* out, std::size_t capacity_frames) {
  const auto ch = static_cast<std::size_t>(channels_);
  const auto ofs = static_cast<std::size_t>(out_frame_size_);
  Split& split = *split_;
  const std::size_t want = std::min(capacity_frames, PendingFrames());
  std::size_t written = 0;
  while (written < want && !error_) {
    const std::size_t room = std::min(want - written, stage_frames_);
    for (const auto& g : split.groups) {
      g->out.resize(room * g->count);
      g->ready = 0;
      if (!error_) error_ = soxr_process(g->resampler, nullptr, 0, nullptr, g->out.data(), room, &g->ready);
      if (!error_ && g->ready != split.groups[0]->ready) error_ = "libsoxr gave the channels different lengths";
    }
    if (error_) break;
    std::size_t ready = split.groups[0]->ready;
    if (ready == 0) {
      // As with one libsoxr: the rest is dithered silence.
      split.y.assign(room * ch, 0.0);
      ready = room;
    } else {
      split.y.resize(ready * ch);
      split.Interleave(0, ready, ch, split.y.data());
    }
    written += Quantise(split.y.data(), ready, out + written * ofs);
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
