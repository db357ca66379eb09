#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace cli {

// Where a batch of files stands, as its progress line shows it.
struct BatchStanding {
  std::size_t files_done = 0;
  std::size_t files = 0;
  std::int64_t bytes_done = 0;  // input bytes read
  std::int64_t bytes = 0;
  double seconds = 0;  // since the batch started
};

// "12/200 files, 480/2000 MB, 96 MB/s, 0:16 left": the rate and the time left
// once there is a rate to tell.
std::string BatchProgressText(const BatchStanding& s);

// One progress line for a whole batch on a terminal, redrawn in place and
// taken off again before anything else is printed.
class BatchProgressLine {
 public:
  explicit BatchProgressLine(std::FILE* err) : err_(err) {}
  ~BatchProgressLine() { Clear(); }
  BatchProgressLine(const BatchProgressLine&) = delete;
  BatchProgressLine& operator=(const BatchProgressLine&) = delete;

  void Draw(const BatchStanding& s);
  void Clear();

 private:
  std::FILE* err_;
  std::string last_;
};

}  // namespace cli
