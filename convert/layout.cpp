/*
 * Gives each input channel its own speaker bit, then accepts the mapped channels only while their
 * bits rise.
 */
#include "convert/layout.h"

namespace convert {

std::uint32_t KeptChannelMask(std::uint32_t in_mask, int in_channels, const std::vector<int>& map) {
  if (in_mask == 0 || in_channels <= 0) return 0;
  // The speaker bit of each input channel, 0 past the mask's.
  std::vector<std::uint32_t> bit(static_cast<std::size_t>(in_channels), 0);
  std::uint32_t rest = in_mask;
  for (std::uint32_t& b : bit) {
    if (rest == 0) break;
    b = rest & (~rest + 1);  // the lowest bit left
    rest &= rest - 1;
  }
  std::vector<int> taken = map;
  if (taken.empty()) {
    for (int i = 1; i <= in_channels; ++i) taken.push_back(i);
  }
  std::uint32_t out = 0;
  std::uint32_t last = 0;
  for (const int from : taken) {
    if (from < 1 || from > in_channels) return 0;
    const std::uint32_t b = bit[static_cast<std::size_t>(from - 1)];
    // Single bits compare in speaker order, so <= catches doubled and reordered channels alike:
    // mask 0x3 with map {2, 1} stops at 1 <= 2.
    if (b == 0 || b <= last) return 0;
    out |= b;
    last = b;
  }
  return out;
}

}  // namespace convert
