#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "wav/outcome.h"

namespace cli {

// What --verify found of an output.
enum class Verification {
  NotAsked,
  Differed,       // the output differed, and was not put in place
  HeldToInput,    // its samples read back and held to the input's
  HeldToWritten,  // held to what was written (a stream's input is gone, a filter's samples are its own)
};

// What became of one file, for scripts: --json prints one of these a line.
struct FileRecord {
  std::string input;  // as given (the bytes of its name: JSON gets {"bytes": BASE64} where they are not UTF-8)
  std::string output;
  std::string status;   // see the k* statuses below
  std::string code;     // a stable word for why, for anything not converted
  std::string message;  // the same in English, as stderr says it
  std::string input_format, output_format;
  std::uint32_t input_rate = 0, output_rate = 0;
  unsigned channels = 0;
  std::int64_t frames = 0;
  std::int64_t clipped = 0;
  std::int64_t bytes = 0;  // written to the output, header and all
  bool rf64 = false;       // its header is RF64's (64-bit sizes in a ds64 chunk)
  double seconds = 0;
  Verification verified = Verification::NotAsked;
  std::string md5;  // of the output's samples, when asked
};

inline constexpr std::string_view kConverted = "converted";
inline constexpr std::string_view kPassedOver = "passed over";
inline constexpr std::string_view kRefused = "refused";
inline constexpr std::string_view kFailed = "failed";
inline constexpr std::string_view kStoppedStatus = "stopped";
inline constexpr std::string_view kWouldConvert = "would be converted";
// A stop came before the file was begun: nothing of it was read or written.
inline constexpr std::string_view kNotStarted = "not started";

// The stable word for an outcome ("unsupported-input", "write-failed", ...).
std::string_view OutcomeCode(wav::Outcome outcome);

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates).
bool IsUtf8(std::string_view s);
// The bytes in standard base64 (RFC 4648, with padding).
std::string Base64(std::string_view s);

// The record as one line of JSON, without the newline. A name that is not
// UTF-8 is the object {"bytes": BASE64} instead of a string.
std::string JsonLine(const FileRecord& r);

// The MD5 of bytes fed to it piece by piece, as 32 lowercase hex digits.
class Md5 {
 public:
  Md5();
  ~Md5();
  Md5(const Md5&) = delete;
  Md5& operator=(const Md5&) = delete;
  void Add(const std::uint8_t* data, std::size_t n);
  std::string Hex();

 private:
  static std::string HexOf(const std::uint8_t* digest, std::size_t n);
  struct State;
  State* state_;
};

// A fast 64-bit hash (XXH3) of bytes fed piece by piece: what --verify holds
// an output it cannot compare sample by sample to.
class Hash64 {
 public:
  Hash64();
  ~Hash64();
  Hash64(const Hash64&) = delete;
  Hash64& operator=(const Hash64&) = delete;
  void Add(const std::uint8_t* data, std::size_t n);
  std::uint64_t Value() const;

 private:
  struct State;
  State* state_;
};

}  // namespace cli
