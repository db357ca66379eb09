/*
 * Turns untrusted text into something a terminal can show, and keeps one progress line redrawn in
 * place. Escaping walks the text from the front: EscapeLine judges one UTF-8 sequence at a time,
 * EscapeName one byte. Both progress forms build a whole line starting with a carriage return and
 * hand it to Put, which records its length. That length is what lets a later, shorter line or
 * Clear blank out everything left behind.
 */
#include "cli/terminal.h"

namespace cli {
namespace {

constexpr int kBarWidth = 30;

void AppendHex(std::string& s, unsigned char c) {
  static constexpr char kDigits[] = "0123456789abcdef";
  s += "\\x";
  s += kDigits[c >> 4];
  s += kDigits[c & 15];
}

// Length of the well-formed UTF-8 sequence at the start of s, or 0.
std::size_t Utf8Length(std::string_view s) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  // The bounds check comes first, so a sequence cut off by the end of s counts as malformed and is
  // not read past.
  const auto cont = [&](std::size_t i, unsigned lo = 0x80, unsigned hi = 0xBF) {
    return i < s.size() && b(i) >= lo && b(i) <= hi;
  };
  // s must not be empty; EscapeLine's loop condition sees to that.
  const unsigned c = b(0);
  if (c < 0x80) return 1;
  // 0xC0 and 0xC1 could only begin overlong forms of ASCII, so they fall through to 0.
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    const unsigned lo = c == 0xE0 ? 0xA0 : 0x80;  // no overlong forms
    const unsigned hi = c == 0xED ? 0x9F : 0xBF;  // no surrogates
    return cont(1, lo, hi) && cont(2) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    const unsigned lo = c == 0xF0 ? 0x90 : 0x80;
    // After 0xF4 a second byte above 0x8F would pass U+10FFFF, the last code point.
    const unsigned hi = c == 0xF4 ? 0x8F : 0xBF;
    return cont(1, lo, hi) && cont(2) && cont(3) ? 4 : 0;
  }
  return 0;
}

// "950 B", "12.6 kB", "3.4 MB", "10.7 GB": decimal units, as disks and
// network rates are given.
std::string Amount(double bytes) {
  static constexpr const char* kUnits[] = {"B", "kB", "MB", "GB", "TB"};
  int unit = 0;
  while (bytes >= 1000 && unit < 4) {
    bytes /= 1000;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, kUnits[unit]);
  return text;
}

}  // namespace

std::string EscapeLine(std::string_view line) {
  std::string s;
  s.reserve(line.size());
  while (!line.empty()) {
    const std::size_t n = Utf8Length(line);
    const auto c = static_cast<unsigned char>(line[0]);
    const bool c0 = n == 1 && (c < 0x20 || c == 0x7F);
    // U+0080 to U+009F are encoded as C2 80 to C2 9F; C2 A0, the no-break space, is text and
    // passes.
    const bool c1 = n == 2 && c == 0xC2 && static_cast<unsigned char>(line[1]) < 0xA0;
    if (n == 0 || c0 || c1) {
      // A malformed sequence gives up just its first byte, so a valid character right after it is
      // still recognised.
      const std::size_t bad = n == 0 ? 1 : n;
      for (std::size_t i = 0; i < bad; ++i) AppendHex(s, static_cast<unsigned char>(line[i]));
      line.remove_prefix(bad);
    } else {
      s.append(line.substr(0, n));
      line.remove_prefix(n);
    }
  }
  return s;
}

std::string EscapeName(std::string_view name) {
  std::string s;
  s.reserve(name.size());
  for (const char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) {
      AppendHex(s, c);
    } else {
      s += ch;
    }
  }
  return s;
}

void ProgressBar::Draw(int position) {
  if (position == last_) return;
  last_ = position;
  // Rounds down: 50 gives 15 marks and 99 gives 29, so the bar is full only at 100. Above 100, the
  // unsigned count of dots below could wrap.
  const auto filled = static_cast<std::size_t>(position * kBarWidth / 100);
  // Appended piece by piece: GCC 12 at -O3 takes a chain of + on these
  // strings for an overlapping copy (-Wrestrict) where there is none.
  std::string bar;
  bar.reserve(label_.size() + kBarWidth + 10);
  bar += '\r';
  bar += label_;
  bar += " [";
  bar.append(filled, '#');
  bar.append(static_cast<std::size_t>(kBarWidth) - filled, '.');
  bar += "] ";
  bar += std::to_string(position);
  bar += '%';
  Put(bar);
}

void ProgressBar::DrawBytes(std::int64_t bytes) {
  const auto now = std::chrono::steady_clock::now();
  if (drawn_at_ && now - *drawn_at_ < std::chrono::milliseconds(100)) return;
  drawn_at_ = now;
  std::string line = "\r" + label_ + " " + Amount(static_cast<double>(bytes));
  const double seconds = std::chrono::duration<double>(now - started_).count();
  // Too short a time gives a wild rate, or a division by zero.
  if (seconds >= 0.5) {
    line += ", ";
    line += Amount(static_cast<double>(bytes) / seconds);
    line += "/s";
  }
  // A shorter line than the last one wipes what the last one left over.
  const std::size_t width = line.size() - 1;
  // After 30 characters, a line of 22 gets 8 blanks; drawn_ thus never shrinks between calls to
  // Clear.
  if (width < drawn_) line.append(drawn_ - width, ' ');
  Put(line);
}

void ProgressBar::Put(const std::string& line) {
  drawn_ = line.size() - 1;
  std::fputs(line.c_str(), err_);
  // The line has no newline, so it could otherwise linger in the buffer.
  std::fflush(err_);
}

void EraseLine(std::FILE* err, std::size_t columns) {
  std::string blank(columns + 2, ' ');
  blank.front() = '\r';
  blank.back() = '\r';
  std::fputs(blank.c_str(), err);
  std::fflush(err);
}

void ProgressBar::Clear() {
  // Makes a second Clear, such as the destructor's, write nothing.
  if (drawn_ == 0) return;
  EraseLine(err_, drawn_);
  drawn_ = 0;
}

}  // namespace cli
