#include "wav/wave_state.h"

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

int SampleBytes(SampleFormat format) {
  switch (format) {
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
