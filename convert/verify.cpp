#include "convert/verify.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace convert {
namespace {

// Reads n bytes at `at`; false with errno set when they are not all there.
bool ReadAt(int fd, std::uint8_t* dst, std::size_t n, std::int64_t at) {
  std::size_t done = 0;
  while (done < n) {
    const ssize_t got = ::pread(fd, dst + done, n - done, static_cast<off_t>(at + static_cast<std::int64_t>(done)));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) {
      errno = 0;
      return false;
    }
    done += static_cast<std::size_t>(got);
  }
  return true;
}

constexpr std::size_t kFramesAStep = 16384;

}  // namespace

bool Narrow(wav::SampleFormat input, bool s32, const std::uint8_t* w, std::uint8_t* out) {
  // S24_LE keeps the sample's top byte at 2 and its sign at 3.
  const bool negative = (w[2] & 0x80) != 0;
  if (input == wav::SampleFormat::S24_3LE) {
    if (s32) {
      // 00 b0 b1 b2
      if (w[0] != 0) return false;
      out[0] = w[1], out[1] = w[2], out[2] = w[3];
    } else {
      // b0 b1 b2 sign
      if (w[3] != (negative ? 0xFF : 0x00)) return false;
      out[0] = w[0], out[1] = w[1], out[2] = w[2];
    }
    return true;
  }
  if (s32) {
    // 00 00 b0 b1
    if (w[0] != 0 || w[1] != 0) return false;
    out[0] = w[2], out[1] = w[3];
  } else {
    // 00 b0 b1 sign
    if (w[0] != 0 || w[3] != (negative ? 0xFF : 0x00)) return false;
    out[0] = w[1], out[1] = w[2];
  }
  return true;
}

Verdict VerifyOutput(const Plan& plan, int input_fd, std::int64_t input_at, std::int64_t input_bytes, int output_fd,
                     std::int64_t output_at, std::int64_t output_bytes) {
  Verdict v;
  const std::size_t channels = plan.format.nChannels;
  const auto in_frame = channels * static_cast<std::size_t>(plan.sample_bytes);
  const auto out_frame = channels * static_cast<std::size_t>(plan.out_sample_bytes);
  if (in_frame == 0 || plan.mode == Mode::HalfRateFilter) return v;
  const bool half = plan.mode == Mode::HalfRate;
  const std::int64_t in_frames = std::max<std::int64_t>(input_bytes, 0) / static_cast<std::int64_t>(in_frame);
  const std::int64_t want = half ? (in_frames + 1) / 2 : in_frames;
  if (output_bytes != want * static_cast<std::int64_t>(out_frame)) {
    // A frame too many or too few: the first one that is not what it must be.
    v.first_bad_frame = std::min<std::int64_t>(want, output_bytes / static_cast<std::int64_t>(out_frame));
  }

  const std::int64_t compare = std::min<std::int64_t>(want, output_bytes / static_cast<std::int64_t>(out_frame));
  const std::size_t step = half ? 2 : 1;
  std::vector<std::uint8_t> in(kFramesAStep * step * in_frame);
  std::vector<std::uint8_t> out(kFramesAStep * out_frame);
  std::vector<std::uint8_t> narrowed(in_frame);
  const bool s32 = plan.mode == Mode::S32LE;
  const auto sample = static_cast<std::size_t>(plan.sample_bytes);
  for (std::int64_t done = 0; done < compare;) {
    const auto n = static_cast<std::size_t>(std::min<std::int64_t>(kFramesAStep, compare - done));
    // The input frames this step covers, the last one of a half-rate step
    // only where it is kept.
    const std::int64_t first_in = done * static_cast<std::int64_t>(step);
    const auto in_n =
        static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(n * step), in_frames - first_in));
    if (!ReadAt(input_fd, in.data(), in_n * in_frame, input_at + first_in * static_cast<std::int64_t>(in_frame)) ||
        !ReadAt(output_fd, out.data(), n * out_frame, output_at + done * static_cast<std::int64_t>(out_frame))) {
      v.error = errno == 0 ? EIO : errno;
      v.first_bad_frame = -1;
      return v;
    }
    for (std::size_t f = 0; f < n; ++f) {
      const std::uint8_t* src = in.data() + f * step * in_frame;
      const std::uint8_t* got = out.data() + f * out_frame;
      bool same = true;
      if (half) {
        same = std::memcmp(src, got, in_frame) == 0;
      } else {
        for (std::size_t c = 0; c < channels && same; ++c) {
          same = Narrow(plan.input, s32, got + 4 * c, narrowed.data() + c * sample) &&
                 std::memcmp(narrowed.data() + c * sample, src + c * sample, sample) == 0;
        }
      }
      if (!same) {
        v.first_bad_frame = done + static_cast<std::int64_t>(f);
        v.frames = compare;
        return v;
      }
    }
    done += static_cast<std::int64_t>(n);
  }
  v.frames = compare;
  v.ok = v.first_bad_frame < 0;
  return v;
}

}  // namespace convert
