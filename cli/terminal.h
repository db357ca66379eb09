#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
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

// Takes a line of `columns` characters that the cursor stands at the end of
// off the terminal: blanks over it, the cursor back at its start.
void EraseLine(std::FILE* err, std::size_t columns);

// A progress bar on one terminal line, "label [#####.....] 50%", redrawn in
// place and taken off again before anything else is printed. Where the total
// is not known it shows the bytes read and the rate instead,
// "label 12.6 MB, 4.2 MB/s".
class ProgressBar {
 public:
  ProgressBar(std::FILE* err, std::string label)
      : err_(err), label_(std::move(label)), started_(std::chrono::steady_clock::now()) {}
  ~ProgressBar() { Clear(); }
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  // Draws the bar at position (0 to 100) unless it already shows it.
  void Draw(int position);
  // Draws the bytes read so far and the rate since the bar was made; at most
  // ten times a second, as a fast stream brings thousands of blocks a second.
  void DrawBytes(std::int64_t bytes);
  // Takes the bar off the terminal line, so that what follows starts clean.
  void Clear();

 private:
  void Put(const std::string& line);

  std::FILE* err_;
  std::string label_;
  int last_ = -1;
  std::size_t drawn_ = 0;
  std::chrono::steady_clock::time_point started_;
  std::optional<std::chrono::steady_clock::time_point> drawn_at_;
};

}  // namespace cli
