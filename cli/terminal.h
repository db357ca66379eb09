#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace cli {

// An engine report line made safe for a terminal: control characters (C0,
// DEL, C1) and bytes that are not UTF-8 become \xNN, so a crafted chunk id
// cannot send escape sequences. Valid UTF-8 text, Japanese included, passes.
std::string EscapeLine(std::string_view line);

// A file name for a message: its bytes as given, whatever the encoding, but
// C0 controls and DEL as \xNN so that one message stays one line.
std::string EscapeName(std::string_view name);

// A progress bar on one terminal line, "label [#####.....] 50%", redrawn in
// place and taken off again before anything else is printed.
class ProgressBar {
 public:
  ProgressBar(std::FILE* err, std::string label) : err_(err), label_(std::move(label)) {}
  ~ProgressBar() { Clear(); }
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  // Draws the bar at position (0 to 100) unless it already shows it.
  void Draw(int position);
  // Takes the bar off the terminal line, so that what follows starts clean.
  void Clear();

 private:
  std::FILE* err_;
  std::string label_;
  int last_ = -1;
  std::size_t drawn_ = 0;
};

}  // namespace cli
