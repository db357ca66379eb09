#pragma once

// A mutator that knows RIFF/WAVE's layout: it takes a file apart into its
// chunks and changes the layout (inserts, removes, copies, moves and
// resizes chunks, writes a fresh "fmt " record, drops or adds pad bytes)
// before putting it together again, and only sometimes hands a chunk's body,
// or the whole file, to libFuzzer's own byte mutations. Random bytes seldom
// spell a chunk id or a size that leads to the next chunk; this way most
// inputs are files whose chunks the walk can follow, in layouts that writers
// make or nearly make.

#include <cstddef>
#include <cstdint>

namespace chunk_mutator {

// libFuzzer's byte-level mutation (LLVMFuzzerMutate), or a stand-in.
using ByteMutate = std::size_t (*)(std::uint8_t* data, std::size_t size, std::size_t max_size);

// Mutates the size bytes at data in place, into at most max_size bytes; the
// new size.
std::size_t Mutate(std::uint8_t* data, std::size_t size, std::size_t max_size, unsigned seed, ByteMutate bytes);

}  // namespace chunk_mutator
