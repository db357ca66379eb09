#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "convert/rounding.h"
#include "wav/wave_state.h"

// The inputs that are not simply widened: 8-bit unsigned, 32-bit signed and
// IEEE float samples, made into the 4-byte words of S24_LE or S32_LE.
//
//   8-bit unsigned  value - 128 moved to the top of the word (S32_LE) or to
//                   bit 16 (S24_LE): exact.
//   32-bit signed   S32_LE as it is; S24_LE rounded to 24 bits with the
//                   filters' TPDF dither.
//   float           S32_LE: x * 2^31 rounded to the nearest integer (halves
//                   away from 0); S24_LE: x * 2^23 rounded with the TPDF
//                   dither. Beyond the word's range a sample is clipped at
//                   full scale (+-inf too); NaN is written as 0. Both count
//                   as clipped. +1.0 itself, the float's own full scale, is
//                   the S32_LE word's largest value and not counted.
namespace convert {

class BlockTransform;

// Whether a format is one of those above.
bool IsDecoded(wav::SampleFormat format);

// Whether DecodeWords moves a format's samples exactly (8-bit ones, and
// 32-bit ones into S32_LE) rather than rounding them.
bool DecodesExactly(wav::SampleFormat from, bool s32);

// Scratch room for DecodeWords, kept between calls.
struct DecodeStage {
  std::vector<double> y;
  std::vector<std::int32_t> q;
  std::vector<std::uint8_t> bytes;
};

// Converts the n samples of `from` at the start of buf to 4-byte words in
// place (buf has room for 4 * n bytes, or 8 * n for F64_LE input): S32_LE
// where s32, otherwise S24_LE. index is the stream place of the first sample,
// which keys its dither; level is the vector instructions the float loops
// and the dither use (any available one gives the same bytes). Returns the
// samples clipped (NaN included).
std::int64_t DecodeWords(wav::SampleFormat from, bool s32, std::uint8_t* buf, std::size_t n, std::uint32_t index,
                         DecodeStage& stage, rounding::Level level = rounding::Widest());

// DecodeWords block by block, the dither's index running on through the
// stream.
std::unique_ptr<BlockTransform> MakeDecodeBlocks(wav::SampleFormat from, bool s32);

// first's output fed to second, block by block; the clipped samples of both
// counted.
std::unique_ptr<BlockTransform> Then(std::unique_ptr<BlockTransform> first, std::unique_ptr<BlockTransform> second);

}  // namespace convert
