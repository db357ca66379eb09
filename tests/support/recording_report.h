#pragma once

// A report that records every line and progress position the engine hands
// out; a test can look at the files between blocks through on_progress.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "wav/report.h"

namespace testing_support {

class RecordingReport : public wav::Report {
 public:
  void AddLine(std::string_view line) override { lines.emplace_back(line); }
  void SetProgress(int position) override {
    progress.push_back(position);
    if (on_progress) on_progress(position);
  }
  void SetProgressBytes(std::int64_t bytes) override { progress_bytes.push_back(bytes); }
  std::vector<std::string> lines;
  std::vector<int> progress;
  std::vector<std::int64_t> progress_bytes;
  std::function<void(int)> on_progress;
};

}  // namespace testing_support
