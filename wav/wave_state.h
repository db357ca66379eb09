#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace wav {

// The bytes of the "fmt " body that are kept: the 40 of the extensible
// record (valid bits, channel mask and the subformat's GUID after the 18 of
// the plain one).
inline constexpr std::size_t kWaveFormatSize = 40;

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
  // True when the latest walk found the file's first id to be "RIFF".
  bool RiffFound = false;
  // True when the input ended inside what the latest walk read of the
  // "fmt " chunk or of the data chunk's size: a file cut short.
  bool HeaderCut = false;
};

// The sample formats an input may hold. The window converts the first two
// only; the command line all of them.
enum class SampleFormat {
  Unsupported,
  S24_3LE,
  S16_LE,
  U8,      // 8-bit unsigned, 128 the zero
  S32_LE,  // 32-bit signed (also 24 valid bits in a 32-bit container)
  F32_LE,  // 32-bit IEEE float, full scale +-1
  F64_LE,  // 64-bit IEEE float, full scale +-1
};

// Which formats a front end takes.
enum class InputRule {
  TwoFormats,  // S24_3LE and S16_LE (the window)
  Every,       // every SampleFormat (the command line)
};

// 24 bits in 3 bytes a sample, or 16 bits in 2. The bytes per sample are the
// frame size divided by the channel count, truncated; no channels is refused.
SampleFormat SupportedInput(std::int16_t NBit, std::int16_t NBlock, std::int16_t Channel);
inline SampleFormat SupportedInput(const WaveState& s) { return SupportedInput(s.NBit, s.NBlock, s.Channel); }

// The format tag of the "fmt " record: the plain record's, or for an
// extensible record (tag 0xFFFE) the tag its subformat GUID carries where the
// GUID is the standard one built on a tag; 0xFFFE where it is not.
std::uint16_t FormatTag(const WaveState& s);
// The extensible record's valid bits per sample; 0 for a plain record.
int ValidBits(const WaveState& s);

inline constexpr std::uint16_t kTagPcm = 1;
inline constexpr std::uint16_t kTagFloat = 3;
inline constexpr std::uint16_t kTagALaw = 6;
inline constexpr std::uint16_t kTagMuLaw = 7;
inline constexpr std::uint16_t kTagExtensible = 0xFFFE;

// SupportedInput for InputRule::TwoFormats; for Every, also 8-bit unsigned
// and 32-bit signed PCM, and 32- and 64-bit float, each with its own format
// tag (plain or extensible), and the two widths of SupportedInput unless the
// tag says float.
SampleFormat InputFormat(const WaveState& s, InputRule rule);

// 3 for S24_3LE, 2 for S16_LE, 1 for U8, 8 for F64_LE, 4 for the other two;
// 0 for Unsupported.
int SampleBytes(SampleFormat format);

// Whether the samples are IEEE floats.
inline bool IsFloat(SampleFormat format) { return format == SampleFormat::F32_LE || format == SampleFormat::F64_LE; }

}  // namespace wav
