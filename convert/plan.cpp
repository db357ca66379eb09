#include "convert/plan.h"

#include <algorithm>
#include <string>
#include <utility>

#include "convert/half_filter.h"
#include "convert/transform.h"

namespace convert {
namespace {

// One row a mode: the output's sample width and bits (0: the input's own),
// the rate divisor, and how it announces itself.
struct ModeRow {
  Mode mode;
  int out_bytes;  // 0: as the input
  int out_bits;   // 0: as the input
  std::uint32_t rate_divisor;
  bool checks_before_walk;
  std::string_view start_line;
};

constexpr ModeRow kModes[] = {
    {Mode::S24LE, 4, 24, 1, false, {}},
    {Mode::S32LE, 4, 32, 1, false, {}},
    {Mode::HalfRate, 0, 0, 2, true, kHalfRateStart},
    {Mode::HalfRateFilter, 0, 0, 2, true, kHalfRateFilterStart},
};

const ModeRow& RowOf(Mode mode) {
  for (const ModeRow& row : kModes) {
    if (row.mode == mode) return row;
  }
  return kModes[0];
}

WidenMap MapFor(Mode mode, wav::SampleFormat input) {
  const bool top = mode == Mode::S32LE;
  switch (input) {
    case wav::SampleFormat::S24_3LE:
      return top ? WidenMap::S24_3LE_to_S32_LE : WidenMap::S24_3LE_to_S24_LE;
    case wav::SampleFormat::S16_LE:
      return top ? WidenMap::S16_LE_to_S32_LE : WidenMap::S16_LE_to_S24_LE;
    case wav::SampleFormat::Unsupported:
      break;
  }
  return WidenMap::S24_3LE_to_S24_LE;
}

// Every whole sample widened to 4 bytes in place; a trailing partial sample
// goes.
class WidenBlocks final : public BlockTransform {
 public:
  WidenBlocks(WidenMap map, int sample_bytes) : map_(map), sample_bytes_(static_cast<std::size_t>(sample_bytes)) {}
  BlockOut Apply(std::uint8_t* buf, std::size_t len) override {
    const std::size_t n = len / sample_bytes_;
    Widen(map_, buf, n);
    return {buf, 4 * n, static_cast<std::int64_t>(n)};
  }

 private:
  WidenMap map_;
  std::size_t sample_bytes_;
};

// Every second frame of the whole stream kept in place, the parity carried
// from block to block; a trailing partial frame goes.
class DropBlocks final : public BlockTransform {
 public:
  DropBlocks(std::size_t frame_size, int channels) : frame_size_(frame_size), channels_(channels) {}
  BlockOut Apply(std::uint8_t* buf, std::size_t len) override {
    const std::size_t kept = DropFrames(buf, len / frame_size_, frame_size_, keep_next_);
    return {buf, kept * frame_size_, static_cast<std::int64_t>(kept) * channels_};
  }

 private:
  std::size_t frame_size_;
  int channels_;
  bool keep_next_ = true;  // frame 0 of the stream is kept
};

// The stream low-pass filtered and then halved, in place: the filter never
// writes more frames than a block brings, and what its length holds back
// comes out of Finish after the last block.
class FilterBlocks final : public BlockTransform {
 public:
  FilterBlocks(std::unique_ptr<HalfRateFilter> filter, int channels)
      : filter_(std::move(filter)), frame_size_(static_cast<std::size_t>(filter_->frame_size())), channels_(channels) {}
  BlockOut Apply(std::uint8_t* buf, std::size_t len) override {
    return Out(buf, filter_->Process(buf, len / frame_size_, buf));
  }
  BlockOut Finish(std::uint8_t* buf) override {
    return Out(buf, filter_->Finish(buf, static_cast<std::size_t>(kBufferSize) / frame_size_));
  }
  std::int64_t clipped() const override { return filter_->clipped(); }

 private:
  BlockOut Out(std::uint8_t* buf, std::size_t frames) const {
    BlockOut out{buf, frames * frame_size_, static_cast<std::int64_t>(frames) * channels_};
    out.failed = filter_->error() != nullptr;
    return out;
  }

  std::unique_ptr<HalfRateFilter> filter_;
  std::size_t frame_size_;
  int channels_;
};

}  // namespace

Plan MakePlan(Mode mode, const wav::WaveState& input) {
  const ModeRow& row = RowOf(mode);
  Plan p;
  p.mode = mode;
  p.checks_before_walk = row.checks_before_walk;
  p.start_line = row.start_line;
  p.input = wav::SupportedInput(input);
  p.sample_bytes = wav::SampleBytes(p.input);

  // The header's values in 32-bit arithmetic as its fields hold them;
  // unsigned so that an absurd rate wraps instead of overflowing.
  const auto channels = static_cast<std::uint32_t>(static_cast<std::int32_t>(input.Channel));
  const auto rate = static_cast<std::uint32_t>(input.Freq / static_cast<std::int32_t>(row.rate_divisor));
  const auto width = static_cast<std::uint32_t>(row.out_bytes != 0 ? row.out_bytes : p.sample_bytes);
  p.out_sample_bytes = static_cast<int>(width);
  p.format.nChannels = static_cast<std::uint16_t>(input.Channel);
  p.format.nSamplesPerSec = rate;
  p.format.nAvgBytesPerSec = rate * width * channels;
  p.format.nBlockAlign = static_cast<std::uint16_t>(channels * width);
  p.format.wBitsPerSample = static_cast<std::uint16_t>(row.out_bits != 0 ? row.out_bits : width * 8);

  if (p.sample_bytes != 0) {
    // The largest number of whole frames whose input, and whose output where
    // the mode converts in place, fit the buffer.
    const std::int32_t in_frame = input.Channel * p.sample_bytes;
    const std::int32_t out_frame = input.Channel * p.out_sample_bytes;
    p.read_size0 = kBufferSize / std::max(in_frame, out_frame) * in_frame;
  }
  return p;
}

std::int64_t Plan::OutputBytes(std::int64_t total) const {
  if (total <= 0 || sample_bytes == 0) return 0;
  switch (mode) {
    case Mode::S24LE:
    case Mode::S32LE:
      // Whole frames only: the samples of a last frame begun are left out.
      return total / (std::int64_t{format.nChannels} * sample_bytes) * format.nChannels * out_sample_bytes;
    case Mode::HalfRate:
    case Mode::HalfRateFilter: {
      const std::int64_t frame = std::int64_t{format.nChannels} * sample_bytes;
      return (total / frame + 1) / 2 * frame;
    }
  }
  return 0;
}

std::unique_ptr<BlockTransform> Plan::MakeTransform() const {
  if (sample_bytes == 0) return nullptr;
  switch (mode) {
    case Mode::S24LE:
    case Mode::S32LE:
      return std::make_unique<WidenBlocks>(MapFor(mode, input), sample_bytes);
    case Mode::HalfRate:
      return std::make_unique<DropBlocks>(static_cast<std::size_t>(format.nChannels) * sample_bytes,
                                          static_cast<int>(format.nChannels));
    case Mode::HalfRateFilter: {
      std::string error;
      auto filter = HalfRateFilter::Create(format.nChannels, sample_bytes, &error);
      if (!filter) return nullptr;
      return std::make_unique<FilterBlocks>(std::move(filter), static_cast<int>(format.nChannels));
    }
  }
  return nullptr;
}

}  // namespace convert
