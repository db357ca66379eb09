#pragma once

#include <cstddef>
#include <cstdint>

namespace convert {

// The four ways a packed sample is widened to a 4-byte little-endian word.
enum class WidenMap {
  S24_3LE_to_S24_LE,  // b0 b1 b2        -> b0 b1 b2 sign(b2)
  S16_LE_to_S24_LE,   // b0 b1           -> 00 b0 b1 sign(b1)
  S24_3LE_to_S32_LE,  // b0 b1 b2        -> 00 b0 b1 b2
  S16_LE_to_S32_LE,   // b0 b1           -> 00 00 b0 b1
};

// Bytes of one input sample for a map: 3 or 2.
int InputSampleBytes(WidenMap map);

// Widens the n samples at the start of buf in place. buf holds the n packed
// input samples and must have room for 4 * n bytes, which it holds afterwards.
void Widen(WidenMap map, std::uint8_t* buf, std::size_t n);

// Keeps every second frame of a stream, in place. buf holds `frames` whole
// frames of frame_size bytes each; the kept ones are packed at its start, in
// order. keep_next says whether the block's first frame is kept (true for the
// first block of a stream) and on return says the same of the next block's, so
// the parity runs on across blocks. Returns the number of frames kept.
std::size_t DropFrames(std::uint8_t* buf, std::size_t frames, std::size_t frame_size, bool& keep_next);

// Rearranges frames of 4-byte words with byte shuffles where the machine has
// them (SSSE3) and the frames suit them: output word k of each frame is input
// word map[k] of the same frame, or 0 where map[k] is negative. Takes
// in_channels of 1, 2 or 4 and up to 64 output bytes per 16 input bytes.
// Returns the number of frames done from the start, a multiple of the frames
// a step takes; the caller does the rest (all of them, where it returns 0).
std::size_t ShuffleWords(const std::uint8_t* src, std::size_t frames, std::size_t in_channels, const int* map,
                         std::size_t out_channels, std::uint8_t* dst);

// The plain byte-by-byte forms of the two transforms above: the oracle that the
// fast forms are tested against.
namespace reference {
void Widen(WidenMap map, std::uint8_t* buf, std::size_t n);
std::size_t DropFrames(std::uint8_t* buf, std::size_t frames, std::size_t frame_size, bool& keep_next);
}  // namespace reference

}  // namespace convert
