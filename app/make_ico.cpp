// Writes the program's icon as a Windows .ico file for the program's
// resources, from the same drawing as the window's icon: built and run on
// the build machine, with no Windows headers.
//
//   make_ico OUT.ico
//
// The 32-pixel drawing, and the same enlarged 2 and 4 times pixel by pixel
// (it is drawn for 32 pixels: a larger view keeps it sharp that way).
#include <cstdint>
#include <cstdio>
#include <vector>

#include "app/program_icon.h"

namespace {

void Put16(std::vector<unsigned char>& out, unsigned v) {
  out.push_back(static_cast<unsigned char>(v & 0xFF));
  out.push_back(static_cast<unsigned char>((v >> 8) & 0xFF));
}

void Put32(std::vector<unsigned char>& out, std::uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

// One image of the file: a bitmap header (of twice the height: the colour
// rows, then the mask's), the colour rows bottom up as B, G, R, A, and a
// mask of zeros (the alpha channel decides).
std::vector<unsigned char> Image(const TIcon& icon, int scale) {
  const int size = icon.Width * scale;
  std::vector<unsigned char> out;
  Put32(out, 40);
  Put32(out, static_cast<std::uint32_t>(size));
  Put32(out, static_cast<std::uint32_t>(2 * size));
  Put16(out, 1);
  Put16(out, 32);
  for (int i = 0; i < 6; ++i) Put32(out, 0);
  for (int y = size - 1; y >= 0; --y) {
    for (int x = 0; x < size; ++x) {
      Put32(out, icon.Pixels[static_cast<std::size_t>((y / scale) * icon.Width + x / scale)]);
    }
  }
  const int mask_row = ((size + 31) / 32) * 4;
  out.insert(out.end(), static_cast<std::size_t>(mask_row * size), 0);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_ico OUT.ico\n");
    return 2;
  }
  const TIcon icon = ProgramIcon();
  const int scales[] = {1, 2, 4};
  std::vector<std::vector<unsigned char>> images;
  for (int scale : scales) images.push_back(Image(icon, scale));
  std::vector<unsigned char> file;
  Put16(file, 0);
  Put16(file, 1);  // an icon
  Put16(file, static_cast<unsigned>(images.size()));
  std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(images.size());
  for (std::size_t i = 0; i < images.size(); ++i) {
    const int size = icon.Width * scales[i];
    file.push_back(static_cast<unsigned char>(size >= 256 ? 0 : size));
    file.push_back(static_cast<unsigned char>(size >= 256 ? 0 : size));
    file.push_back(0);  // no palette
    file.push_back(0);
    Put16(file, 1);
    Put16(file, 32);
    Put32(file, static_cast<std::uint32_t>(images[i].size()));
    Put32(file, offset);
    offset += static_cast<std::uint32_t>(images[i].size());
  }
  for (const auto& image : images) file.insert(file.end(), image.begin(), image.end());
  std::FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  const bool written = std::fwrite(file.data(), 1, file.size(), out) == file.size();
  if (std::fclose(out) != 0 || !written) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
