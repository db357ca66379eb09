// The filtered half rate's contract, in-process: how many frames come out and
// when, that the bytes do not depend on how the input is split into blocks,
// clipping without wrap-around, and the dither's distribution.
#include "convert/rate_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "convert/transform.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using convert::HalfRateFilter;

struct Format {
  int channels;
  int sample_bytes;
};

std::string Name(const Format& f) {
  return std::to_string(f.channels) + "ch_" + std::to_string(8 * f.sample_bytes) + "bit";
}

std::int32_t FullScale(int sample_bytes) { return sample_bytes == 3 ? 8388607 : 32767; }

// Interleaved samples (frame by frame) packed little-endian.
Bytes Pack(const std::vector<std::int32_t>& samples, int sample_bytes) {
  Bytes b;
  b.reserve(samples.size() * static_cast<std::size_t>(sample_bytes));
  for (const std::int32_t s : samples) {
    for (int i = 0; i < sample_bytes; ++i) b.push_back(static_cast<std::uint8_t>(s >> (8 * i)));
  }
  return b;
}

std::vector<std::int32_t> Unpack(const Bytes& b, int sample_bytes) {
  std::vector<std::int32_t> s(b.size() / static_cast<std::size_t>(sample_bytes));
  for (std::size_t k = 0; k < s.size(); ++k) {
    std::uint32_t v = 0;
    for (int i = 0; i < sample_bytes; ++i) v |= static_cast<std::uint32_t>(b[k * sample_bytes + i]) << (8 * i);
    const int shift = 32 - 8 * sample_bytes;
    s[k] = static_cast<std::int32_t>(v << shift) >> shift;
  }
  return s;
}

// frames x channels samples of value(frame, channel), rounded.
std::vector<std::int32_t> Signal(std::size_t frames, int channels,
                                 const std::function<double(std::size_t, int)>& value) {
  std::vector<std::int32_t> s;
  s.reserve(frames * static_cast<std::size_t>(channels));
  for (std::size_t i = 0; i < frames; ++i) {
    for (int c = 0; c < channels; ++c) s.push_back(static_cast<std::int32_t>(std::lround(value(i, c))));
  }
  return s;
}

std::unique_ptr<HalfRateFilter> MakeFilter(const Format& f) {
  std::string error;
  auto filter = HalfRateFilter::Create(f.channels, f.sample_bytes, &error);
  EXPECT_TRUE(filter) << error;
  return filter;
}

// Runs a whole stream through a new filter: blocks of the sizes in `blocks`
// (the last size repeating), each converted in place in a buffer of its own
// as a run does (or into a second buffer), then Finish in pieces of
// finish_capacity frames.
Bytes Filter(const Format& f, const Bytes& input, const std::vector<std::size_t>& blocks,
             std::size_t finish_capacity = 4096, std::int64_t* clipped = nullptr, bool in_place = true) {
  auto filter = MakeFilter(f);
  if (!filter) return {};
  const auto fs = static_cast<std::size_t>(f.channels * f.sample_bytes);
  const std::size_t frames = input.size() / fs;
  Bytes out;
  Bytes block;
  Bytes separate;
  std::size_t at = 0;
  for (std::size_t b = 0; at < frames; ++b) {
    const std::size_t n = std::min(blocks[std::min(b, blocks.size() - 1)], frames - at);
    block.assign(input.begin() + static_cast<std::ptrdiff_t>(at * fs),
                 input.begin() + static_cast<std::ptrdiff_t>((at + n) * fs));
    separate.assign(HalfRateFilter::MaxOutputFrames(n) * fs, 0);
    std::uint8_t* dst = in_place ? block.data() : separate.data();
    const std::size_t written = filter->Process(block.data(), n, dst);
    EXPECT_LE(written, HalfRateFilter::MaxOutputFrames(n));
    out.insert(out.end(), dst, dst + written * fs);
    at += n;
  }
  const std::size_t owed = filter->PendingFrames();
  std::size_t finished = 0;
  Bytes tail(finish_capacity * fs);
  while (const std::size_t n = filter->Finish(tail.data(), finish_capacity)) {
    EXPECT_LE(n, finish_capacity);
    out.insert(out.end(), tail.begin(), tail.begin() + static_cast<std::ptrdiff_t>(n * fs));
    finished += n;
  }
  EXPECT_EQ(finished, owed);
  EXPECT_EQ(filter->PendingFrames(), 0u);
  EXPECT_EQ(filter->error(), nullptr);
  if (clipped) *clipped = filter->clipped();
  return out;
}

// How many frames frame dropping keeps of the same input.
std::size_t DropCount(const Format& f, Bytes input) {
  bool keep_next = true;
  const auto fs = static_cast<std::size_t>(f.channels * f.sample_bytes);
  return convert::DropFrames(input.data(), input.size() / fs, fs, keep_next);
}

TEST(HalfRateFilterCreate, RefusesWhatItCannotFilter) {
  for (const Format f : {Format{0, 3}, Format{-1, 2}, Format{65536, 2}, Format{2, 1}, Format{2, 4}, Format{1, 0}}) {
    std::string error;
    EXPECT_EQ(HalfRateFilter::Create(f.channels, f.sample_bytes, &error), nullptr) << Name(f);
    EXPECT_FALSE(error.empty()) << Name(f);
  }
}

// Output frames: exactly as many as frame dropping keeps, for the shortest
// inputs and for lengths either side of a multiple of the filter's chunks.
TEST(HalfRateFilterTiming, WritesAsManyFramesAsDropping) {
  for (const Format f : {Format{1, 2}, Format{2, 3}, Format{3, 3}, Format{6, 2}}) {
    for (const std::size_t frames : {0u, 1u, 2u, 3u, 4u, 5u, 1000u, 1001u, 16383u, 16384u, 16385u, 100001u}) {
      const Bytes input =
          Pack(Signal(frames, f.channels, [](std::size_t i, int c) { return 1000.0 * (c + 1) * std::sin(0.01 * i); }),
               f.sample_bytes);
      const Bytes out = Filter(f, input, {frames == 0 ? 1 : frames});
      const auto fs = static_cast<std::size_t>(f.channels * f.sample_bytes);
      EXPECT_EQ(out.size() % fs, 0u);
      EXPECT_EQ(out.size() / fs, DropCount(f, input)) << Name(f) << ", " << frames << " frames";
    }
  }
}

// An impulse at input frame 2m comes out centred on output frame m, the
// filter symmetric about it; one at 2m + 1 falls halfway between output
// frames m and m + 1, which get equal shares. So output frame k lies at the
// time of input frame 2k, whether the impulse comes early or late.
TEST(HalfRateFilterTiming, ImpulseLandsOnOutputFrameHalfItsIndex) {
  const Format f{1, 3};
  const std::size_t frames = 20000;
  for (const std::size_t at : {0u, 1u, 2u, 41u, 1000u, 1001u, 19997u, 19998u, 19999u}) {
    std::vector<std::int32_t> s(frames, 0);
    s[at] = 4000000;
    const std::vector<std::int32_t> out = Unpack(Filter(f, Pack(s, 3), {4097}), 3);
    ASSERT_EQ(out.size(), frames / 2);
    const auto peak = static_cast<std::size_t>(std::max_element(out.begin(), out.end()) - out.begin());
    const std::size_t m = at / 2;
    // 4000000 * 0.48 (the filter's gain at its centre tap for 2:1), or
    // 4000000 * 0.32 split over two frames; the dither moves a sample by 1.
    if (at % 2 == 0) {
      EXPECT_EQ(peak, m) << "impulse at " << at;
      EXPECT_GT(out[m], 1800000);
      if (m > 0 && m + 1 < out.size()) {
        EXPECT_NEAR(out[m - 1], out[m + 1], 2) << "impulse at " << at;
      }
    } else {
      EXPECT_TRUE(peak == m || peak == m + 1) << "impulse at " << at << ", peak " << peak;
      if (m + 1 < out.size()) {
        EXPECT_GT(out[m], 1200000);
        EXPECT_NEAR(out[m], out[m + 1], 2) << "impulse at " << at;
      }
    }
  }
}

// A low tone sampled at every second input frame is what the filter passes:
// output frame k matches input frame 2k once the filter is clear of the
// stream's start and end, to within the dither's step either way and the
// rounding of the input (3 steps), where one frame of delay would miss by
// 1.3 % of the amplitude (some 110000 steps of 24 bits). Each channel keeps
// its own tone.
TEST(HalfRateFilterTiming, LowToneMatchesEverySecondInputFrame) {
  for (const Format f : {Format{2, 3}, Format{3, 2}}) {
    const std::size_t frames = 96000;
    const double amplitude = 0.5 * FullScale(f.sample_bytes);
    const auto tone = [&](std::size_t i, int c) {
      return amplitude * std::sin(2 * std::numbers::pi * (100.0 * (c + 1)) * static_cast<double>(i) / 96000.0);
    };
    const std::vector<std::int32_t> in = Signal(frames, f.channels, tone);
    const std::vector<std::int32_t> out = Unpack(Filter(f, Pack(in, f.sample_bytes), {43690}), f.sample_bytes);
    ASSERT_EQ(out.size(), in.size() / 2);
    double worst = 0;
    const std::size_t margin = 2000;  // output frames: well past the filter's reach
    for (std::size_t k = margin; k < frames / 2 - margin; ++k) {
      for (int c = 0; c < f.channels; ++c) {
        const std::size_t at = k * static_cast<std::size_t>(f.channels) + static_cast<std::size_t>(c);
        worst = std::max(worst, std::abs(static_cast<double>(out[at]) - in[2 * at - static_cast<std::size_t>(c)]));
      }
    }
    EXPECT_LE(worst, 3.0) << Name(f);
  }
}

// The same bytes whatever the block sizes, including one frame at a time,
// blocks that do not line up with the filter's own chunks, and a tail taken
// one frame at a time: and so from any two filters, in any two processes.
TEST(HalfRateFilterBlocks, SameBytesWhateverTheSplit) {
  for (const Format f : {Format{2, 3}, Format{1, 2}, Format{5, 3}}) {
    const std::size_t frames = 40001;
    const auto value = [&](std::size_t i, int c) {
      return 0.3 * FullScale(f.sample_bytes) * std::sin(0.37 * static_cast<double>(i) + c) +
             0.2 * FullScale(f.sample_bytes) * std::sin(2.9 * static_cast<double>(i) * (c + 1));
    };
    const Bytes input = Pack(Signal(frames, f.channels, value), f.sample_bytes);
    const Bytes whole = Filter(f, input, {frames});
    ASSERT_EQ(whole.size(), (frames + 1) / 2 * static_cast<std::size_t>(f.channels * f.sample_bytes));
    const std::vector<std::vector<std::size_t>> splits = {{1}, {7}, {2, 3, 5, 8191, 1}, {4097}, {16385}, {43690}};
    for (const auto& split : splits) {
      EXPECT_EQ(Filter(f, input, split), whole) << Name(f) << ", first block " << split.front();
    }
    EXPECT_EQ(Filter(f, input, {999}, 1), whole) << Name(f) << ", Finish a frame at a time";
    EXPECT_EQ(Filter(f, input, {4097}, 4096, nullptr, false), whole) << Name(f) << ", output beside the input";
  }
}

// A full-scale square wave rings past full scale after the low-pass: those
// samples are clipped and counted, and none wraps round to the other sign.
TEST(HalfRateFilterClipping, FullScaleSquareClipsWithoutWrapping) {
  for (const Format f : {Format{2, 2}, Format{1, 3}}) {
    const std::int32_t top = FullScale(f.sample_bytes);
    const std::size_t period = 96;  // 1 kHz at 96 kHz
    const std::size_t frames = 96000;
    const auto square = [&](std::size_t i, int) { return (i % period) < period / 2 ? top : -top - 1.0; };
    std::int64_t clipped = 0;
    const std::vector<std::int32_t> out = Unpack(
        Filter(f, Pack(Signal(frames, f.channels, square), f.sample_bytes), {43690}, 4096, &clipped), f.sample_bytes);
    ASSERT_EQ(out.size(), frames / 2 * static_cast<std::size_t>(f.channels));

    std::int64_t at_rails = 0;
    int sign_errors = 0;
    for (std::size_t k = 0; k < out.size(); ++k) {
      const std::size_t i = 2 * (k / static_cast<std::size_t>(f.channels));  // the input frame at that time
      if (out[k] == top || out[k] == -top - 1) ++at_rails;
      // Away from each edge of the square, the output has the square's sign.
      const std::size_t phase = i % (period / 2);
      if (i > 100 && phase > 6 && phase < period / 2 - 6) {
        const bool high = (i % period) < period / 2;
        if ((out[k] > 0) != high) ++sign_errors;
      }
    }
    EXPECT_GT(clipped, 0) << Name(f);
    EXPECT_LE(clipped, at_rails) << Name(f);
    EXPECT_EQ(sign_errors, 0) << Name(f);
    EXPECT_EQ(*std::max_element(out.begin(), out.end()), top) << Name(f);
    EXPECT_EQ(*std::min_element(out.begin(), out.end()), -top - 1) << Name(f);
  }
}

// Silence comes out as TPDF dither of one step either way: rounding a
// triangular value on (-1, 1) gives -1 and +1 an eighth of the time each and
// 0 otherwise, where plain rounding would give only zeros and rectangular
// dither of half a step no ±1 at all. Nothing clips.
TEST(HalfRateFilterDither, SilenceBecomesTriangularDither) {
  for (const Format f : {Format{2, 3}, Format{2, 2}}) {
    const std::size_t frames = 200000;
    std::int64_t clipped = -1;
    const std::vector<std::int32_t> out = Unpack(
        Filter(f, Bytes(frames * static_cast<std::size_t>(f.channels * f.sample_bytes), 0), {43690}, 4096, &clipped),
        f.sample_bytes);
    ASSERT_EQ(out.size(), frames / 2 * static_cast<std::size_t>(f.channels));
    std::size_t counts[3] = {0, 0, 0};
    for (const std::int32_t s : out) {
      ASSERT_GE(s, -1);
      ASSERT_LE(s, 1);
      ++counts[s + 1];
    }
    const double n = static_cast<double>(out.size());
    EXPECT_NEAR(counts[0] / n, 0.125, 0.005) << Name(f);
    EXPECT_NEAR(counts[1] / n, 0.75, 0.005) << Name(f);
    EXPECT_NEAR(counts[2] / n, 0.125, 0.005) << Name(f);
    EXPECT_EQ(clipped, 0) << Name(f);
  }
}

// Any ratio: the frame count is round(N * out / in) whatever the blocks, the
// bytes do not depend on how the input is split (a pipe hands over pieces of
// any size), and Process never writes more than MaxFramesOut. S32_LE words
// are the same result at 8 more bits: the S24_LE one lies within 1.5 of its
// steps (a dither of up to one step either way, then rounding).
TEST(RateFilter, CountAndBytesDoNotDependOnTheBlocks) {
  struct Case {
    std::uint32_t in_rate;
    std::uint32_t out_rate;
    int channels;
    int sample_bytes;
  };
  for (const Case c :
       {Case{44100, 48000, 2, 3}, Case{48000, 44100, 3, 2}, Case{22050, 96000, 1, 3}, Case{192000, 8000, 2, 2}}) {
    for (const std::size_t frames : {0u, 1u, 7u, 20011u, 100003u}) {
      SCOPED_TRACE(std::to_string(c.in_rate) + " -> " + std::to_string(c.out_rate) + ", " + std::to_string(frames));
      const Bytes input =
          Pack(Signal(frames, c.channels, [](std::size_t i, int ch) { return 3e6 * std::sin(0.003 * (ch + 1) * i); }),
               c.sample_bytes);
      const auto fs = static_cast<std::size_t>(c.channels * c.sample_bytes);
      const auto run = [&](const std::vector<std::size_t>& blocks, convert::FilterWord word) {
        std::string error;
        auto filter = convert::RateFilter::Create(c.channels, c.sample_bytes, c.in_rate, c.out_rate, word, &error);
        EXPECT_TRUE(filter) << error;
        Bytes out;
        if (!filter) return out;
        const auto ofs = static_cast<std::size_t>(filter->out_frame_size());
        std::size_t at = 0;
        for (std::size_t b = 0; at < frames; ++b) {
          const std::size_t n = std::min(blocks[std::min(b, blocks.size() - 1)], frames - at);
          Bytes dst(filter->MaxFramesOut(n) * ofs);
          const std::size_t written = filter->Process(input.data() + at * fs, n, dst.data());
          EXPECT_LE(written, filter->MaxFramesOut(n));
          out.insert(out.end(), dst.begin(), dst.begin() + static_cast<std::ptrdiff_t>(written * ofs));
          at += n;
        }
        Bytes tail(999 * ofs);
        while (const std::size_t n = filter->Finish(tail.data(), 999)) {
          out.insert(out.end(), tail.begin(), tail.begin() + static_cast<std::ptrdiff_t>(n * ofs));
        }
        EXPECT_EQ(filter->PendingFrames(), 0u);
        EXPECT_EQ(filter->error(), nullptr);
        EXPECT_EQ(out.size() / ofs,
                  (2 * std::uint64_t{frames} * c.out_rate + c.in_rate) / (2 * std::uint64_t{c.in_rate}));
        return out;
      };
      const Bytes whole = run({frames + 1}, convert::FilterWord::S24_LE);
      EXPECT_EQ(run({4097}, convert::FilterWord::S24_LE), whole);
      EXPECT_EQ(run({1, 2, 3, 500, 1}, convert::FilterWord::S24_LE), whole);
      const std::vector<std::int32_t> s24 = Unpack(whole, 4);
      const std::vector<std::int32_t> s32 = Unpack(run({4096}, convert::FilterWord::S32_LE), 4);
      ASSERT_EQ(s32.size(), s24.size());
      for (std::size_t k = 0; k < s24.size(); ++k) ASSERT_NEAR(s32[k] / 256.0, s24[k], 1.5) << k;
    }
  }
}

}  // namespace

// The bytes and the clipped count are the same whether one thread filters all
// channels or several share them out: for the half rate (in place, as a run
// calls it) and for other ratios, channel counts that the threads divide
// evenly and unevenly, more threads than channels, loud enough to clip, and
// blocks that do not line up with the filter's chunks, Finish in small pieces.
TEST(RateFilterThreads, SameBytesForAnyNumberOfThreads) {
  struct Case {
    std::uint32_t in_rate;  // 0: HalfRateFilter
    std::uint32_t out_rate;
    int channels;
    int sample_bytes;
    convert::FilterWord word;
  };
  const Case cases[] = {
      {0, 0, 2, 3, convert::FilterWord::S24_3LE},        {0, 0, 3, 2, convert::FilterWord::S16_LE},
      {44100, 48000, 2, 3, convert::FilterWord::S32_LE}, {96000, 44100, 6, 3, convert::FilterWord::S24_LE},
      {48000, 22050, 5, 2, convert::FilterWord::S32_LE},
  };
  for (const Case& c : cases) {
    const std::size_t frames = 70001;
    const double top = FullScale(c.sample_bytes);
    // A full-scale square on channel 0 rings past full scale and clips.
    const Bytes input = Pack(Signal(frames, c.channels,
                                    [&](std::size_t i, int ch) {
                                      return ch == 0 ? ((i / 48) % 2 == 0 ? top : -top - 1)
                                                     : 0.4 * top * std::sin(0.01 * (ch + 1) * static_cast<double>(i));
                                    }),
                             c.sample_bytes);
    const auto run = [&](unsigned threads, const std::vector<std::size_t>& blocks, std::int64_t& clipped) {
      std::string error;
      std::unique_ptr<convert::RateFilter> filter;
      if (c.in_rate == 0) {
        filter = HalfRateFilter::Create(c.channels, c.sample_bytes, &error, threads);
      } else {
        filter =
            convert::RateFilter::Create(c.channels, c.sample_bytes, c.in_rate, c.out_rate, c.word, &error, threads);
      }
      EXPECT_TRUE(filter) << error;
      Bytes out;
      if (!filter) return out;
      const auto fs = static_cast<std::size_t>(filter->frame_size());
      const auto ofs = static_cast<std::size_t>(filter->out_frame_size());
      Bytes block;
      std::size_t at = 0;
      for (std::size_t b = 0; at < frames; ++b) {
        const std::size_t n = std::min(blocks[std::min(b, blocks.size() - 1)], frames - at);
        block.assign(input.begin() + static_cast<std::ptrdiff_t>(at * fs),
                     input.begin() + static_cast<std::ptrdiff_t>((at + n) * fs));
        // The half rate writes over its own input, as a run has it do.
        Bytes separate(c.in_rate == 0 ? 0 : filter->MaxFramesOut(n) * ofs);
        std::uint8_t* dst = c.in_rate == 0 ? block.data() : separate.data();
        const std::size_t written = filter->Process(block.data(), n, dst);
        out.insert(out.end(), dst, dst + written * ofs);
        at += n;
      }
      Bytes tail(333 * ofs);
      while (const std::size_t n = filter->Finish(tail.data(), 333)) {
        out.insert(out.end(), tail.begin(), tail.begin() + static_cast<std::ptrdiff_t>(n * ofs));
      }
      EXPECT_EQ(filter->PendingFrames(), 0u);
      EXPECT_EQ(filter->error(), nullptr);
      clipped = filter->clipped();
      return out;
    };
    SCOPED_TRACE(std::to_string(c.in_rate) + " -> " + std::to_string(c.out_rate) + ", " + std::to_string(c.channels) +
                 " channels");
    std::int64_t clipped_alone = 0;
    const Bytes alone = run(1, {43690}, clipped_alone);
    ASSERT_FALSE(alone.empty());
    EXPECT_GT(clipped_alone, 0);
    for (const unsigned threads : {2u, 3u, 8u}) {
      for (const std::vector<std::size_t>& blocks : {std::vector<std::size_t>{43690}, {1, 4097, 16385, 999}}) {
        std::int64_t clipped = 0;
        EXPECT_EQ(run(threads, blocks, clipped), alone) << threads << " threads, first block " << blocks.front();
        EXPECT_EQ(clipped, clipped_alone) << threads << " threads";
      }
    }
  }
}
