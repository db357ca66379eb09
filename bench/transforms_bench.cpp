// Speed of the block transforms over one full block in the conversion's
// 262144-byte buffer, in bytes of output a second, beside a memcpy of as many
// bytes. See README.md for how the figures are taken.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <string>

#include "convert/transform.h"

namespace {

using convert::WidenMap;
using Clock = std::chrono::steady_clock;

// A multiple of 4 but not of 3 or 6, so a block of 3- or 6-byte frames stops short of the end:
// 262144 / 6 gives 43690 whole frames, 262140 bytes.
constexpr std::size_t kBufferSize = 262144;

// A cache-line aligned block of bytes, like the run's own buffer.
struct Block {
  // The seed is fixed, so blocks of one size hold the same bytes in every run and the fast and
  // plain variants work on equal input. Writing every byte here also touches the pages before the
  // timing starts, which keeps first-touch page faults out of the figures.
  explicit Block(std::size_t size) : data(static_cast<std::uint8_t*>(std::aligned_alloc(64, size))), size(size) {
    std::mt19937 rng(12345);
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(rng());
  }
  ~Block() { std::free(data); }
  // The destructor frees data, so a copy would free the same memory twice.
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
  std::uint8_t* data;
  std::size_t size;
};

double Seconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// Each iteration first puts the block's input back into the buffer (untimed),
// then times the transform alone.
void WidenBlock(benchmark::State& state, WidenMap map, bool plain) {
  // The transform works in place: the narrow samples sit at the start of buf and their widened
  // form fills it. Samples of 3 bytes take 65536 * 3 = 196608 bytes before and 262144 after, which
  // is why input is smaller than buf and has to be restored for each iteration.
  const std::size_t in_bytes = static_cast<std::size_t>(convert::InputSampleBytes(map));
  const std::size_t n = kBufferSize / 4;  // 65536 samples
  Block input(n * in_bytes);
  Block buf(kBufferSize);
  for (auto _ : state) {
    std::memcpy(buf.data, input.data, input.size);
    // Makes the compiler finish the copy's stores before the clock is read, so that no part of the
    // restore moves into the timed stretch. The second call below does the same for the
    // transform's stores.
    benchmark::ClobberMemory();
    const auto start = Clock::now();
    if (plain) {
      convert::reference::Widen(map, buf.data, n);
    } else {
      convert::Widen(map, buf.data, n);
    }
    benchmark::ClobberMemory();
    // Counts only because the benchmark is registered with UseManualTime; without that the library
    // would use its own clock, restore included.
    state.SetIterationTime(Seconds(start, Clock::now()));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(4 * n));
}

// Times the dropping of every second frame in place, by the plain reference or the fast version.
// Bytes are counted as output, so the rate compares directly with the memcpy of the same size that
// main registers.
void HalfRateBlock(benchmark::State& state, std::size_t frame_size, bool plain) {
  const std::size_t frames = kBufferSize / frame_size;
  Block input(frames * frame_size);
  Block buf(kBufferSize);
  // Lives outside the loop because the byte count below needs it. Each iteration starts from the
  // same state and keeps the same number of frames, so the last value stands for them all.
  std::size_t kept = 0;
  for (auto _ : state) {
    std::memcpy(buf.data, input.data, input.size);
    benchmark::ClobberMemory();
    // Set anew for each block: with an odd frame count, a state carried over would let the next
    // block begin with a dropped frame and keep one frame fewer.
    bool keep_next = true;
    const auto start = Clock::now();
    kept = plain ? convert::reference::DropFrames(buf.data, frames, frame_size, keep_next)
                 : convert::DropFrames(buf.data, frames, frame_size, keep_next);
    benchmark::ClobberMemory();
    state.SetIterationTime(Seconds(start, Clock::now()));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kept * frame_size));
  // The transform reads every byte of the block, about twice what it keeps.
  state.counters["input_bytes_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(input.size),
                         benchmark::Counter::kIsRate, benchmark::Counter::kIs1024);
}

// The yardstick: a memcpy of as many bytes as the transform gives, between two
// warm buffers, timed the same way.
void Memcpy(benchmark::State& state, std::size_t bytes) {
  // Filling both blocks on construction is what makes them warm: dst has been written once before
  // the first timed copy.
  Block src(bytes);
  Block dst(bytes);
  for (auto _ : state) {
    const auto start = Clock::now();
    std::memcpy(dst.data, src.data, bytes);
    benchmark::ClobberMemory();
    state.SetIterationTime(Seconds(start, Clock::now()));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes));
}

// Cross-checks of the method: the input restore alone, and restore plus fast
// transform, both on the ordinary wall clock. Their difference should match the
// figure timed around the transform alone.
void RestoreOnly(benchmark::State& state, std::size_t in_bytes) {
  // in_bytes must not exceed kBufferSize, the size of the block copied into.
  Block input(in_bytes);
  Block buf(kBufferSize);
  for (auto _ : state) {
    std::memcpy(buf.data, input.data, in_bytes);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(in_bytes));
}

// Counts output bytes while RestoreOnly counts input bytes, so the two are to be subtracted as
// time per iteration and not as bytes a second.
void RestoreAndWiden(benchmark::State& state, WidenMap map) {
  const std::size_t in_bytes = static_cast<std::size_t>(convert::InputSampleBytes(map));
  const std::size_t n = kBufferSize / 4;
  Block input(n * in_bytes);
  Block buf(kBufferSize);
  for (auto _ : state) {
    std::memcpy(buf.data, input.data, input.size);
    convert::Widen(map, buf.data, n);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(4 * n));
}

// Restores the whole frames that HalfRateBlock restores, 262140 bytes for 6-byte frames, so its
// time is to be set against the check/restore run of that size.
void RestoreAndHalfRate(benchmark::State& state, std::size_t frame_size) {
  const std::size_t frames = kBufferSize / frame_size;
  Block input(frames * frame_size);
  Block buf(kBufferSize);
  std::size_t kept = 0;
  for (auto _ : state) {
    std::memcpy(buf.data, input.data, input.size);
    bool keep_next = true;
    kept = convert::DropFrames(buf.data, frames, frame_size, keep_next);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kept * frame_size));
}

struct MapName {
  WidenMap map;
  const char* name;
};
constexpr MapName kMaps[] = {
    {WidenMap::S24_3LE_to_S24_LE, "S24_3LE_to_S24_LE"},
    {WidenMap::S16_LE_to_S24_LE, "S16_LE_to_S24_LE"},
    {WidenMap::S24_3LE_to_S32_LE, "S24_3LE_to_S32_LE"},
    {WidenMap::S16_LE_to_S32_LE, "S16_LE_to_S32_LE"},
};

struct HalfRateInput {
  // Channels times bytes per sample: stereo S24_3LE is 2 * 3 = 6.
  std::size_t frame_size;
  const char* name;
};
constexpr HalfRateInput kHalfRateInputs[] = {
    {6, "stereo_S24_3LE"},
    {4, "stereo_S16_LE"},
    {3, "mono_S24_3LE"},
    {2, "mono_S16_LE"},
};

}  // namespace

// Registers everything at run time, since the names and sizes are built from the tables above, and
// only then lets the library read the command line and run what it selects.
int main(int argc, char** argv) {
  for (const MapName& m : kMaps) {
    benchmark::RegisterBenchmark((std::string("widen/") + m.name + "/fast").c_str(), WidenBlock, m.map, false)
        ->UseManualTime();
    benchmark::RegisterBenchmark((std::string("widen/") + m.name + "/plain").c_str(), WidenBlock, m.map, true)
        ->UseManualTime();
  }
  // The sizes that already have a memcpy run, so that none is registered twice under one name.
  std::set<std::size_t> memcpy_sizes = {kBufferSize};
  benchmark::RegisterBenchmark("memcpy/262144", Memcpy, kBufferSize)->UseManualTime();

  for (const HalfRateInput& h : kHalfRateInputs) {
    benchmark::RegisterBenchmark((std::string("half_rate/") + h.name + "/fast").c_str(), HalfRateBlock, h.frame_size,
                                 false)
        ->UseManualTime();
    benchmark::RegisterBenchmark((std::string("half_rate/") + h.name + "/plain").c_str(), HalfRateBlock, h.frame_size,
                                 true)
        ->UseManualTime();
    const std::size_t frames = kBufferSize / h.frame_size;
    // The bytes HalfRateBlock gives when the first frame is kept, an odd count rounding up: 3-byte
    // frames make 87381, of which 43691 stay, 131073 bytes. Frames of 4 and of 2 bytes both come
    // to 131072, so the second of them adds no memcpy run.
    const std::size_t out = (frames + 1) / 2 * h.frame_size;
    if (memcpy_sizes.insert(out).second) {
      benchmark::RegisterBenchmark(("memcpy/" + std::to_string(out)).c_str(), Memcpy, out)->UseManualTime();
    }
  }

  // The restore sizes of the runs above: 65536 samples of 3 and of 2 bytes, 43690 frames of 6
  // bytes, and the full buffer for frames of 4 or 2 bytes.
  for (std::size_t in_bytes : {std::size_t{196608}, std::size_t{131072}, std::size_t{262140}, std::size_t{262144}}) {
    benchmark::RegisterBenchmark(("check/restore/" + std::to_string(in_bytes)).c_str(), RestoreOnly, in_bytes);
  }
  for (const MapName& m : kMaps) {
    benchmark::RegisterBenchmark((std::string("check/restore_and_widen/") + m.name).c_str(), RestoreAndWiden, m.map);
  }
  for (const HalfRateInput& h : kHalfRateInputs) {
    benchmark::RegisterBenchmark((std::string("check/restore_and_half_rate/") + h.name).c_str(), RestoreAndHalfRate,
                                 h.frame_size);
  }

  // Takes the library's own flags out of argv; whatever is left is reported and ends the program
  // before a benchmark runs.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
