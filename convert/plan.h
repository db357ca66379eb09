#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "convert/modes.h"
#include "wav/header_writer.h"
#include "wav/wave_state.h"

namespace convert {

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
  // Of those, the ones clipped before a filter (float samples beyond full
  // scale, NaN and infinities decoded first): not the filter's doing.
  virtual std::int64_t clipped_before_filter() const { return 0; }
};

// What a front end may change of the output beyond its mode: the rate and the
// channels. The default changes nothing.
struct OutputShape {
  // The output's rate in Hz, reached by libsoxr's very-high-quality
  // resampler; 0, or the rate the mode gives anyway, keeps it. Not with the
  // half-rate modes.
  std::uint32_t rate = 0;
  // Output channel k takes input channel map[k] (counted from 1); 0 is a
  // silent channel. Empty: the input's channels as they are. Every entry must
  // name a channel the input has (ChannelMapFits).
  std::vector<int> map;
  // The input formats taken: the command line's take every one.
  wav::InputRule inputs = wav::InputRule::TwoFormats;
};

// The map of --channels N alone: a mono input copied to every output
// channel; otherwise the first N channels, and silent ones after the
// input's.
std::vector<int> ChannelsMap(int n, int input_channels);

// Whether every channel the map takes is one that the input has.
bool ChannelMapFits(const std::vector<int>& map, int input_channels);

// Everything a run needs to know about its mode, worked out once from the
// input's format as read when it was chosen.
struct Plan {
  Mode mode = Mode::S24LE;
  wav::OutputFormat format;  // what the output's header declares
  wav::SampleFormat input = wav::SampleFormat::Unsupported;
  int sample_bytes = 0;         // bytes of an input sample; 0 for an unsupported input
  int out_sample_bytes = 0;     // bytes of an output sample
  std::int32_t read_size0 = 0;  // bytes asked for per read: whole frames whose output fits the buffer
  // As the mode's row says (convert/modes.h).
  bool checks_before_walk = false;
  std::string_view start_line;

  // The shape's work, when it changes anything: the input channels taken (from
  // 0, each once, in the order the map first names them; empty: all, as
  // they are), where each output channel comes from among those (-1: silence;
  // empty: each as it is), and the two rates when libsoxr changes the rate.
  int in_channels = 0;  // of the input, as its header says
  std::vector<int> select;
  std::vector<int> spread;
  std::uint32_t in_rate = 0;
  std::uint32_t out_rate = 0;
  bool resample = false;

  // The output's data size for total input bytes of samples.
  std::int64_t OutputBytes(std::int64_t total) const;
  // The mode's block transform; null for an unsupported input, or when the
  // mode's filter cannot be set up (*why, when given, then holds what the
  // filter's library said, or stays empty).
  // threads: how many threads a filter may use (RateFilter::Create).
  std::unique_ptr<BlockTransform> MakeTransform(unsigned threads = 1, std::string* why = nullptr) const;
};

// The plan of a mode for an input of the given format fields, with the
// output's rate and channels changed as the shape says (none: as the mode
// gives them).
Plan MakePlan(Mode mode, const wav::WaveState& input, const OutputShape* shape = nullptr);

}  // namespace convert
