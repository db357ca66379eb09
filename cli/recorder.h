#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/terminal.h"
#include "wav/report.h"

namespace cli {

// Records what the engine says and how far the run is, and draws the
// progress bar of a batch of one file.
class Recorder : public wav::Report {
 public:
  Recorder() = default;
  Recorder(std::atomic<int>* position, std::FILE* bar, std::string label) : position_(position) {
    if (bar != nullptr) bar_.emplace(bar, std::move(label));
  }

  void AddLine(std::string_view line) override { lines_.emplace_back(line); }
  void SetProgress(int position) override {
    if (position_ != nullptr) position_->store(position, std::memory_order_relaxed);
    if (bar_) bar_->Draw(position);
  }
  // A stream of unknown length: bytes and rate on the bar, no position.
  void SetProgressBytes(std::int64_t bytes) override {
    if (bar_) bar_->DrawBytes(bytes);
  }
  void ClearBar() {
    if (bar_) bar_->Clear();
  }

  const std::vector<std::string>& lines() const { return lines_; }

 private:
  std::atomic<int>* position_ = nullptr;
  std::optional<ProgressBar> bar_;
  std::vector<std::string> lines_;
};

}  // namespace cli
