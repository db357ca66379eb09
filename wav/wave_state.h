#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace wav {

inline constexpr std::size_t kWaveFormatSize = 20;

// The input's format as the header walk found it, and the two file handles of
// a conversion. The window holds one of these for its whole life; the command
// line holds one per input.
struct WaveState {
  std::int64_t FileSize = 0;  // bytes of the input, measured when it was chosen
  std::int32_t Freq = 0;
  std::int16_t NBlock = 0;
  std::int16_t NBit = 0;
  std::int16_t Channel = 0;
  std::uint32_t NAvg = 0;
  // The first bytes of the "fmt " body as read, little-endian as in the file.
  std::array<std::uint8_t, kWaveFormatSize> WaveFormat{};
  std::uint32_t DataSize = 0;
  // An RF64 or BW64 file's data size from its ds64 chunk, which stands for
  // a data chunk's 0xFFFFFFFF; -1 where the header has none.
  std::int64_t LongDataSize = -1;
  // The speakers of the channels, from an extensible "fmt " (format tag
  // 0xFFFE, cbSize 22 or more); 0 where the header names none.
  std::uint32_t ChannelMask = 0;
  int InHandle = -1;
  int OutHandle = -1;

  // True when the chunk the latest walk took as the sample data really is
  // named "data", so that DataSize can be trusted to bound the samples.
  bool DataChunkFound = false;
};

enum class SampleFormat { Unsupported, S24_3LE, S16_LE };

// 24 bits in 3 bytes a sample, or 16 bits in 2. The bytes per sample are the
// frame size divided by the channel count, truncated; no channels is refused.
SampleFormat SupportedInput(std::int16_t NBit, std::int16_t NBlock, std::int16_t Channel);
inline SampleFormat SupportedInput(const WaveState& s) { return SupportedInput(s.NBit, s.NBlock, s.Channel); }

// 3 for S24_3LE, 2 for S16_LE, 0 otherwise.
int SampleBytes(SampleFormat format);

}  // namespace wav
