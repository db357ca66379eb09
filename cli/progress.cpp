#include "cli/progress.h"

#include <cmath>

#include "cli/language.h"
#include "cli/terminal.h"

namespace cli {
namespace {

std::string Megabytes(std::int64_t bytes, bool tenths) {
  const double mb = static_cast<double>(bytes) / 1e6;
  char text[32];
  std::snprintf(text, sizeof text, tenths ? "%.1f" : "%.0f", mb);
  return text;
}

std::string Clock(double seconds) {
  const auto s = static_cast<long long>(std::ceil(seconds));
  char text[32];
  if (s >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
  }
  return text;
}

}  // namespace

std::string BatchProgressText(const BatchStanding& s) {
  // Tenths of a MB for a small batch, where whole ones would hardly move.
  const bool tenths = s.bytes < 100'000'000;
  std::string text = Format(P_("%zu/%zu file, %s/%s MB", "%zu/%zu files, %s/%s MB", s.files), s.files_done, s.files,
                            Megabytes(s.bytes_done, tenths).c_str(), Megabytes(s.bytes, tenths).c_str());
  // The first half second says too little about the rate.
  if (s.seconds >= 0.5 && s.bytes_done > 0) {
    const double rate = static_cast<double>(s.bytes_done) / s.seconds;
    text += Format(_(", %s MB/s"), Megabytes(static_cast<std::int64_t>(rate), false).c_str());
    const std::int64_t left = s.bytes > s.bytes_done ? s.bytes - s.bytes_done : 0;
    text += Format(_(", %s left"), Clock(static_cast<double>(left) / rate).c_str());
  }
  return text;
}

void BatchProgressLine::Draw(const BatchStanding& s) {
  const std::string text = BatchProgressText(s);
  if (text == last_) return;
  // Padded over what the last line had beyond this one.
  std::string line = "\r" + text;
  if (last_.size() > text.size()) line.append(last_.size() - text.size(), ' ');
  last_ = text;
  std::fputs(line.c_str(), err_);
  std::fflush(err_);
}

void BatchProgressLine::Clear() {
  if (last_.empty()) return;
  EraseLine(err_, last_.size());
  last_.clear();
}

}  // namespace cli
