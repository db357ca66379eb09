#pragma once

#include <cstdint>
#include <vector>

// A picture for a window's or the program's icon: Width by Height pixels,
// row by row from the top left, each 0xAARRGGBB.
struct TIcon {
  int Width = 0;
  int Height = 0;
  std::vector<std::uint32_t> Pixels;
};
