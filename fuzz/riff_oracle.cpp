#include "riff_oracle.h"

#include <cstring>

namespace riff_oracle {
namespace {

std::uint16_t U16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

std::uint32_t U32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

void Put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void PutId(std::vector<std::uint8_t>& out, const char* id) { out.insert(out.end(), id, id + 4); }

// A chunk id is four printable ASCII characters (spaces allowed: "fmt ").
bool IsTextId(const std::uint8_t* p) {
  for (int i = 0; i < 4; ++i) {
    if (p[i] < 0x20 || p[i] > 0x7E) return false;
  }
  return true;
}

bool IdIs(const std::uint8_t* p, const char* id) { return std::memcmp(p, id, 4) == 0; }

// The KSDATAFORMAT_SUBTYPE_PCM GUID as it lies in the file.
constexpr std::uint8_t kPcmGuid[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                       0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Whether the bytes from `from` on are chunks: text ids, and bodies that end
// within the file, up to its end or up to a "data" chunk that holds samples
// (what lies behind that one is the samples' business, not the walk's; it
// may run to the end of the file).
bool WalksAsChunks(const std::uint8_t* p, std::size_t n, std::size_t from) {
  std::size_t pos = from;
  while (pos < n) {
    if (n - pos < 8 || !IsTextId(p + pos)) return false;
    const std::uint32_t size = U32(p + pos + 4);
    if (IdIs(p + pos, "data") && size != 0) return true;
    const std::size_t body = pos + 8;
    if (size > n - body) return IdIs(p + pos, "data");
    pos = body + size + (size & 1);
  }
  return true;
}

WaveFacts Illegal(WaveFacts f, const char* why) {
  f.legal = false;
  f.why = why;
  return f;
}

}  // namespace

WaveFacts Read(const std::uint8_t* p, std::size_t n) {
  WaveFacts f;
  if (n < 12) return Illegal(f, "shorter than the RIFF header");
  if (!IdIs(p, "RIFF") || !IdIs(p + 8, "WAVE")) return Illegal(f, "not RIFF/WAVE");

  bool fmt_seen = false;
  bool empty_data_seen = false;  // a zero-sized "data" chunk with chunks after it
  bool data_taken = false;
  std::size_t pos = 12;
  while (pos < n && !(data_taken && f.to_end)) {
    if (n - pos < 8) return Illegal(f, "bytes after the last chunk that are no chunk");
    if (!IsTextId(p + pos)) return Illegal(f, "a chunk id that is not text");
    ChunkAt c;
    std::memcpy(c.id, p + pos, 4);
    c.size = U32(p + pos + 4);
    c.at = pos;
    f.chunks.push_back(c);
    const std::size_t body = pos + 8;
    const std::size_t avail = n - body;
    const std::uint32_t size = c.size;

    if (IdIs(p + pos, "data")) {
      if (!fmt_seen) return Illegal(f, "\"data\" before \"fmt \"");
      if (data_taken) return Illegal(f, "a second \"data\" chunk with samples");
      f.has_data = true;
      f.samples_at = body;
      if (size == 0 && avail > 0 && WalksAsChunks(p, n, body)) {
        // No samples here; a later "data" chunk may hold them.
        empty_data_seen = true;
        f.empty_data_then_chunks = true;
        f.sample_bytes_total = 0;
        pos = body;
        continue;
      }
      data_taken = true;
      if ((size == 0 && avail > 0) || size > avail) {
        f.sample_bytes_total = avail;
        f.to_end = true;
        break;
      }
      f.sample_bytes_total = size;
      pos = body + size + (size & 1);
      continue;
    }

    if (size > avail) return Illegal(f, "a chunk that runs past the end of the file");
    if (IdIs(p + pos, "fmt ")) {
      if (fmt_seen) return Illegal(f, "a second \"fmt \" chunk");
      if (empty_data_seen) return Illegal(f, "\"data\" before \"fmt \"");
      if (size < 16) return Illegal(f, "a \"fmt \" body shorter than 16 bytes");
      fmt_seen = true;
      const std::uint8_t* b = p + body;
      f.fmt_size = size;
      f.odd_fmt = (size & 1) != 0;
      // RIFF's pad byte is zero. A byte other than zero behind an odd
      // "fmt " body is the first byte of the next id from a writer that
      // left the pad out, a layout the walk also reads and the oracle does
      // not judge: both readings can fit the same bytes.
      if (f.odd_fmt && body + size < n && p[body + size] != 0) {
        return Illegal(f, "an odd \"fmt \" followed by a byte that is no pad");
      }
      f.tag = U16(b);
      f.channels = U16(b + 2);
      f.rate = U32(b + 4);
      f.block_align = U16(b + 12);
      f.bits = U16(b + 14);
      if (f.tag == 1) {
        f.pcm = true;
      } else if (f.tag == 0xFFFE) {
        f.pcm = size >= 40 && U16(b + 16) >= 22 && std::memcmp(b + 24, kPcmGuid, 16) == 0;
      }
    }
    pos = body + size + (size & 1);
  }
  if (!fmt_seen) return Illegal(f, "no \"fmt \" chunk");
  if (!f.has_data) return Illegal(f, "no \"data\" chunk");

  if (f.pcm && f.channels >= 1 && (f.bits == 16 || f.bits == 24)) {
    const int bytes = f.bits / 8;
    if (f.block_align == f.channels * bytes) {
      f.convertible = true;
      f.sample_bytes = bytes;
      f.frames = f.sample_bytes_total / f.block_align;
    } else if (!(f.bits == 24 && f.block_align == f.channels * 4)) {
      // 24 bits in 4 bytes (S24_LE, as this program writes it) is a layout
      // of its own; any other frame size contradicts the sample size.
      return Illegal(f, "a frame size that is not channels x sample size");
    }
  }
  f.legal = true;
  return f;
}

std::vector<std::uint8_t> OutputHeader(std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
                                       std::uint16_t block_align, std::uint32_t data_size) {
  std::vector<std::uint8_t> h;
  PutId(h, "RIFF");
  Put32(h, data_size + 38);
  PutId(h, "WAVE");
  PutId(h, "fmt ");
  Put32(h, 18);
  Put16(h, 1);
  Put16(h, channels);
  Put32(h, rate);
  Put32(h, rate * block_align);
  Put16(h, block_align);
  Put16(h, bits);
  Put16(h, 0);
  PutId(h, "data");
  Put32(h, data_size);
  return h;
}

std::vector<std::uint8_t> WidenedOutput(const std::uint8_t* file, const WaveFacts& f, Widen how) {
  const std::uint64_t samples = f.frames * f.channels;
  const auto block = static_cast<std::uint16_t>(4 * f.channels);
  std::vector<std::uint8_t> out =
      OutputHeader(f.channels, f.rate, how == Widen::S24 ? 24 : 32, block, static_cast<std::uint32_t>(samples * 4));
  const std::uint8_t* s = file + f.samples_at;
  for (std::uint64_t i = 0; i < samples; ++i, s += f.sample_bytes) {
    // The sample's value, sign-extended, then placed at the output's scale.
    std::int32_t v = 0;
    if (f.sample_bytes == 2) {
      v = static_cast<std::int16_t>(U16(s));
    } else {
      const std::uint32_t raw = s[0] | (s[1] << 8) | (static_cast<std::uint32_t>(s[2]) << 16);
      v = static_cast<std::int32_t>(raw << 8) >> 8;
    }
    const int shift = (how == Widen::S24 ? 24 : 32) - 8 * f.sample_bytes;
    Put32(out, static_cast<std::uint32_t>(v) << shift);
  }
  return out;
}

std::vector<std::uint8_t> HalvedOutput(const std::uint8_t* file, const WaveFacts& f) {
  const std::uint64_t kept = (f.frames + 1) / 2;
  std::vector<std::uint8_t> out =
      OutputHeader(f.channels, f.rate / 2, f.bits, f.block_align, static_cast<std::uint32_t>(kept * f.block_align));
  for (std::uint64_t i = 0; i < f.frames; i += 2) {
    const std::uint8_t* frame = file + f.samples_at + i * f.block_align;
    out.insert(out.end(), frame, frame + f.block_align);
  }
  return out;
}

}  // namespace riff_oracle
