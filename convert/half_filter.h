#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

struct soxr;  // libsoxr's resampler (soxr.h)

namespace convert {

// Halves the rate of a stream of interleaved little-endian PCM frames
// (S16_LE or S24_3LE, any number of channels) with a linear-phase low-pass
// first, so that nothing above the new Nyquist frequency folds back into the
// band: libsoxr's very-high-quality recipe, then back to the input's own
// sample width with TPDF dither, clipped at full scale.
//
// Timing: for N input frames in all, fed in blocks of any sizes, the output is
// exactly ceil(N / 2) frames, the count DropFrames keeps, and output frame k
// lies at the time of input frame 2k (no delay, nothing lost or padded at
// either end). The bytes depend on the input alone, not on how it was split
// into blocks nor on the machine: each output sample's dither comes from a
// fixed hash of its place in the stream.
class HalfRateFilter {
 public:
  // A filter for frames of `channels` samples of `sample_bytes` bytes (2 or
  // 3). Returns nullptr and says why in *error when the arguments are out of
  // range or libsoxr cannot be set up.
  static std::unique_ptr<HalfRateFilter> Create(int channels, int sample_bytes, std::string* error);
  ~HalfRateFilter();
  HalfRateFilter(const HalfRateFilter&) = delete;
  HalfRateFilter& operator=(const HalfRateFilter&) = delete;

  // Frames one Process call writes at most: ceil(in_frames / 2), as many as
  // DropFrames keeps of a block. What the filter's length holds back waits
  // inside libsoxr for later calls and Finish.
  static constexpr std::size_t MaxOutputFrames(std::size_t in_frames) { return in_frames / 2 + in_frames % 2; }

  // Takes in_frames whole frames from `in` and writes the output frames that
  // are ready to `out`, which has room for MaxOutputFrames(in_frames). `out`
  // may be `in` itself (the output never overtakes the input still to be
  // read); otherwise the two must not overlap. Returns the frames written,
  // which may be fewer than MaxOutputFrames: the rest comes from later calls
  // and from Finish.
  std::size_t Process(const std::uint8_t* in, std::size_t in_frames, std::uint8_t* out);

  // After the last input: writes up to capacity_frames of the frames still
  // owed to `out` and returns how many. Call it until it returns 0; at most
  // PendingFrames() come in all. No Process call may follow.
  std::size_t Finish(std::uint8_t* out, std::size_t capacity_frames);

  // Output frames still owed: ceil(frames in / 2) less the frames written.
  std::size_t PendingFrames() const { return MaxOutputFrames(in_frames_) - out_frames_; }

  // Output samples (not frames) clipped at full scale so far.
  std::int64_t clipped() const { return clipped_; }

  // libsoxr's reason when it failed in Process or Finish (which then write
  // nothing more), or nullptr.
  const char* error() const { return error_; }

  int frame_size() const { return frame_size_; }

 private:
  HalfRateFilter(int channels, int sample_bytes);
  // Writes `frames` frames of libsoxr's output to `out` as the input's words
  // and counts them as written.
  std::size_t Quantise(const double* y, std::size_t frames, std::uint8_t* out);

  int channels_;
  int sample_bytes_;
  int frame_size_;
  std::size_t chunk_frames_;                  // input frames handed to libsoxr in one call
  std::unique_ptr<std::int32_t[]> in_stage_;  // one chunk widened to 32-bit words
  std::unique_ptr<double[]> out_stage_;       // libsoxr's output for one chunk
  soxr* soxr_ = nullptr;
  std::size_t in_frames_ = 0;   // taken by Process
  std::size_t out_frames_ = 0;  // written by Process and Finish
  std::int64_t clipped_ = 0;
  const char* error_ = nullptr;
};

}  // namespace convert
