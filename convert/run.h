#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "wav/report.h"
#include "wav/wave_state.h"

namespace convert {

enum class Mode {
  S24LE,     // every sample widened to 4 bytes at 24-bit scale
  S32LE,     // every sample widened to 4 bytes at 32-bit scale
  HalfRate,  // the input's own format, every second frame dropped
};

// Bytes of the working buffer: one block of input, converted in place.
inline constexpr std::int32_t kBufferSize = 262144;
inline constexpr int kHeaderSize = 46;

// Report lines of a run.
inline constexpr std::string_view kReadSize = "read_size0= ";
inline constexpr std::string_view kFinished = "ファイル書き込み終了";
inline constexpr std::string_view kHalfRateStart = "+simple data skip downsample to 1/2 half rate";
inline constexpr std::string_view kNoMemory = "メモリーの確保に失敗しました。エラー";
inline constexpr std::string_view kOutputOpenFailed = "出力ファイルのオープンに失敗しました。エラー";
inline constexpr std::string_view kUnsupportedInput = "対応していない入力ファイルの形式です。エラー";
inline constexpr std::string_view kOutputIsInput = "出力ファイルが入力ファイルと同じです。エラー";
inline constexpr std::string_view kInputChanged = "入力ファイルの形式が選択した時から変わっています。エラー";
inline constexpr std::string_view kOutputTooLarge = "出力ファイルが4GiBを超えるため変換できません。エラー";
inline constexpr std::string_view kWriteFailed = "出力ファイルの書き込みに失敗しました。エラー";
inline constexpr std::string_view kReadFailed = "入力ファイルの読み込みに失敗しました。エラー";

// The 18-byte format record of the output's "fmt " chunk (format tag 1 and
// cbSize 0 are implied).
struct OutputFormat {
  std::uint16_t nChannels = 0;
  std::uint32_t nSamplesPerSec = 0;
  std::uint32_t nAvgBytesPerSec = 0;
  std::uint16_t nBlockAlign = 0;
  std::uint16_t wBitsPerSample = 0;
};

// The 46-byte output header for a format and a data size.
std::array<std::uint8_t, kHeaderSize> BuildHeader(const OutputFormat& format, std::uint32_t data_size);

struct RunResult {
  bool ok = false;               // the run reached its end line
  OutputFormat format;           // what the output's header declares
  std::int64_t samples = 0;      // samples written, all channels together
  std::int64_t data_bytes = 0;   // the output's data size
  std::string_view failure;      // the error line of a failed run
  int error = 0;                 // errno behind a failed open, read or write
};

// One whole conversion run: reads the header of input_name again (reporting it
// a second time), creates or truncates output_name, writes the 46-byte header
// and converts the samples block by block, rewriting the header's two size
// fields after every block. state holds the format fields of the input as
// they were read when it was chosen, and FileSize.
RunResult Run(Mode mode, const std::string& input_name, const std::string& output_name, wav::WaveState& state,
              wav::Report& report);

// The name proposed for the output: the input name without its last four
// bytes, plus "_HALF.wav" in the half-rate mode or "_LE.wav" otherwise. A
// multi-byte UTF-8 character that the cut would split goes as a whole.
std::string DefaultOutputName(const std::string& input_name, bool half_rate);

}  // namespace convert
