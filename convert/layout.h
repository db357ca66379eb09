#pragma once

#include <cstdint>
#include <vector>

namespace convert {

// The channel mask of an output whose channel k takes input channel map[k]
// (counted from 1; 0 a silent channel), for an input of in_channels
// channels whose mask is in_mask: input channel i sits on the i-th lowest
// bit set in its mask. The output keeps a mask only where each of its
// channels sits on a speaker of the input's and those speakers keep the
// mask's order (a channel each, lowest bit first); otherwise (a channel
// reordered, doubled, silent, or past the mask's speakers) it has none: 0.
// An empty map keeps the input's channels, and its mask where that names a
// speaker for each.
std::uint32_t KeptChannelMask(std::uint32_t in_mask, int in_channels, const std::vector<int>& map);

}  // namespace convert
