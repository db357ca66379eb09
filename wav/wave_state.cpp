#include "wav/wave_state.h"

#include <cstring>

namespace wav {

SampleFormat SupportedInput(std::int16_t NBit, std::int16_t NBlock, std::int16_t Channel) {
  // A channel count of 0 has no bytes per sample, and one of 32768 or more
  // reads negative in the 16-bit field and would make every block size
  // negative: neither is an input.
  if (Channel <= 0) return SampleFormat::Unsupported;
  const std::int32_t per_sample = std::int32_t{NBlock} / std::int32_t{Channel};
  if (NBit == 24 && per_sample == 3) return SampleFormat::S24_3LE;
  if (NBit == 16 && per_sample == 2) return SampleFormat::S16_LE;
  return SampleFormat::Unsupported;
}

namespace {
std::uint16_t Le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

// KSDATAFORMAT_SUBTYPE_* GUIDs after their first two bytes (the tag).
constexpr std::uint8_t kGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                        0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

bool Extensible(const WaveState& s) {
  // cbSize of at least 22: the valid bits, the channel mask and the GUID.
  return Le16(s.WaveFormat.data()) == kTagExtensible && Le16(s.WaveFormat.data() + 16) >= 22;
}
}  // namespace

std::uint16_t FormatTag(const WaveState& s) {
  const std::uint8_t* wf = s.WaveFormat.data();
  if (!Extensible(s)) return Le16(wf);
  if (std::memcmp(wf + 26, kGuidTail, sizeof kGuidTail) != 0) return kTagExtensible;
  return Le16(wf + 24);
}

int ValidBits(const WaveState& s) { return Extensible(s) ? Le16(s.WaveFormat.data() + 18) : 0; }

SampleFormat InputFormat(const WaveState& s, InputRule rule) {
  const SampleFormat two = SupportedInput(s);
  if (rule == InputRule::TwoFormats || s.Channel <= 0) return two;
  const std::uint16_t tag = FormatTag(s);
  // 16- and 24-bit floats (half precision, packed 24-bit) are no integers,
  // whatever their width says: the command line reads its other inputs by
  // their tag, so it refuses these rather than take them for S16_LE or
  // S24_3LE.
  if (two != SampleFormat::Unsupported) return tag == kTagFloat ? SampleFormat::Unsupported : two;
  const std::int32_t per_sample = std::int32_t{s.NBlock} / std::int32_t{s.Channel};
  const int valid = ValidBits(s);
  // Valid bits, where given, fit the container: the samples fill its top.
  if (valid > s.NBit) return SampleFormat::Unsupported;
  if (tag == kTagPcm) {
    if (s.NBit == 8 && per_sample == 1) return SampleFormat::U8;
    if (s.NBit == 32 && per_sample == 4) return SampleFormat::S32_LE;
  } else if (tag == kTagFloat) {
    if (s.NBit == 32 && per_sample == 4) return SampleFormat::F32_LE;
    if (s.NBit == 64 && per_sample == 8) return SampleFormat::F64_LE;
  }
  return SampleFormat::Unsupported;
}

int SampleBytes(SampleFormat format) {
  switch (format) {
    case SampleFormat::U8:
      return 1;
    case SampleFormat::S32_LE:
    case SampleFormat::F32_LE:
      return 4;
    case SampleFormat::F64_LE:
      return 8;
    case SampleFormat::S24_3LE:
      return 3;
    case SampleFormat::S16_LE:
      return 2;
    case SampleFormat::Unsupported:
      break;
  }
  return 0;
}

}  // namespace wav
