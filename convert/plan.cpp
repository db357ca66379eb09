#include "convert/plan.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "convert/decode.h"
#include "convert/rate_filter.h"
#include "convert/transform.h"

namespace convert {
namespace {

WidenMap MapFor(int out_bits, wav::SampleFormat input) {
  const bool top = out_bits == 32;
  switch (input) {
    case wav::SampleFormat::S24_3LE:
      return top ? WidenMap::S24_3LE_to_S32_LE : WidenMap::S24_3LE_to_S24_LE;
    case wav::SampleFormat::S16_LE:
      return top ? WidenMap::S16_LE_to_S32_LE : WidenMap::S16_LE_to_S24_LE;
    default:  // the others are decoded (convert/decode.h)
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

// The stream's rate changed by libsoxr, into a buffer of the transform's own:
// a rising rate gives more frames than a block brings.
class ResampleBlocks final : public BlockTransform {
 public:
  ResampleBlocks(std::unique_ptr<RateFilter> filter, int channels)
      : filter_(std::move(filter)),
        frame_size_(static_cast<std::size_t>(filter_->frame_size())),
        out_frame_size_(static_cast<std::size_t>(filter_->out_frame_size())),
        channels_(channels) {}
  BlockOut Apply(std::uint8_t* buf, std::size_t len) override {
    const std::size_t frames = len / frame_size_;
    Room(filter_->MaxFramesOut(frames));
    return Out(filter_->Process(buf, frames, out_.data()));
  }
  BlockOut Finish(std::uint8_t* /*buf*/) override {
    Room(std::max<std::size_t>(kFinishFrames, out_.size() / out_frame_size_));
    return Out(filter_->Finish(out_.data(), out_.size() / out_frame_size_));
  }
  std::int64_t clipped() const override { return filter_->clipped(); }

 private:
  static constexpr std::size_t kFinishFrames = 4096;

  void Room(std::size_t frames) {
    if (out_.size() < frames * out_frame_size_) out_.resize(frames * out_frame_size_);
  }
  BlockOut Out(std::size_t frames) {
    BlockOut out{out_.data(), frames * out_frame_size_, static_cast<std::int64_t>(frames) * channels_};
    out.failed = filter_->error() != nullptr;
    return out;
  }

  std::unique_ptr<RateFilter> filter_;
  std::size_t frame_size_;
  std::size_t out_frame_size_;
  int channels_;
  std::vector<std::uint8_t> out_;
};

// Frames of samples of kBytes bytes rearranged: output channel k of each
// frame is the sample at byte offset at[k] of its input frame of in_frame
// bytes, or silence where at[k] is negative. kIn and kOut are the input's and
// the output's channels when known at compile time (the common mono and
// stereo cases), or 0. The offsets are a local array, not the caller's
// vector, so that the compiler need not reload them after every byte stored.
template <std::size_t kBytes, std::size_t kIn, std::size_t kOut>
void MapFramesWith(const std::uint8_t* src, std::size_t frames, std::size_t in_frame, const std::ptrdiff_t* at,
                   std::size_t out, std::uint8_t* dst) {
  static constexpr std::uint8_t kZero[8] = {};
  const std::size_t n = kOut != 0 ? kOut : out;
  const std::size_t stride = kIn != 0 ? kIn * kBytes : in_frame;
  for (std::size_t f = 0; f < frames; ++f, src += stride) {
    for (std::size_t k = 0; k < n; ++k) {
      std::memcpy(dst, at[k] < 0 ? kZero : src + at[k], kBytes);
      dst += kBytes;
    }
  }
}

// The most output channels whose offsets MapFrames keeps on the stack; more
// take the plain loop.
constexpr std::size_t kMappedOnStack = 64;

// Output channel k of each frame takes channel map[k] of its input frame of
// in_channels samples, or is silence where map[k] is -1.
template <std::size_t kBytes>
void MapFrames(const std::uint8_t* src, std::size_t frames, std::size_t in_channels, const std::vector<int>& map,
               std::uint8_t* dst) {
  static constexpr std::uint8_t kZero[8] = {};
  const std::size_t in_frame = in_channels * kBytes;
  const std::size_t out = map.size();
  if constexpr (kBytes == 4) {
    // The vector steps first, where they apply; the loops below do the rest.
    const std::size_t done = ShuffleWords(src, frames, in_channels, map.data(), out, dst);
    src += done * in_frame;
    dst += done * out * kBytes;
    frames -= done;
  }
  if (out <= kMappedOnStack) {
    std::ptrdiff_t at[kMappedOnStack];
    for (std::size_t k = 0; k < out; ++k) at[k] = map[k] < 0 ? -1 : static_cast<std::ptrdiff_t>(map[k] * kBytes);
    if (in_channels == 2 && out == 2) return MapFramesWith<kBytes, 2, 2>(src, frames, in_frame, at, out, dst);
    if (in_channels == 1 && out == 2) return MapFramesWith<kBytes, 1, 2>(src, frames, in_frame, at, out, dst);
    if (in_channels == 2 && out == 1) return MapFramesWith<kBytes, 2, 1>(src, frames, in_frame, at, out, dst);
    return MapFramesWith<kBytes, 0, 0>(src, frames, in_frame, at, out, dst);
  }
  for (std::size_t f = 0; f < frames; ++f, src += in_frame) {
    for (const int m : map) {
      std::memcpy(dst, m < 0 ? kZero : src + static_cast<std::size_t>(m) * kBytes, kBytes);
      dst += kBytes;
    }
  }
}

void MapFrames(int sample_bytes, const std::uint8_t* src, std::size_t frames, std::size_t in_channels,
               const std::vector<int>& map, std::uint8_t* dst) {
  switch (sample_bytes) {
    case 2:
      MapFrames<2>(src, frames, in_channels, map, dst);
      break;
    case 3:
      MapFrames<3>(src, frames, in_channels, map, dst);
      break;
    case 1:
      MapFrames<1>(src, frames, in_channels, map, dst);
      break;
    case 8:
      MapFrames<8>(src, frames, in_channels, map, dst);
      break;
    default:
      MapFrames<4>(src, frames, in_channels, map, dst);
      break;
  }
}

// A mode's transform between two channel maps: the input channels it needs
// taken out first (so that a channel dropped costs nothing further), and the
// output channels made from its output after (so that a copied or silent
// channel is not filtered).
class ShapedBlocks final : public BlockTransform {
 public:
  ShapedBlocks(std::unique_ptr<BlockTransform> core, const Plan& plan)
      : core_(std::move(core)),
        select_(plan.select),
        spread_(plan.spread),
        in_channels_(static_cast<std::size_t>(plan.in_channels)),
        core_channels_(select_.empty() ? in_channels_ : select_.size()),
        in_bytes_(plan.sample_bytes),
        out_bytes_(plan.out_sample_bytes) {
    if (!select_.empty()) stage_.resize(static_cast<std::size_t>(kBufferSize));
  }
  BlockOut Apply(std::uint8_t* buf, std::size_t len) override {
    if (select_.empty()) return Spread(core_->Apply(buf, len));
    const std::size_t frames = len / (in_channels_ * static_cast<std::size_t>(in_bytes_));
    MapFrames(in_bytes_, buf, frames, in_channels_, select_, stage_.data());
    return Spread(core_->Apply(stage_.data(), frames * core_channels_ * static_cast<std::size_t>(in_bytes_)));
  }
  BlockOut Finish(std::uint8_t* buf) override { return Spread(core_->Finish(buf)); }
  std::int64_t clipped() const override { return core_->clipped(); }
  std::int64_t clipped_before_filter() const override { return core_->clipped_before_filter(); }

 private:
  BlockOut Spread(const BlockOut& in) {
    if (spread_.empty() || in.failed) return in;
    const std::size_t frames = in.bytes / (core_channels_ * static_cast<std::size_t>(out_bytes_));
    const std::size_t bytes = frames * spread_.size() * static_cast<std::size_t>(out_bytes_);
    if (out_.size() < bytes) out_.resize(bytes);
    MapFrames(out_bytes_, in.data, frames, core_channels_, spread_, out_.data());
    return {out_.data(), bytes, static_cast<std::int64_t>(frames * spread_.size())};
  }

  std::unique_ptr<BlockTransform> core_;
  std::vector<int> select_;
  std::vector<int> spread_;
  std::size_t in_channels_;
  std::size_t core_channels_;
  int in_bytes_;
  int out_bytes_;
  std::vector<std::uint8_t> stage_;  // the selected channels of a block, and room for the core's work in place
  std::vector<std::uint8_t> out_;
};

// Whether map is 0, 1, ..., n - 1.
bool IsIdentity(const std::vector<int>& map, std::size_t n) {
  if (map.size() != n) return false;
  for (std::size_t k = 0; k < n; ++k) {
    if (map[k] != static_cast<int>(k)) return false;
  }
  return true;
}

// Works the shape into a plan made for the mode alone.
void Shape(Plan& p, const wav::WaveState& input, const OutputShape& shape) {
  const int in_channels = input.Channel;
  if (p.sample_bytes == 0 || in_channels < 1) return;
  // The rate of a mode that keeps it may change; a mode that divides it
  // gives the rate it gives.
  const bool widens = RowOf(p.mode).rate_divisor == 1;
  if (widens && shape.rate != 0 && shape.rate != p.format.nSamplesPerSec) {
    p.resample = true;
    p.in_rate = static_cast<std::uint32_t>(input.Freq);
    p.out_rate = shape.rate;
  }
  std::size_t out_channels = static_cast<std::size_t>(in_channels);
  if (!shape.map.empty()) {
    out_channels = shape.map.size();
    if (widens && !p.resample) {
      // Widening every channel in place costs less than taking some out
      // first: the vector steps widen, and the map then moves whole 4-byte
      // words, once.
      std::vector<int> spread;
      for (const int m : shape.map) spread.push_back(m - 1);
      if (!IsIdentity(spread, static_cast<std::size_t>(in_channels))) p.spread = spread;
    } else {
      std::vector<int> used;
      for (const int m : shape.map) {
        if (m > 0 && std::find(used.begin(), used.end(), m - 1) == used.end()) used.push_back(m - 1);
      }
      // Silence alone still needs a channel to count frames and time by.
      if (used.empty()) used.push_back(0);
      std::vector<int> spread;
      for (const int m : shape.map) {
        spread.push_back(m > 0 ? static_cast<int>(std::find(used.begin(), used.end(), m - 1) - used.begin()) : -1);
      }
      if (!IsIdentity(used, static_cast<std::size_t>(in_channels))) p.select = used;
      if (!IsIdentity(spread, used.size())) p.spread = spread;
    }
  }
  if (p.select.empty() && p.spread.empty() && !p.resample) return;

  const std::uint32_t rate = p.resample ? p.out_rate : p.format.nSamplesPerSec;
  const auto block = static_cast<std::uint32_t>(out_channels * static_cast<std::size_t>(p.out_sample_bytes));
  p.format.nChannels = static_cast<std::uint16_t>(out_channels);
  p.format.nSamplesPerSec = rate;
  p.format.nAvgBytesPerSec = rate * block;
  p.format.nBlockAlign = static_cast<std::uint16_t>(block);

  // Whole frames whose input, whose selected channels at the wider of the two
  // widths (converted in place), and whose output fit the buffer; at least
  // one frame, the output then taking what room it needs.
  const std::size_t core_channels = p.select.empty() ? static_cast<std::size_t>(in_channels) : p.select.size();
  const std::size_t in_frame = static_cast<std::size_t>(in_channels) * static_cast<std::size_t>(p.sample_bytes);
  const std::size_t core_frame = core_channels * static_cast<std::size_t>(std::max(p.sample_bytes, p.out_sample_bytes));
  const std::size_t growth = p.resample ? (p.out_rate + p.in_rate - 1) / std::max<std::uint32_t>(p.in_rate, 1) : 1;
  const std::size_t out_frame = std::size_t{block} * std::max<std::size_t>(growth, 1);
  const std::size_t frames =
      std::max<std::size_t>(1, static_cast<std::size_t>(kBufferSize) / std::max({in_frame, core_frame, out_frame}));
  p.read_size0 = static_cast<std::int32_t>(frames * in_frame);
}

// The modes' own transforms, over the channels the plan takes.

// Widened in place, or widened by libsoxr as it changes the rate.
std::unique_ptr<BlockTransform> MakeWiden(const Plan& p, int channels, unsigned threads, std::string* why) {
  const int out_bits = RowOf(p.mode).out_bits;
  // 8-bit, 32-bit and float samples are made into words of their own kind
  // (convert/decode.h); into libsoxr they go as S32_LE words.
  const bool decoded = IsDecoded(p.input);
  if (!p.resample && decoded) return MakeDecodeBlocks(p.input, out_bits == 32);
  if (!p.resample) return std::make_unique<WidenBlocks>(MapFor(out_bits, p.input), p.sample_bytes);
  if (p.in_rate == 0) return nullptr;
  std::string error;
  auto filter = RateFilter::Create(channels, decoded ? 4 : p.sample_bytes, p.in_rate, p.out_rate,
                                   out_bits == 32 ? FilterWord::S32_LE : FilterWord::S24_LE, &error, threads);
  if (!filter) {
    if (why != nullptr) *why = error;
    return nullptr;
  }
  auto resample = std::make_unique<ResampleBlocks>(std::move(filter), channels);
  if (!decoded) return resample;
  return Then(MakeDecodeBlocks(p.input, true), std::move(resample));
}

std::unique_ptr<BlockTransform> MakeDrop(const Plan& p, int channels, unsigned /*threads*/, std::string* /*why*/) {
  return std::make_unique<DropBlocks>(static_cast<std::size_t>(channels) * p.sample_bytes, channels);
}

std::unique_ptr<BlockTransform> MakeHalfFilter(const Plan& p, int channels, unsigned threads, std::string* why) {
  std::string error;
  auto filter = HalfRateFilter::Create(channels, p.sample_bytes, &error, threads);
  if (!filter) {
    if (why != nullptr) *why = error;
    return nullptr;
  }
  return std::make_unique<FilterBlocks>(std::move(filter), channels);
}

// One row a mode, in the order of the enumeration.
constexpr ModeRow kModes[] = {
    {.mode = Mode::S24LE,
     .name = "S24LE",
     .option = "",
     .output_format = "S24_LE",
     .name_suffix = "_LE.wav",
     .out_bytes = 4,
     .out_bits = 24,
     .rate_divisor = 1,
     .checks_before_walk = false,
     .start_line = {},
     .new_samples = false,
     .transform = MakeWiden},
    {.mode = Mode::S32LE,
     .name = "S32LE",
     .option = "--s32",
     .output_format = "S32_LE",
     .name_suffix = "_LE.wav",
     .out_bytes = 4,
     .out_bits = 32,
     .rate_divisor = 1,
     .checks_before_walk = false,
     .start_line = {},
     .new_samples = false,
     .transform = MakeWiden},
    {.mode = Mode::HalfRate,
     .name = "HalfRate",
     .option = "--half=drop",
     .output_format = {},
     .name_suffix = "_HALF.wav",
     .out_bytes = 0,
     .out_bits = 0,
     .rate_divisor = 2,
     .checks_before_walk = true,
     .start_line = kHalfRateStart,
     .new_samples = false,
     .transform = MakeDrop},
    {.mode = Mode::HalfRateFilter,
     .name = "HalfRateFilter",
     .option = "--half=filter",
     .output_format = {},
     .name_suffix = "_HALF.wav",
     .out_bytes = 0,
     .out_bits = 0,
     .rate_divisor = 2,
     .checks_before_walk = true,
     .start_line = kHalfRateFilterStart,
     .new_samples = true,
     .transform = MakeHalfFilter},
};

// RowOf finds a mode's row at its enumerator's place.
constexpr bool InEnumerationOrder() {
  for (std::size_t i = 0; i < std::size(kModes); ++i) {
    if (kModes[i].mode != static_cast<Mode>(i)) return false;
  }
  return true;
}
static_assert(InEnumerationOrder(), "kModes lists the modes in the order of their enumerators");

}  // namespace

std::span<const ModeRow> Modes() { return kModes; }

const ModeRow& RowOf(Mode mode) {
  const auto at = static_cast<std::size_t>(mode);
  return at < std::size(kModes) ? kModes[at] : kModes[0];
}

std::optional<Mode> ModeOfOption(std::string_view option) {
  for (const ModeRow& row : kModes) {
    if (row.option == option) return row.mode;
  }
  return std::nullopt;
}

std::optional<Mode> ModeForPlayer(Mode asked, const std::function<bool(std::string_view format)>& takes) {
  const ModeRow& row = RowOf(asked);
  if (!row.output_format.empty() && takes(row.output_format)) return asked;
  if (asked != kModes[0].mode) return std::nullopt;
  for (const ModeRow& other : kModes) {
    if (!other.output_format.empty() && other.rate_divisor == 1 && takes(other.output_format)) return other.mode;
  }
  return std::nullopt;
}

std::vector<int> ChannelsMap(int n, int input_channels) {
  std::vector<int> map;
  for (int k = 0; k < n; ++k) map.push_back(input_channels == 1 ? 1 : (k < input_channels ? k + 1 : 0));
  return map;
}

bool ChannelMapFits(const std::vector<int>& map, int input_channels) {
  return std::all_of(map.begin(), map.end(), [&](int m) { return m >= 0 && m <= input_channels; });
}

Plan MakePlan(Mode mode, const wav::WaveState& input, const OutputShape* shape) {
  const ModeRow& row = RowOf(mode);
  Plan p;
  p.mode = mode;
  p.checks_before_walk = row.checks_before_walk;
  p.start_line = row.start_line;
  p.input = wav::InputFormat(input, shape != nullptr ? shape->inputs : wav::InputRule::TwoFormats);
  // The filtered half rate writes the input's own words, of 16 or 24 bits.
  if (mode == Mode::HalfRateFilter && wav::SampleBytes(p.input) != 2 && wav::SampleBytes(p.input) != 3) {
    p.input = wav::SampleFormat::Unsupported;
  }
  p.sample_bytes = wav::SampleBytes(p.input);

  // The header's values in 32-bit arithmetic as its fields hold them;
  // unsigned so that an absurd rate wraps instead of overflowing.
  const auto channels = static_cast<std::uint32_t>(static_cast<std::int32_t>(input.Channel));
  const auto rate = static_cast<std::uint32_t>(input.Freq) / row.rate_divisor;
  const auto width = static_cast<std::uint32_t>(row.out_bytes != 0 ? row.out_bytes : p.sample_bytes);
  p.out_sample_bytes = static_cast<int>(width);
  p.format.nChannels = static_cast<std::uint16_t>(input.Channel);
  p.format.nSamplesPerSec = rate;
  p.format.nAvgBytesPerSec = rate * width * channels;
  p.format.nBlockAlign = static_cast<std::uint16_t>(channels * width);
  p.format.wBitsPerSample = static_cast<std::uint16_t>(row.out_bits != 0 ? row.out_bits : width * 8);
  // A mode that writes the input's own samples writes float ones as float.
  if (row.out_bits == 0 && wav::IsFloat(p.input)) p.format.wFormatTag = wav::kTagFloat;

  if (p.sample_bytes != 0) {
    // The largest number of whole frames whose input, and whose output where
    // the mode converts in place, fit the buffer.
    const std::int32_t in_frame = input.Channel * p.sample_bytes;
    const std::int32_t out_frame = input.Channel * p.out_sample_bytes;
    p.read_size0 = kBufferSize / std::max(in_frame, out_frame) * in_frame;
  }
  p.in_channels = input.Channel;
  if (shape != nullptr) Shape(p, input, *shape);
  return p;
}

std::int64_t Plan::OutputBytes(std::int64_t total) const {
  // A rate of 0 gives no ratio of rates (the front ends refuse it).
  if (total <= 0 || sample_bytes == 0 || (resample && in_rate == 0)) return 0;
  const std::int64_t divisor = RowOf(mode).rate_divisor;
  if (!select.empty() || !spread.empty() || resample) {
    std::int64_t frames = total / (std::int64_t{in_channels} * sample_bytes);
    frames = (frames + divisor - 1) / divisor;
    if (resample) {
      const unsigned __int128 num = static_cast<unsigned __int128>(frames) * out_rate * 2 + in_rate;
      frames = static_cast<std::int64_t>(num / (static_cast<unsigned __int128>(in_rate) * 2));
    }
    return frames * format.nBlockAlign;
  }
  // Whole frames only: the samples of a last frame begun are left out; of
  // the frames a divisor takes, the first one of each group is kept.
  const std::int64_t frames = total / (std::int64_t{format.nChannels} * sample_bytes);
  return (frames + divisor - 1) / divisor * format.nChannels * out_sample_bytes;
}

std::unique_ptr<BlockTransform> Plan::MakeTransform(unsigned threads, std::string* why) const {
  if (sample_bytes == 0) return nullptr;
  // The mode's own work runs on the channels taken from the input.
  const int channels = select.empty() ? in_channels : static_cast<int>(select.size());
  std::unique_ptr<BlockTransform> core = RowOf(mode).transform(*this, channels, threads, why);
  if (!core || (select.empty() && spread.empty())) return core;
  return std::make_unique<ShapedBlocks>(std::move(core), *this);
}

}  // namespace convert
