#include "app/icon.h"

#include <QColor>
#include <QPainter>
#include <string_view>

namespace {

constexpr int kSize = 32;
constexpr int kGlyphWidth = 3;
constexpr int kGlyphHeight = 5;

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
void DrawText(QPainter& painter, std::string_view text, int top) {
  const int width = static_cast<int>(text.size()) * (kGlyphWidth + 1) - 1;
  int left = (kSize - width) / 2;
  for (char c : text) {
    if (const Glyph* g = Find(c)) {
      for (int y = 0; y < kGlyphHeight; ++y) {
        for (int x = 0; x < kGlyphWidth; ++x) {
          if (g->rows[y][x] == '#') painter.fillRect(left + x, top + y, 1, 1, Qt::white);
        }
      }
    }
    left += kGlyphWidth + 1;
  }
}

}  // namespace

QImage DrawProgramIcon() {
  QImage image(kSize, kSize, QImage::Format_ARGB32);
  image.fill(QColor(0, 0, 255));
  QPainter painter(&image);
  DrawText(painter, "S24_3LE", 2);
  // The arrow: a shaft, then a head narrowing to two pixels.
  painter.fillRect(14, 9, 4, 7, Qt::white);
  for (int row = 0; row < 6; ++row) painter.fillRect(10 + row, 16 + row, 12 - 2 * row, 1, Qt::white);
  DrawText(painter, "S24_LE", 25);
  painter.end();
  return image;
}
