#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

struct soxr;  // libsoxr's resampler (soxr.h)

namespace convert {

// The words a RateFilter writes.
enum class FilterWord {
  S16_LE,   // 2 bytes, TPDF-dithered at 16 bits
  S24_3LE,  // 3 bytes, TPDF-dithered at 24 bits
  S24_LE,   // 4 bytes, the 24-bit value (dithered as S24_3LE) with its sign repeated in the top byte
  S32_LE,   // 4 bytes, rounded at 32 bits: far below any input's own noise, so not dithered
};

// Changes the rate of a stream of interleaved little-endian PCM frames
// (S16_LE or S24_3LE, any number of channels) by any ratio of two rates:
// libsoxr's very-high-quality recipe with a linear-phase low-pass, so that
// nothing above the lower of the two Nyquist frequencies comes through, then
// rounded to the output's word, clipped at full scale.
//
// Timing: for N input frames in all, fed in blocks of any sizes, the output is
// exactly round(N * out_rate / in_rate) frames (halves rounded up), and output
// frame k lies at the time k * in_rate / out_rate of the input (no delay,
// nothing lost or padded at either end). The bytes depend on the input alone,
// not on how it was split into blocks nor on the machine: each output
// sample's dither comes from a fixed hash of its place in the stream.
class RateFilter {
 public:
  // A filter for frames of `channels` samples of `sample_bytes` bytes (2 or
  // 3, or 4 for S32_LE words), from in_rate to out_rate (both above 0). Returns nullptr and says why
  // in *error when the arguments are out of range or libsoxr cannot be set up.
  // threads: how many threads libsoxr may share the channels out to (1: the
  // calling thread alone); the bytes are the same for any number.
  static std::unique_ptr<RateFilter> Create(int channels, int sample_bytes, std::uint32_t in_rate,
                                            std::uint32_t out_rate, FilterWord word, std::string* error,
                                            unsigned threads = 1);
  virtual ~RateFilter();
  RateFilter(const RateFilter&) = delete;
  RateFilter& operator=(const RateFilter&) = delete;

  // Frames one Process call of in_frames frames writes at most.
  std::size_t MaxFramesOut(std::size_t in_frames) const;

  // Takes in_frames whole frames from `in` and writes the output frames that
  // are ready to `out`, which has room for MaxFramesOut(in_frames); the two
  // must not overlap (but see HalfRateFilter). Returns the frames written:
  // what the filter's length holds back comes from later calls and from
  // Finish.
  std::size_t Process(const std::uint8_t* in, std::size_t in_frames, std::uint8_t* out);

  // After the last input: writes up to capacity_frames of the frames still
  // owed to `out` and returns how many. Call it until it returns 0; at most
  // PendingFrames() come in all. No Process call may follow.
  std::size_t Finish(std::uint8_t* out, std::size_t capacity_frames);

  // Output frames still owed: round(frames in * out_rate / in_rate) less the
  // frames written.
  std::size_t PendingFrames() const { return Owed(in_frames_) - out_frames_; }

  // Output samples (not frames) clipped at full scale so far.
  std::int64_t clipped() const { return clipped_; }

  // libsoxr's reason when it failed in Process or Finish (which then write
  // nothing more), or nullptr.
  const char* error() const { return error_; }

  // Bytes of an input frame and of an output frame.
  int frame_size() const { return frame_size_; }
  int out_frame_size() const { return out_frame_size_; }

 protected:
  RateFilter(int channels, int sample_bytes, std::uint32_t in_rate, std::uint32_t out_rate, FilterWord word);
  // Allocates the stages and sets libsoxr up; false with *error set when
  // either fails.
  bool SetUp(std::string* error, unsigned threads);

 private:
  // Output frames for n input frames: n * out / in, rounded half up.
  std::size_t Owed(std::size_t n) const;
  // Writes `frames` frames of libsoxr's output to `out` as the output's words
  // and counts them as written.
  std::size_t Quantise(const double* y, std::size_t frames, std::uint8_t* out);
  // The same for frames that begin at output frame first_frame, rounded in
  // q (room for stage_frames_ frames), counting nothing: returns the samples
  // clipped. Several threads may round their shares at once.
  std::int64_t Round(const double* y, std::size_t frames, std::size_t first_frame, std::int32_t* q,
                     std::uint8_t* out) const;

  // The channels shared out to several threads, each group of them with a
  // libsoxr of its own, on the threads of a ThreadTeam (rate_filter.cpp);
  // null where one libsoxr takes all.
  struct Split;
  bool SetUpSplit(unsigned threads, const void* io, const void* quality, std::string* error);
  std::size_t ProcessSplit(const std::uint8_t* in, std::size_t in_frames, std::uint8_t* out);
  std::size_t FinishSplit(std::uint8_t* out, std::size_t capacity_frames);
  std::unique_ptr<Split> split_;

  int channels_;
  int sample_bytes_;
  int frame_size_;
  int out_frame_size_;
  std::uint32_t in_rate_;
  std::uint32_t out_rate_;
  FilterWord word_;
  std::size_t chunk_frames_;                  // input frames handed to libsoxr in one call
  std::size_t stage_frames_;                  // output frames libsoxr may give in one call
  std::unique_ptr<std::int32_t[]> in_stage_;  // one chunk widened to 32-bit words
  std::unique_ptr<double[]> out_stage_;       // libsoxr's output for one chunk
  std::unique_ptr<std::int32_t[]> q_stage_;   // that output rounded
  soxr* soxr_ = nullptr;
  std::size_t in_frames_ = 0;   // taken by Process
  std::size_t out_frames_ = 0;  // written by Process and Finish
  std::int64_t clipped_ = 0;
  const char* error_ = nullptr;
};

// Halves the rate of a stream of S16_LE or S24_3LE frames and writes the
// input's own words: a RateFilter from 2 to 1, TPDF-dithered back to the
// input's width. For N input frames the output is ceil(N / 2) frames, the
// count DropFrames keeps, and output frame k lies at the time of input frame
// 2k.
class HalfRateFilter final : public RateFilter {
 public:
  // A filter for frames of `channels` samples of `sample_bytes` bytes (2 or 3).
  static std::unique_ptr<HalfRateFilter> Create(int channels, int sample_bytes, std::string* error,
                                                unsigned threads = 1);

  // Frames one Process call writes at most: ceil(in_frames / 2), as many as
  // DropFrames keeps of a block. Process's `out` may be its `in` here: the
  // output never overtakes the input still to be read.
  static constexpr std::size_t MaxOutputFrames(std::size_t in_frames) { return in_frames / 2 + in_frames % 2; }

 private:
  HalfRateFilter(int channels, int sample_bytes);
};

}  // namespace convert
