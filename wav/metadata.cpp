#include "wav/metadata.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "wav/sys.h"

namespace wav {
namespace {

std::uint32_t Le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

void PutLe32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

bool ReadAllAt(int fd, std::uint8_t* dst, std::size_t n, std::int64_t at) {
  std::size_t done = 0;
  while (done < n) {
    const std::int64_t got = wav::ReadAt(fd, dst + done, n - done, at + static_cast<std::int64_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

bool IsText(const std::uint8_t* id) {
  for (int i = 0; i < 4; ++i) {
    if (id[i] < 0x20 || id[i] > 0x7E) return false;
  }
  return true;
}

// Follows the chunk sizes from `at` while a whole chunk header lies before
// `end`, handing each chunk's id, size and body offset to `take`; stops where
// they lead nowhere, or when `take` says so.
template <typename Take>
void Follow(int fd, std::int64_t at, std::int64_t end, Take take) {
  while (at + 8 <= end) {
    std::uint8_t head[8];
    if (!ReadAllAt(fd, head, 8, at) || !IsText(head)) return;
    const std::uint32_t size = Le32(head + 4);
    if (!take(head, size, at + 8)) return;
    at += 8 + static_cast<std::int64_t>(size) + (size & 1);
  }
}

bool Collect(int fd, const std::uint8_t* head, std::uint32_t size, std::int64_t body_at, std::int64_t file_size,
             std::vector<Chunk>& into) {
  const std::string_view id(reinterpret_cast<const char*>(head), 4);
  if (!IsMetadata(id) || size > kMaxChunk || body_at + size > file_size) return true;
  Chunk c;
  std::memcpy(c.id.data(), head, 4);
  c.body.resize(size);
  return ReadAllAt(fd, c.body.data(), size, body_at) ? (into.push_back(std::move(c)), true) : false;
}

// Rounds a position to the nearest frame at the new rate.
std::uint64_t Scaled(std::uint64_t position, std::uint32_t from_rate, std::uint32_t to_rate) {
  return static_cast<std::uint64_t>(
      std::llround(static_cast<long double>(position) * to_rate / static_cast<long double>(from_rate)));
}

void Scale32(std::uint8_t* p, std::uint32_t from_rate, std::uint32_t to_rate) {
  const std::uint64_t v = Scaled(Le32(p), from_rate, to_rate);
  PutLe32(p, v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(v));
}

}  // namespace

bool IsMetadata(std::string_view id) {
  for (std::string_view own : {"fmt ", "fact", "data", "ds64", "JUNK", "junk", "PAD ", "FLLR"}) {
    if (id == own) return false;
  }
  return true;
}

FileChunks ReadFileChunks(int fd, std::int64_t file_size, std::int64_t data_at, std::uint32_t data_size) {
  FileChunks chunks;
  bool reached = false;
  Follow(fd, 12, data_at, [&](const std::uint8_t* head, std::uint32_t size, std::int64_t body_at) {
    if (body_at == data_at && std::memcmp(head, "data", 4) == 0) {
      reached = true;
      return false;
    }
    return Collect(fd, head, size, body_at, file_size, chunks.before);
  });
  if (!reached) chunks.before.clear();

  const std::int64_t after = data_at + data_size + (data_size & 1);
  if (reached && after < file_size) {
    Follow(fd, after, file_size, [&](const std::uint8_t* head, std::uint32_t size, std::int64_t body_at) {
      return Collect(fd, head, size, body_at, file_size, chunks.after);
    });
  }
  return chunks;
}

bool ScalePositions(Chunk& chunk, std::uint32_t from_rate, std::uint32_t to_rate) {
  if (from_rate == 0 || to_rate == 0) return false;
  std::vector<std::uint8_t>& b = chunk.body;
  const std::string id = chunk.Id();
  if (id == "cue ") {
    // A count, then 24 bytes a point: its name, its position in play order,
    // the chunk it lies in, two offsets that are 0 in PCM data, and its
    // sample offset.
    if (b.size() < 4) return false;
    const std::uint64_t points = std::min<std::uint64_t>(Le32(b.data()), (b.size() - 4) / 24);
    for (std::uint64_t i = 0; i < points; ++i) {
      std::uint8_t* p = b.data() + 4 + 24 * i;
      Scale32(p + 4, from_rate, to_rate);
      Scale32(p + 20, from_rate, to_rate);
    }
    return true;
  }
  if (id == "smpl") {
    // The sample period in nanoseconds at 8, the loop count at 28, then 24
    // bytes a loop with its start and end at 8 and 12.
    if (b.size() < 36) return false;
    PutLe32(b.data() + 8, static_cast<std::uint32_t>(std::llround(1e9 / to_rate)));
    const std::uint64_t loops = std::min<std::uint64_t>(Le32(b.data() + 28), (b.size() - 36) / 24);
    for (std::uint64_t i = 0; i < loops; ++i) {
      std::uint8_t* p = b.data() + 36 + 24 * i;
      Scale32(p + 8, from_rate, to_rate);
      Scale32(p + 12, from_rate, to_rate);
    }
    return true;
  }
  if (id == "LIST" && b.size() >= 4 && std::memcmp(b.data(), "adtl", 4) == 0) {
    // Labels, notes and labelled texts; a text's length in samples is at 4
    // of its body.
    bool scaled = false;
    for (std::size_t at = 4; at + 8 <= b.size();) {
      const std::uint32_t size = Le32(b.data() + at + 4);
      if (std::memcmp(b.data() + at, "ltxt", 4) == 0 && size >= 8 && at + 8 + size <= b.size()) {
        Scale32(b.data() + at + 12, from_rate, to_rate);
        scaled = true;
      }
      at += 8 + static_cast<std::size_t>(size) + (size & 1);
    }
    return scaled;
  }
  if (id == "bext") {
    // Description, originator, its reference, date and time come first;
    // TimeReference, samples since midnight, is a 64-bit count at 338.
    if (b.size() < 346) return false;
    std::uint64_t t =
        static_cast<std::uint64_t>(Le32(b.data() + 338)) | (static_cast<std::uint64_t>(Le32(b.data() + 342)) << 32);
    t = Scaled(t, from_rate, to_rate);
    PutLe32(b.data() + 338, static_cast<std::uint32_t>(t));
    PutLe32(b.data() + 342, static_cast<std::uint32_t>(t >> 32));
    return true;
  }
  return false;
}

std::vector<std::uint8_t> ChunkBytes(const std::vector<Chunk>& chunks) {
  std::vector<std::uint8_t> out;
  for (const Chunk& c : chunks) {
    out.insert(out.end(), c.id.begin(), c.id.end());
    std::uint8_t size[4];
    PutLe32(size, static_cast<std::uint32_t>(c.body.size()));
    out.insert(out.end(), size, size + 4);
    out.insert(out.end(), c.body.begin(), c.body.end());
    if (c.body.size() % 2 != 0) out.push_back(0);
  }
  return out;
}

}  // namespace wav
