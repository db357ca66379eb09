#pragma once

#include <cstdint>
#include <string>

namespace convert {

// What a run did with the input's metadata chunks (RunControl::keep_metadata):
// one note a chunk kept, or a chunk or group of chunks left out and why. The
// front end words them; the run only says what happened.
struct ChunkNote {
  enum class Kind {
    Kept,              // id, bytes, behind, scaled, scaled_to
    UnreachedBefore,   // count: chunks before the samples whose sizes do not lead to the samples
    PastTheEnd,        // id, bytes: a chunk after the samples that runs past the end of the input
    TooLargeToHold,    // id, bytes, limit_mib: a stream's chunk before the samples too large to hold
    AfterStream,       // count: chunks after a stream's samples, which a stream's reader never gets to
  };
  Kind kind = Kind::Kept;
  std::string id{};            // the chunk's four bytes, where the note is about one chunk
  std::uint64_t bytes = 0;     // the chunk's size
  std::uint64_t count = 0;     // the chunks a note about several counts
  bool behind = false;         // a kept chunk after the samples, not before them
  bool scaled = false;          // a kept chunk's positions were scaled...
  std::uint32_t scaled_to = 0;  // ...to this rate (Hz)
  std::uint32_t limit_mib = 0;  // the most a stream's chunk may hold, in MiB

  bool left_out() const { return kind != Kind::Kept; }
};

}  // namespace convert
