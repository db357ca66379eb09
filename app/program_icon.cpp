#include "app/program_icon.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace {

constexpr int kSize = 32;
constexpr int kGlyphWidth = 3;
constexpr int kGlyphHeight = 5;
constexpr std::uint32_t kBlue = 0xFF0000FF;
constexpr std::uint32_t kWhite = 0xFFFFFFFF;

// Paints the rectangle at left, top of width by height pixels white.
void FillWhite(TIcon& icon, int left, int top, int width, int height) {
  for (int y = top; y < top + height; ++y) {
    for (int x = left; x < left + width; ++x) {
      icon.Pixels[static_cast<std::size_t>(y * icon.Width + x)] = kWhite;
    }
  }
}

// Each glyph is five rows of three pixels, '#' lit.
struct Glyph {
  char c;
  const char* rows[kGlyphHeight];
};

constexpr Glyph kGlyphs[] = {
    {'S', {".##", "#..", ".#.", "..#", "##."}}, {'2', {"##.", "..#", ".#.", "#..", "###"}},
    {'4', {"#.#", "#.#", "###", "..#", "..#"}}, {'_', {"...", "...", "...", "...", "###"}},
    {'3', {"##.", "..#", ".#.", "..#", "##."}}, {'L', {"#..", "#..", "#..", "#..", "###"}},
    {'E', {"###", "#..", "##.", "#..", "###"}},
};

const Glyph* Find(char c) {
  for (const Glyph& g : kGlyphs) {
    if (g.c == c) return &g;
  }
  return nullptr;
}

// Draws text centred on the row that starts at top, one blank column between
// glyphs.
void DrawText(TIcon& icon, std::string_view text, int top) {
  const int width = static_cast<int>(text.size()) * (kGlyphWidth + 1) - 1;
  int left = (kSize - width) / 2;
  for (char c : text) {
    if (const Glyph* g = Find(c)) {
      for (int y = 0; y < kGlyphHeight; ++y) {
        for (int x = 0; x < kGlyphWidth; ++x) {
          if (g->rows[y][x] == '#') FillWhite(icon, left + x, top + y, 1, 1);
        }
      }
    }
    left += kGlyphWidth + 1;
  }
}

}  // namespace

TIcon ProgramIcon() {
  TIcon icon{kSize, kSize, std::vector<std::uint32_t>(kSize * kSize, kBlue)};
  DrawText(icon, "S24_3LE", 2);
  // The arrow: a shaft, then a head narrowing to two pixels.
  FillWhite(icon, 14, 9, 4, 7);
  for (int row = 0; row < 6; ++row) FillWhite(icon, 10 + row, 16 + row, 12 - 2 * row, 1);
  DrawText(icon, "S24_LE", 25);
  return icon;
}
