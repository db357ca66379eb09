#pragma once

#include <cstddef>
#include <cstdint>

// The filters' dithered rounding of full-scale doubles to integer samples,
// with a path for each level of x86 vector instructions. Every path gives
// the same values: the same IEEE operations, in the same order, on each
// sample; only how many samples a step takes differs.
namespace convert::rounding {

enum class Level {
  kBase,    // what the compiler makes of the loop for any processor (SSE2 on x86-64)
  kAvx2,    // 4 doubles a vector
  kAvx512,  // 8 doubles a vector
};

// Whether this processor, and this build, has the level's path.
bool Available(Level level);

// The widest level available.
Level Widest();

// n samples of full scale +-1, to the integers of a `bytes`-byte word (2 or
// 3) in q, with TPDF dither of +-1 step keyed by each sample's place in the
// stream (`index` is the first's), clipped at the word's range. Returns the
// number clipped. `level` must be available.
std::int64_t Dithered(Level level, int bytes, const double* y, std::size_t n, std::int32_t* q, std::uint32_t index);

}  // namespace convert::rounding
