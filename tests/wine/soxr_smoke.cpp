// Runs libsoxr as the filtered half rate runs it (32-bit words in, doubles
// out, very high quality, linear phase, one thread) on a fixed signal: prints
// one line per conversion (frames in and out, a digest of the output) and
// writes every output sample, as doubles, to the file named by its argument.
// Built twice, for Linux against Debian's libsoxr and for Windows against the
// static build of the same source (scripts/windows-deps), and run under Wine
// (tests/wine/compare_cli.py compares the two): a Windows libsoxr that
// computes otherwise would keep the Windows program from writing the Linux
// program's bytes.
#include <soxr.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// FNV-1a over bytes: enough to tell two sample streams apart.
std::uint64_t Digest(const void* data, std::size_t size, std::uint64_t hash) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < size; ++i) {
    hash ^= bytes[i];
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

// A chirp under noise from a fixed generator, full scale at times: a signal
// that reaches every tap of the filter, made without libm so that both builds
// feed libsoxr the same words.
std::vector<std::int32_t> Signal(std::size_t frames, unsigned channels) {
  std::vector<std::int32_t> samples(frames * channels);
  std::uint32_t state = 12345;
  std::int64_t phase = 0;
  for (std::size_t f = 0; f < frames; ++f) {
    phase += static_cast<std::int64_t>(f) * 37;
    // A triangle wave of rising frequency, from the phase's low 32 bits.
    const auto p = static_cast<std::uint32_t>(phase);
    const std::int64_t triangle =
        p < 0x80000000U ? static_cast<std::int64_t>(p) - 0x40000000 : 0xC0000000LL - static_cast<std::int64_t>(p);
    for (unsigned c = 0; c < channels; ++c) {
      state = state * 1664525U + 1013904223U;
      const std::int64_t noise = static_cast<std::int32_t>(state) / 16;
      std::int64_t v = triangle * 2 * (static_cast<std::int64_t>(c) + 1) / static_cast<std::int64_t>(channels) + noise;
      if (v > INT32_MAX) v = INT32_MAX;
      if (v < INT32_MIN) v = INT32_MIN;
      samples[f * channels + c] = static_cast<std::int32_t>(v);
    }
  }
  return samples;
}

// Feeds the input in blocks of an awkward size, then drains, as a stream
// would; returns false with a message when libsoxr reports an error.
bool Convert(double in_rate, double out_rate, unsigned channels, std::size_t frames, std::FILE* samples) {
  const soxr_io_spec_t io = soxr_io_spec(SOXR_INT32_I, SOXR_FLOAT64_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, SOXR_LINEAR_PHASE);
  const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  soxr_error_t error = nullptr;
  soxr_t soxr = soxr_create(in_rate, out_rate, channels, &error, &io, &quality, &runtime);
  if (soxr == nullptr || error != nullptr) {
    std::printf("soxr_create %g %g %u: %s\n", in_rate, out_rate, channels, soxr_strerror(error));
    return false;
  }
  const std::vector<std::int32_t> in = Signal(frames, channels);
  const std::size_t block = 4099;
  std::vector<double> out((block * 3 + 64) * channels);
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  std::size_t total = 0;
  std::size_t offset = 0;
  for (;;) {
    const bool end = offset >= frames;
    const std::size_t take = end ? 0 : (frames - offset < block ? frames - offset : block);
    std::size_t used = 0;
    std::size_t done = 0;
    error = soxr_process(soxr, end ? nullptr : in.data() + offset * channels, take, &used, out.data(),
                         out.size() / channels, &done);
    if (error != nullptr) {
      std::printf("soxr_process: %s\n", soxr_strerror(error));
      soxr_delete(soxr);
      return false;
    }
    hash = Digest(out.data(), done * channels * sizeof(double), hash);
    if (std::fwrite(out.data(), sizeof(double), done * channels, samples) != done * channels) {
      std::printf("cannot write the samples\n");
      soxr_delete(soxr);
      return false;
    }
    total += done;
    offset += used;
    if (end && done == 0) break;
  }
  soxr_delete(soxr);
  std::printf("%g -> %g, %u channels, %zu frames in: %zu frames out, digest %016" PRIx64 "\n", in_rate, out_rate,
              channels, frames, total, hash);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: soxr_smoke SAMPLES-FILE\n");
    return 2;
  }
  std::FILE* samples = std::fopen(argv[1], "wb");
  if (samples == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  std::printf("libsoxr %s\n", soxr_version());
  bool ok = true;
  ok = Convert(96000, 48000, 2, 100003, samples) && ok;
  ok = Convert(88200, 44100, 6, 30011, samples) && ok;
  ok = Convert(2, 1, 1, 65537, samples) && ok;
  ok = Convert(44100, 48000, 2, 44101, samples) && ok;
  ok = std::fclose(samples) == 0 && ok;
  return ok ? 0 : 1;
}
