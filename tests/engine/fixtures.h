#pragma once

// Small tools the engine tests share: WAV files built byte by byte, a scratch
// folder, and a report that records what the engine says.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "wav/report.h"

namespace testing_support {

using Bytes = std::vector<std::uint8_t>;

// Appends little-endian fields and tags, so a test reads as the file's layout.
class ByteWriter {
 public:
  ByteWriter& Tag(std::string_view four) {
    bytes_.insert(bytes_.end(), four.begin(), four.end());
    return *this;
  }
  ByteWriter& U16(std::uint16_t v) {
    bytes_.push_back(static_cast<std::uint8_t>(v));
    bytes_.push_back(static_cast<std::uint8_t>(v >> 8));
    return *this;
  }
  ByteWriter& U32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
  ByteWriter& Raw(const Bytes& b) {
    bytes_.insert(bytes_.end(), b.begin(), b.end());
    return *this;
  }
  ByteWriter& Fill(std::size_t n, std::uint8_t value = 0) {
    bytes_.insert(bytes_.end(), n, value);
    return *this;
  }
  // The 16 bytes every "fmt " body starts with.
  ByteWriter& FormatRecord(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t block,
                           std::uint16_t bits) {
    return U16(tag).U16(channels).U32(rate).U32(rate * block).U16(block).U16(bits);
  }
  const Bytes& bytes() const { return bytes_; }
  std::size_t size() const { return bytes_.size(); }

 private:
  Bytes bytes_;
};

// A canonical PCM file: 16-byte "fmt ", then "data" with the given samples.
inline Bytes CanonicalWav(std::uint16_t channels, std::uint32_t rate, std::uint16_t bits, const Bytes& samples,
                          std::uint16_t block = 0) {
  if (block == 0) block = static_cast<std::uint16_t>(channels * (bits / 8));
  ByteWriter w;
  w.Tag("RIFF").U32(static_cast<std::uint32_t>(36 + samples.size())).Tag("WAVE");
  w.Tag("fmt ").U32(16).FormatRecord(1, channels, rate, block, bits);
  w.Tag("data").U32(static_cast<std::uint32_t>(samples.size())).Raw(samples);
  return w.bytes();
}

// Deterministic pseudo-random bytes.
inline Bytes Noise(std::size_t n, std::uint32_t seed) {
  Bytes b(n);
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& v : b) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    v = static_cast<std::uint8_t>(x >> 7);
  }
  return b;
}

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "wavwiden-test-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string File(std::string_view name) const { return (path_ / name).string(); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline void WriteFile(const std::string& name, const Bytes& bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline Bytes ReadFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool Exists(const std::string& name) {
  struct stat st {};
  return ::lstat(name.c_str(), &st) == 0;
}

inline std::uint32_t Le32At(const Bytes& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

inline std::uint16_t Le16At(const Bytes& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

// Records every line and progress position; a test can look at the files
// between blocks through on_progress.
class RecordingReport : public wav::Report {
 public:
  void AddLine(std::string_view line) override { lines.emplace_back(line); }
  void SetProgress(int position) override {
    progress.push_back(position);
    if (on_progress) on_progress(position);
  }
  std::vector<std::string> lines;
  std::vector<int> progress;
  std::function<void(int)> on_progress;
};

// How many descriptors this process holds open: a run must leave none behind.
inline int OpenDescriptors() {
  int n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

}  // namespace testing_support
