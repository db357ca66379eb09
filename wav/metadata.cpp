#include "wav/metadata.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <optional>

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
    if (got == 0) errno = EIO;  // the file ends before what it declared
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

// A metadata chunk goes into `into`, or into `past_end` where its body runs
// past the end of the file.
void Place(const std::uint8_t* head, std::uint32_t size, std::int64_t body_at, std::int64_t file_size,
           std::vector<ChunkPlace>& into, std::vector<ChunkPlace>* past_end) {
  const std::string_view id(reinterpret_cast<const char*>(head), 4);
  if (!IsMetadata(id)) return;
  ChunkPlace c;
  std::memcpy(c.id.data(), head, 4);
  c.size = size;
  c.at = body_at;
  if (body_at + static_cast<std::int64_t>(size) > file_size) {
    if (past_end != nullptr) past_end->push_back(c);
    return;
  }
  into.push_back(c);
}

// Rounds a position to the nearest frame at the new rate, halves away from
// zero, exactly: p * to / from as (p / from) * to plus the rest, whose
// product stays within 64 bits. 2^64 - 1 where the result would pass it.
std::uint64_t Scaled(std::uint64_t position, std::uint32_t from_rate, std::uint32_t to_rate) {
  const std::uint64_t whole = position / from_rate;
  const std::uint64_t part = position % from_rate * to_rate;  // below 2^64: both factors below 2^32
  std::uint64_t rest = part / from_rate;
  const std::uint64_t left = part % from_rate;
  if (left >= from_rate - left) ++rest;  // twice left at least from_rate: the half rounds up
  constexpr std::uint64_t kMax = ~std::uint64_t{0};
  if (whole > (kMax - rest) / to_rate) return kMax;
  return whole * to_rate + rest;
}

std::uint32_t Saturated32(std::uint64_t v) { return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(v); }

// What a field of a chunk's body holds.
enum class FieldKind {
  Position,  // a frame of the file (a cue point, a loop's start or end): 32 bits
  Length,    // a count of frames (a labelled region's length): 32 bits
  Period,    // nanoseconds a sample (smpl): 32 bits, set from the new rate
  Time,      // samples since midnight (bext's TimeReference): 64 bits
};

struct Field {
  std::uint64_t at = 0;
  FieldKind kind = FieldKind::Position;
  std::uint64_t width() const { return kind == FieldKind::Time ? 8 : 4; }
};

// Reads n bytes of a chunk's body from offset `at` into dst.
using BodyRead = std::function<bool(std::uint64_t at, std::uint8_t* dst, std::size_t n)>;

// The fields of a chunk's body that hold sample positions, in the order in
// which they lie, none overlapping another: a count, then 24 bytes a point
// in "cue " (the name, the position in play order at 4, the chunk it lies
// in, two offsets that are 0 in PCM data, and the sample offset at 20); the
// sample period at 8, the loop count at 28 and 24 bytes a loop from 36 with
// its start and end at 8 and 12 in "smpl"; a labelled text's length at 4 of
// its body in a LIST "adtl"; TimeReference at 338 of "bext", after the
// description, originator, its reference, date and time. Counts that
// promise more than the body holds are held to what it holds.
class Fields {
 public:
  Fields(std::string_view id, std::uint32_t size, BodyRead read) : size_(size), read_(std::move(read)) {
    std::uint8_t b[4];
    if (id == "cue ") {
      if (size < 4) return;
      holds_ = true;
      kind_ = Kind::Cue;
      if (read_(0, b, 4)) count_ = std::min<std::uint64_t>(Le32(b), (size - 4) / 24) * 2;
    } else if (id == "smpl") {
      if (size < 36) return;
      holds_ = true;
      kind_ = Kind::Smpl;
      count_ = 1;
      if (read_(28, b, 4)) count_ += std::min<std::uint64_t>(Le32(b), (size - 36) / 24) * 2;
    } else if (id == "bext") {
      if (size < 346) return;
      holds_ = true;
      kind_ = Kind::Bext;
      count_ = 1;
    } else if (id == "LIST") {
      if (size < 4 || !read_(0, b, 4) || std::memcmp(b, "adtl", 4) != 0) return;
      kind_ = Kind::Adtl;
      cursor_ = 4;
      // Labels and notes hold no positions: a list without a labelled text
      // is not scaled.
      pending_ = NextText();
      holds_ = pending_.has_value();
    }
  }

  // Whether the chunk is one whose positions follow the rate.
  bool holds() const { return holds_; }

  std::optional<Field> Next() {
    if (kind_ == Kind::Adtl) {
      std::optional<Field> f = pending_;
      if (f) pending_ = NextText();
      return f;
    }
    if (done_ >= count_) return std::nullopt;
    const std::uint64_t k = done_++;
    switch (kind_) {
      case Kind::Cue:
        return Field{4 + 24 * (k / 2) + (k % 2 != 0 ? 20 : 4), FieldKind::Position};
      case Kind::Smpl:
        if (k == 0) return Field{8, FieldKind::Period};
        return Field{36 + 24 * ((k - 1) / 2) + ((k - 1) % 2 != 0 ? 12 : 8), FieldKind::Position};
      case Kind::Bext:
        return Field{338, FieldKind::Time};
      default:
        return std::nullopt;
    }
  }

 private:
  enum class Kind { None, Cue, Smpl, Bext, Adtl };

  // The next labelled text ("ltxt") of a LIST adtl whose body is whole.
  std::optional<Field> NextText() {
    while (cursor_ + 8 <= size_) {
      std::uint8_t head[8];
      if (!read_(cursor_, head, 8)) break;
      const std::uint32_t size = Le32(head + 4);
      const std::uint64_t at = cursor_;
      cursor_ += 8 + static_cast<std::uint64_t>(size) + (size & 1);
      if (std::memcmp(head, "ltxt", 4) == 0 && size >= 8 && at + 8 + size <= size_) {
        return Field{at + 12, FieldKind::Length};
      }
    }
    cursor_ = size_;
    return std::nullopt;
  }

  std::uint64_t size_;
  BodyRead read_;
  Kind kind_ = Kind::None;
  bool holds_ = false;
  std::uint64_t count_ = 0;  // fields in all (but a LIST's, found one by one)
  std::uint64_t done_ = 0;
  std::uint64_t cursor_ = 0;  // a LIST's next subchunk
  std::optional<Field> pending_;
};

// Puts a field's new value in place at p.
void Apply(std::uint8_t* p, FieldKind kind, const PositionScale& s) {
  switch (kind) {
    case FieldKind::Period:
      if (s.keep_period) return;
      PutLe32(p, static_cast<std::uint32_t>(std::llround(1e9 / s.to_rate)));
      return;
    case FieldKind::Length:
      PutLe32(p, Saturated32(Scaled(Le32(p), s.from_rate, s.to_rate)));
      return;
    case FieldKind::Position: {
      const std::uint32_t v = Le32(p);
      std::uint64_t to = Scaled(v, s.from_rate, s.to_rate);
      // A frame of the input lands on a frame of the output, and a position
      // at or past the input's end stays at or past the output's: a rate
      // halved from an odd one (11025 to 5512) scales the end a little short.
      if (s.in_frames >= 0 && s.out_frames >= 0) {
        if (v < s.in_frames) {
          to = s.out_frames > 0 ? std::min<std::uint64_t>(to, static_cast<std::uint64_t>(s.out_frames - 1)) : 0;
        } else {
          to = std::max<std::uint64_t>(to, static_cast<std::uint64_t>(s.out_frames));
        }
      }
      PutLe32(p, Saturated32(to));
      return;
    }
    case FieldKind::Time: {
      const std::uint64_t t = static_cast<std::uint64_t>(Le32(p)) | (static_cast<std::uint64_t>(Le32(p + 4)) << 32);
      const std::uint64_t to = Scaled(t, s.from_rate, s.to_rate);
      PutLe32(p, static_cast<std::uint32_t>(to));
      PutLe32(p + 4, static_cast<std::uint32_t>(to >> 32));
      return;
    }
  }
}

// The body of a kept chunk, read where it is.
BodyRead BodyOf(const KeptChunk& c, int fd) {
  if (c.at >= 0) {
    return [fd, at = c.at](std::uint64_t from, std::uint8_t* dst, std::size_t n) {
      return ReadAllAt(fd, dst, n, at + static_cast<std::int64_t>(from));
    };
  }
  return [held = c.held](std::uint64_t from, std::uint8_t* dst, std::size_t n) {
    if (held == nullptr || from + n > held->size()) {
      errno = EIO;
      return false;
    }
    std::memcpy(dst, held->data() + from, n);
    return true;
  };
}

}  // namespace

bool IsMetadata(std::string_view id) {
  for (std::string_view own : {"fmt ", "fact", "data", "ds64", "JUNK", "junk", "PAD ", "FLLR"}) {
    if (id == own) return false;
  }
  return true;
}

ChunkPlaces LocateFileChunks(int fd, std::int64_t file_size, std::int64_t data_at, std::int64_t data_size) {
  ChunkPlaces places;
  bool reached = false;
  Follow(fd, 12, data_at, [&](const std::uint8_t* head, std::uint32_t size, std::int64_t body_at) {
    if (body_at == data_at && std::memcmp(head, "data", 4) == 0) {
      reached = true;
      return false;
    }
    // One that runs past the end leads past the samples too: the sizes do
    // not reach them.
    Place(head, size, body_at, file_size, places.before, nullptr);
    return true;
  });
  if (!reached) {
    places.unreached_before = places.before.size();
    places.before.clear();
  }

  const std::int64_t after = data_at + data_size + (data_size & 1);
  if (reached && after < file_size) {
    Follow(fd, after, file_size, [&](const std::uint8_t* head, std::uint32_t size, std::int64_t body_at) {
      Place(head, size, body_at, file_size, places.after, &places.past_end_after);
      return true;
    });
  }
  return places;
}

FileChunks ReadFileChunks(int fd, std::int64_t file_size, std::int64_t data_at, std::int64_t data_size) {
  const ChunkPlaces places = LocateFileChunks(fd, file_size, data_at, data_size);
  FileChunks chunks;
  const auto read = [fd](const std::vector<ChunkPlace>& from, std::vector<Chunk>& into) {
    for (const ChunkPlace& p : from) {
      if (p.size > kMaxChunk) continue;
      Chunk c;
      c.id = p.id;
      c.body.resize(p.size);
      if (!ReadAllAt(fd, c.body.data(), p.size, p.at)) return;
      into.push_back(std::move(c));
    }
  };
  read(places.before, chunks.before);
  read(places.after, chunks.after);
  return chunks;
}

bool ScalePositions(Chunk& chunk, std::uint32_t from_rate, std::uint32_t to_rate) {
  return ScalePositions(chunk, PositionScale{from_rate, to_rate});
}

bool ScalePositions(Chunk& chunk, const PositionScale& scale) {
  if (scale.from_rate == 0 || scale.to_rate == 0) return false;
  std::vector<std::uint8_t>& b = chunk.body;
  if (b.size() > 0xFFFFFFFFu) return false;
  Fields fields(chunk.Id(), static_cast<std::uint32_t>(b.size()),
                [&b](std::uint64_t at, std::uint8_t* dst, std::size_t n) {
                  std::memcpy(dst, b.data() + at, n);
                  return true;
                });
  while (const std::optional<Field> f = fields.Next()) Apply(b.data() + f->at, f->kind, scale);
  return fields.holds();
}

bool HoldsPositions(const KeptChunk& chunk, int fd) {
  return Fields(chunk.Id(), chunk.size, BodyOf(chunk, fd)).holds();
}

ChunkCopy WriteKeptChunk(const KeptChunk& chunk, int fd, const PositionScale& scale, std::uint8_t* buf,
                         std::size_t room, const std::function<bool(const std::uint8_t*, std::size_t)>& put) {
  std::uint8_t head[8];
  std::memcpy(head, chunk.id.data(), 4);
  PutLe32(head + 4, chunk.size);
  if (!put(head, 8)) return ChunkCopy::WriteFailed;
  const BodyRead read = BodyOf(chunk, fd);
  std::optional<Fields> fields;
  if (chunk.scaled && scale.from_rate != 0 && scale.to_rate != 0) fields.emplace(chunk.Id(), chunk.size, read);
  std::optional<Field> pending = fields ? fields->Next() : std::nullopt;
  // A piece at a time, its fields scaled in it; a piece that would end
  // inside a field ends before it, and the next begins with it.
  for (std::uint64_t at = 0; at < chunk.size;) {
    std::uint64_t end = std::min<std::uint64_t>(chunk.size, at + room);
    if (!read(at, buf, static_cast<std::size_t>(end - at))) return ChunkCopy::ReadFailed;
    for (; pending && pending->at + pending->width() <= end; pending = fields->Next()) {
      Apply(buf + (pending->at - at), pending->kind, scale);
    }
    if (pending && pending->at < end) end = pending->at;
    if (!put(buf, static_cast<std::size_t>(end - at))) return ChunkCopy::WriteFailed;
    at = end;
  }
  const std::uint8_t pad = 0;
  if ((chunk.size & 1) != 0 && !put(&pad, 1)) return ChunkCopy::WriteFailed;
  return ChunkCopy::Done;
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
