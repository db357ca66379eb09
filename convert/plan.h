#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "wav/header_writer.h"
#include "wav/wave_state.h"

namespace convert {

enum class Mode {
  S24LE,     // every sample widened to 4 bytes at 24-bit scale
  S32LE,     // every sample widened to 4 bytes at 32-bit scale
  HalfRate,  // the input's own format, every second frame dropped
  HalfRateFilter,  // the input's own format at half the rate, low-pass filtered first
};

// The half-rate mode's first report line.
inline constexpr std::string_view kHalfRateStart = "+simple data skip downsample to 1/2 half rate";
// The filtered half rate's.
inline constexpr std::string_view kHalfRateFilterStart = "+low-pass filter (libsoxr, very high quality) and downsample to 1/2 half rate";

// Bytes of the working buffer: one block of input, converted in place.
inline constexpr std::int32_t kBufferSize = 262144;

// What comes of one block: the bytes to append to the output and how many
// samples (all channels together) they hold.
struct BlockOut {
  const std::uint8_t* data = nullptr;
  std::size_t bytes = 0;
  std::int64_t samples = 0;
  bool failed = false;  // the transform could not go on (its filter failed)
};

// What a mode does to the samples, block by block. A block holds what one
// read delivered: whole frames, except at a short end of the input.
class BlockTransform {
 public:
  virtual ~BlockTransform() = default;
  // Converts the len bytes at buf, which has room for kBufferSize bytes.
  virtual BlockOut Apply(std::uint8_t* buf, std::size_t len) = 0;
  // After the last block: output still held back (none for the modes that
  // work sample by sample), written into buf, which has room for kBufferSize
  // bytes. Called until it gives no more bytes.
  virtual BlockOut Finish(std::uint8_t* /*buf*/) { return {}; }
  // Samples the transform had to clip at full scale.
  virtual std::int64_t clipped() const { return 0; }
};

// Everything a run needs to know about its mode, worked out once from the
// input's format as read when it was chosen.
struct Plan {
  Mode mode = Mode::S24LE;
  wav::OutputFormat format;     // what the output's header declares
  wav::SampleFormat input = wav::SampleFormat::Unsupported;
  int sample_bytes = 0;         // bytes of an input sample; 0 for an unsupported input
  int out_sample_bytes = 0;     // bytes of an output sample
  std::int32_t read_size0 = 0;  // bytes asked for per read: whole frames whose output fits the buffer
  // The half-rate mode announces itself and checks the input before the
  // header is walked again (its report says so first); the widening modes
  // check after the walk and name the read size once the output is open.
  bool checks_before_walk = false;
  std::string_view start_line;  // reported first, when not empty

  // The output's data size for total input bytes of samples.
  std::int64_t OutputBytes(std::int64_t total) const;
  // The mode's block transform; null for an unsupported input, or when the
  // mode's filter cannot be set up.
  std::unique_ptr<BlockTransform> MakeTransform() const;
};

// The plan of a mode for an input of the given format fields.
Plan MakePlan(Mode mode, const wav::WaveState& input);

}  // namespace convert
