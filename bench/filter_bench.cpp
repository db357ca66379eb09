// Speed of the filtered half rate (convert::HalfRateFilter) on a stream of
// 96 kHz audio, in bytes of input a second, beside libsoxr alone doing the
// same filtering with no conversion on either side. See README.md.

#include <benchmark/benchmark.h>
#include <soxr.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "convert/rate_filter.h"

namespace {

constexpr std::size_t kBufferSize = 262144;
constexpr std::size_t kSourceFrames = 96000 * 4;  // 4 s, run through again and again

// Interleaved 32-bit words at the top of the range (as the widening leaves
// 24- or 16-bit samples): a tone per channel at -6 dBFS plus noise at -20 dBFS.
std::vector<std::int32_t> SourceWords(int channels) {
  std::mt19937 rng(12345);
  std::uniform_real_distribution<double> noise(-0.1, 0.1);
  std::vector<std::int32_t> w(kSourceFrames * static_cast<std::size_t>(channels));
  for (std::size_t i = 0; i < kSourceFrames; ++i) {
    for (int c = 0; c < channels; ++c) {
      const double x =
          0.5 * std::sin(2 * std::numbers::pi * (440.0 + 1000.0 * c) * static_cast<double>(i) / 96000) + noise(rng);
      w[i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)] =
          static_cast<std::int32_t>(std::lround(x * 2147483647.0));
    }
  }
  return w;
}

// The same as packed little-endian samples of sample_bytes bytes.
std::vector<std::uint8_t> SourceBytes(int channels, int sample_bytes) {
  const std::vector<std::int32_t> words = SourceWords(channels);
  std::vector<std::uint8_t> b;
  b.reserve(words.size() * static_cast<std::size_t>(sample_bytes));
  for (const std::int32_t v : words) {
    for (int i = 4 - sample_bytes; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  return b;
}

// HalfRateFilter::Process over blocks as a run reads them: as many whole
// frames as a 262144-byte buffer holds, the output in a buffer of its own.
void Filter(benchmark::State& state, int channels, int sample_bytes) {
  const std::vector<std::uint8_t> source = SourceBytes(channels, sample_bytes);
  const auto fs = static_cast<std::size_t>(channels * sample_bytes);
  const std::size_t block = kBufferSize / fs;
  std::string error;
  auto filter = convert::HalfRateFilter::Create(channels, sample_bytes, &error);
  if (!filter) {
    state.SkipWithError(error.c_str());
    return;
  }
  std::vector<std::uint8_t> out(convert::HalfRateFilter::MaxOutputFrames(block) * fs);
  std::size_t at = 0;
  for (auto _ : state) {
    if (at + block > kSourceFrames) at = 0;
    benchmark::DoNotOptimize(filter->Process(source.data() + at * fs, block, out.data()));
    benchmark::ClobberMemory();
    at += block;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * block * fs));
  state.counters["frames_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations() * block), benchmark::Counter::kIsRate);
}

// libsoxr alone, as the filter sets it up (32-bit words in, doubles out),
// over the same blocks: what the conversions around it add is the difference.
// With threads > 1 libsoxr splits the channels between that many threads.
void SoxrAlone(benchmark::State& state, int channels, int sample_bytes, unsigned threads) {
  const std::vector<std::int32_t> source = SourceWords(channels);
  const std::size_t block = kBufferSize / static_cast<std::size_t>(channels * sample_bytes);
  const soxr_io_spec_t io = soxr_io_spec(SOXR_INT32_I, SOXR_FLOAT64_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, SOXR_LINEAR_PHASE);
  const soxr_runtime_spec_t runtime = soxr_runtime_spec(threads);
  soxr_error_t error = nullptr;
  soxr_t soxr = soxr_create(2, 1, static_cast<unsigned>(channels), &error, &io, &quality, &runtime);
  if (!soxr) {
    state.SkipWithError(error);
    return;
  }
  std::vector<double> out((block + 1) / 2 * static_cast<std::size_t>(channels));
  std::size_t at = 0;
  for (auto _ : state) {
    if (at + block > kSourceFrames) at = 0;
    std::size_t used = 0;
    std::size_t ready = 0;
    soxr_process(soxr, source.data() + at * static_cast<std::size_t>(channels), block, &used, out.data(),
                 (block + 1) / 2, &ready);
    benchmark::DoNotOptimize(ready);
    benchmark::ClobberMemory();
    at += block;
  }
  soxr_delete(soxr);
  // In bytes of the packed input it stands for, to compare with Filter.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * block) * channels * sample_bytes);
  state.counters["frames_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations() * block), benchmark::Counter::kIsRate);
}

BENCHMARK_CAPTURE(Filter, stereo_S24_3LE, 2, 3);
BENCHMARK_CAPTURE(SoxrAlone, stereo_S24_3LE, 2, 3, 1);
BENCHMARK_CAPTURE(SoxrAlone, stereo_S24_3LE_2threads, 2, 3, 2)->UseRealTime();
BENCHMARK_CAPTURE(Filter, stereo_S16_LE, 2, 2);
BENCHMARK_CAPTURE(SoxrAlone, stereo_S16_LE, 2, 2, 1);
BENCHMARK_CAPTURE(Filter, mono_S24_3LE, 1, 3);
BENCHMARK_CAPTURE(Filter, six_S24_3LE, 6, 3);

}  // namespace

BENCHMARK_MAIN();
