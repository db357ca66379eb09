#include "convert/verify.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "convert/decode.h"
#include "wav/sys.h"

namespace convert {
namespace {

// Reads n bytes at `at`; false when they are not all there, with errno set
// by a failed read or 0 where the file ends first.
bool ReadAt(int fd, std::uint8_t* dst, std::size_t n, std::int64_t at) {
  const std::int64_t got = wav::ReadFullAt(fd, dst, n, at);
  if (got < 0) return false;
  if (static_cast<std::size_t>(got) < n) {
    errno = 0;
    return false;
  }
  return true;
}

constexpr std::size_t kFramesAStep = 16384;

// The sample of an 8-bit, 32-bit or float input at p, at the scale of the
// output's word (2^31 or 2^23 to full scale); NaN stays NaN.
double Scaled(wav::SampleFormat input, bool s32, const std::uint8_t* p) {
  const double scale = s32 ? 2147483648.0 : 8388608.0;
  switch (input) {
    case wav::SampleFormat::U8:
      return (p[0] - 128) * (scale / 128.0);
    case wav::SampleFormat::S32_LE: {
      std::int32_t v;
      std::memcpy(&v, p, 4);
      return v * (scale / 2147483648.0);
    }
    case wav::SampleFormat::F32_LE: {
      float v;
      std::memcpy(&v, p, 4);
      return v * scale;
    }
    case wav::SampleFormat::F64_LE: {
      double v;
      std::memcpy(&v, p, 8);
      return v * scale;
    }
    default:
      break;
  }
  return 0.0;
}

}  // namespace

bool Plausible(wav::SampleFormat input, bool s32, const std::uint8_t* in, const std::uint8_t* word) {
  std::int32_t o;
  std::memcpy(&o, word, 4);
  const double top = s32 ? 2147483647.0 : 8388607.0;
  double x = Scaled(input, s32, in);
  if (x != x) x = 0.0;  // NaN is written as 0
  x = std::clamp(x, -top - 1.0, top);
  // Moved exactly, or rounded: to the nearest (floats into S32_LE), or with
  // a dither of up to a step either way (the rest).
  const bool exact = DecodesExactly(input, s32);
  const double within = exact ? 0.0 : (s32 ? 0.5 : 1.5);
  const double off = o - x;
  return exact ? off == 0.0 : (off <= within && off >= -within && (s32 || off != -within));
}

std::string_view HeaderField(std::size_t at) {
  struct Field {
    std::size_t end;  // one past its last byte
    std::string_view name;
  };
  static constexpr Field kFields[] = {
      {4, "RIFF id"},          {8, "RIFF size"},      {12, "WAVE id"},     {16, "\"fmt \" id"}, {20, "\"fmt \" size"},
      {22, "format tag"},      {24, "channel count"}, {28, "rate"},        {32, "byte rate"},   {34, "block align"},
      {36, "bits per sample"}, {38, "cbSize"},        {42, "\"data\" id"}, {46, "data size"},
  };
  for (const Field& f : kFields) {
    if (at < f.end) return f.name;
  }
  return {};
}

std::string_view HeaderField(std::size_t at, const wav::HeaderShape& shape) {
  if (shape.rf64 && at >= 12) {
    if (at < 12 + wav::kDs64ChunkSize) {
      struct Field {
        std::size_t end;
        std::string_view name;
      };
      static constexpr Field kDs64[] = {{16, "\"ds64\" id"},      {20, "\"ds64\" size"}, {28, "64-bit RIFF size"},
                                        {36, "64-bit data size"}, {44, "frame count"},   {48, "ds64 table length"}};
      for (const Field& f : kDs64) {
        if (at < f.end) return f.name;
      }
    }
    at -= wav::kDs64ChunkSize;
  }
  if (shape.Extensible() && at >= 38) {
    if (at < 40) return "valid bits";
    if (at < 44) return "channel mask";
    if (at < 38 + wav::kExtensibleExtra) return "subformat";
    at -= wav::kExtensibleExtra;
  }
  return HeaderField(at);
}

bool HeaderDescribes(const std::vector<std::uint8_t>& head, const wav::HeaderShape& shape, std::int64_t file_size,
                     std::int64_t data_bytes, const wav::OutputFormat& format) {
  if (head.size() < 46) return false;
  const auto le16 = [&](std::size_t at) { return static_cast<std::uint32_t>(head[at] | (head[at + 1] << 8)); };
  const auto le32 = [&](std::size_t at) { return le16(at) | (le16(at + 2) << 16); };
  const auto le64 = [&](std::size_t at) { return le32(at) | (static_cast<std::uint64_t>(le32(at + 4)) << 32); };
  const std::size_t size_at = head.size() - 4;
  // An RF64 header's sizes are its ds64's; the "fmt " follows that chunk.
  const std::size_t fmt_at = shape.rf64 ? 12 + wav::kDs64ChunkSize : 12;
  if (fmt_at + 24 > size_at - 4) return false;
  const std::uint64_t riff_size = shape.rf64 ? le64(20) : le32(4);
  const std::uint64_t data_size = shape.rf64 ? le64(28) : le32(size_at);
  const bool ids_hold =
      shape.rf64 ? std::memcmp(head.data(), "RF64", 4) == 0 && std::memcmp(head.data() + 12, "ds64", 4) == 0 &&
                       le32(4) == wav::kUnknownSize && le32(size_at) == wav::kUnknownSize && format.nBlockAlign != 0 &&
                       le64(36) == static_cast<std::uint64_t>(data_bytes) / format.nBlockAlign
                 : std::memcmp(head.data(), "RIFF", 4) == 0;
  return ids_hold && std::memcmp(head.data() + 8, "WAVE", 4) == 0 &&
         std::memcmp(head.data() + size_at - 4, "data", 4) == 0 &&
         riff_size == static_cast<std::uint64_t>(file_size) - 8 &&
         data_size == static_cast<std::uint64_t>(data_bytes) && le16(fmt_at + 10) == format.nChannels &&
         le32(fmt_at + 12) == format.nSamplesPerSec && le16(fmt_at + 20) == format.nBlockAlign &&
         le16(fmt_at + 22) == format.wBitsPerSample && format.nBlockAlign != 0 && data_bytes % format.nBlockAlign == 0;
}

bool Narrow(wav::SampleFormat input, int out_bits, const std::uint8_t* w, std::uint8_t* out) {
  const bool s32 = out_bits == 32;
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

std::size_t NarrowBlock(wav::SampleFormat input, int out_bits, const std::uint8_t* w, std::size_t n,
                        std::uint8_t* out) {
  const bool s32 = out_bits == 32;
  // One loop a layout, each word checked and copied without a call or a
  // branch, so that reading back costs little beside the reads.
  const bool wide = input == wav::SampleFormat::S24_3LE;
  const std::size_t in_bytes = wide ? 3 : 2;
  for (std::size_t start = 0; start < n;) {
    const std::size_t end = std::min<std::size_t>(n, start + 4096);
    unsigned bad = 0;
    for (std::size_t i = start; i < end; ++i) {
      const std::uint8_t* p = w + 4 * i;
      std::uint8_t* o = out + in_bytes * i;
      const std::uint8_t sign = (p[2] & 0x80) ? 0xFF : 0x00;
      if (wide && s32) {
        bad |= p[0];
        o[0] = p[1], o[1] = p[2], o[2] = p[3];
      } else if (wide) {
        bad |= p[3] ^ sign;
        o[0] = p[0], o[1] = p[1], o[2] = p[2];
      } else if (s32) {
        bad |= p[0] | p[1];
        o[0] = p[2], o[1] = p[3];
      } else {
        bad |= p[0] | (p[3] ^ sign);
        o[0] = p[1], o[1] = p[2];
      }
    }
    if (bad != 0) {
      // Somewhere in this stretch: the word itself.
      std::uint8_t scratch[3];
      for (std::size_t i = start; i < end; ++i) {
        if (!Narrow(input, out_bits, w + 4 * i, scratch)) return i;
      }
    }
    start = end;
  }
  return n;
}

Verdict VerifyOutput(const Plan& plan, int input_fd, std::int64_t input_at, std::int64_t input_bytes, int output_fd,
                     std::int64_t output_at, std::int64_t output_bytes) {
  Verdict v;
  const std::size_t channels = plan.format.nChannels;
  const auto in_frame = channels * static_cast<std::size_t>(plan.sample_bytes);
  const auto out_frame = channels * static_cast<std::size_t>(plan.out_sample_bytes);
  // What the mode's row says: samples computed anew have no input to be
  // held to; the others are the input's, every step-th frame of it, moved
  // (a rate divided) or widened.
  const ModeRow& row = RowOf(plan.mode);
  if (in_frame == 0 || row.new_samples) return v;
  const bool half = row.rate_divisor != 1;
  const std::size_t step = row.rate_divisor;
  const std::int64_t in_frames = std::max<std::int64_t>(input_bytes, 0) / static_cast<std::int64_t>(in_frame);
  const auto divisor = static_cast<std::int64_t>(step);
  const std::int64_t want = (in_frames + divisor - 1) / divisor;
  if (output_bytes != want * static_cast<std::int64_t>(out_frame)) {
    // A frame too many or too few: the first one that is not what it must be.
    v.first_bad_frame = std::min<std::int64_t>(want, output_bytes / static_cast<std::int64_t>(out_frame));
  }

  const std::int64_t compare = std::min<std::int64_t>(want, output_bytes / static_cast<std::int64_t>(out_frame));
  std::vector<std::uint8_t> in(kFramesAStep * step * in_frame);
  std::vector<std::uint8_t> out(kFramesAStep * out_frame);
  std::vector<std::uint8_t> narrowed(kFramesAStep * in_frame);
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
    std::size_t bad = n;  // the first frame of this step that differs
    if (half) {
      for (std::size_t f = 0; f < n && bad == n; ++f) {
        if (std::memcmp(in.data() + step * f * in_frame, out.data() + f * out_frame, in_frame) != 0) bad = f;
      }
    } else if (plan.input != wav::SampleFormat::S24_3LE && plan.input != wav::SampleFormat::S16_LE) {
      const std::size_t sample_bytes = static_cast<std::size_t>(plan.sample_bytes);
      for (std::size_t i = 0; i < n * channels; ++i) {
        if (!Plausible(plan.input, row.out_bits == 32, in.data() + i * sample_bytes, out.data() + 4 * i)) {
          bad = i / channels;
          break;
        }
      }
    } else {
      const std::size_t invalid = NarrowBlock(plan.input, row.out_bits, out.data(), n * channels, narrowed.data());
      if (invalid < n * channels) bad = invalid / channels;
      if (std::memcmp(narrowed.data(), in.data(), std::min(bad, n) * in_frame) != 0) {
        for (std::size_t f = 0; f < bad; ++f) {
          if (std::memcmp(narrowed.data() + f * in_frame, in.data() + f * in_frame, in_frame) != 0) {
            bad = f;
            break;
          }
        }
      }
    }
    if (bad < n) {
      v.first_bad_frame = done + static_cast<std::int64_t>(bad);
      v.frames = compare;
      return v;
    }
    done += static_cast<std::int64_t>(n);
  }
  v.frames = compare;
  v.ok = v.first_bad_frame < 0;
  return v;
}

}  // namespace convert
