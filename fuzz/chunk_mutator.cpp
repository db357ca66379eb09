#include "chunk_mutator.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

namespace chunk_mutator {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Chunk {
  std::array<char, 4> id{};
  std::uint32_t size = 0;  // as declared, which need not be the body's length
  Bytes body;
  bool pad = false;  // a pad byte follows the body
};

struct Layout {
  std::uint32_t riff_size = 0;
  bool riff_size_exact = true;  // written as the file's length - 8
  std::vector<Chunk> chunks;
  Bytes tail;  // bytes after the last whole chunk header (fewer than 8)
};

std::uint32_t U32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

void Put16(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void Put32(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Takes a RIFF/WAVE file apart by its chunk sizes; the last chunk gets what
// is left where its size runs past the end. False for anything else.
bool Parse(const std::uint8_t* p, std::size_t n, Layout& l) {
  if (n < 12 || std::memcmp(p, "RIFF", 4) != 0 || std::memcmp(p + 8, "WAVE", 4) != 0) return false;
  l.riff_size = U32(p + 4);
  l.riff_size_exact = l.riff_size == n - 8;
  std::size_t pos = 12;
  while (pos < n) {
    if (n - pos < 8) {
      l.tail.assign(p + pos, p + n);
      break;
    }
    Chunk c;
    std::memcpy(c.id.data(), p + pos, 4);
    c.size = U32(p + pos + 4);
    const std::size_t body = pos + 8;
    const std::size_t len = std::min<std::size_t>(c.size, n - body);
    c.body.assign(p + body, p + body + len);
    pos = body + len;
    if ((c.size & 1) != 0 && len == c.size && pos < n) {
      c.pad = true;
      ++pos;
    }
    l.chunks.push_back(std::move(c));
  }
  return true;
}

Bytes Serialize(const Layout& l) {
  Bytes out = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
  for (const Chunk& c : l.chunks) {
    out.insert(out.end(), c.id.begin(), c.id.end());
    Put32(out, c.size);
    out.insert(out.end(), c.body.begin(), c.body.end());
    if (c.pad) out.push_back(0);
  }
  out.insert(out.end(), l.tail.begin(), l.tail.end());
  const std::uint32_t riff = l.riff_size_exact ? static_cast<std::uint32_t>(out.size() - 8) : l.riff_size;
  for (int i = 0; i < 4; ++i) out[4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(riff >> (8 * i));
  return out;
}

constexpr const char* kIds[] = {"fmt ", "data", "fact", "LIST", "JUNK", "bext", "cue ", "smpl",
                                "id3 ", "PAD ", "iXML", "ds64", "inst", "acid", "plst", "labl"};

class Mutator {
 public:
  Mutator(unsigned seed, ByteMutate bytes) : rng_(seed), bytes_(bytes) {}

  std::size_t Below(std::size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
  bool OneIn(std::size_t n) { return Below(n) == 0; }

  // A PCM or extensible record that the modes convert, mostly; sometimes
  // sizes and fields that are nearly right.
  Bytes FmtBody(std::uint32_t& size) {
    const std::uint16_t channels = static_cast<std::uint16_t>(1 + Below(OneIn(8) ? 9 : 3));
    const std::uint16_t bits = OneIn(6) ? (OneIn(2) ? 8 : 32) : (OneIn(2) ? 16 : 24);
    const std::uint16_t block = static_cast<std::uint16_t>(channels * ((bits + 7) / 8) + (OneIn(20) ? 1 : 0));
    const std::uint32_t rates[] = {44100, 48000, 8000, 96000, 1, 0, 0x80000001u};
    const std::uint32_t rate = rates[OneIn(4) ? Below(std::size(rates)) : Below(2)];
    const bool extensible = OneIn(3);
    const std::size_t sizes_pcm[] = {16, 18, 17, 20, 19, 14};
    const std::size_t sizes_ext[] = {40, 41, 39, 44};
    size = static_cast<std::uint32_t>(extensible ? sizes_ext[OneIn(3) ? Below(4) : 0]
                                                 : sizes_pcm[OneIn(2) ? Below(std::size(sizes_pcm)) : Below(3)]);
    Bytes b;
    Put16(b, extensible ? 0xFFFE : (OneIn(16) ? 3 : 1));
    Put16(b, channels);
    Put32(b, rate);
    Put32(b, rate * block);
    Put16(b, block);
    Put16(b, bits);
    Put16(b, extensible ? 22 : 0);
    Put16(b, bits);
    Put32(b, channels == 2 ? 3 : 4);
    const std::uint8_t guid[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                   0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    b.insert(b.end(), guid, guid + 16);
    if (extensible && OneIn(8)) b[24] = 3;  // float
    b.resize(size, 0);
    return b;
  }

  Chunk NewChunk(const Layout& l) {
    Chunk c;
    const char* id = kIds[Below(std::size(kIds))];
    std::memcpy(c.id.data(), id, 4);
    if (std::memcmp(id, "fmt ", 4) == 0) {
      c.body = FmtBody(c.size);
    } else {
      const std::size_t lengths[] = {0, 1, 4, 7, 12, 26, 64, 301};
      std::size_t len = lengths[Below(std::size(lengths))];
      if (std::memcmp(id, "data", 4) == 0 && OneIn(2)) len = 4 * Below(40) + Below(3);
      if (!l.chunks.empty() && OneIn(4)) {
        c.body = l.chunks[Below(l.chunks.size())].body;  // another chunk's body
      } else {
        c.body.resize(len);
        for (auto& b : c.body) b = OneIn(3) ? 0 : static_cast<std::uint8_t>(Below(256));
        if (std::memcmp(id, "LIST", 4) == 0 && c.body.size() >= 4) std::memcpy(c.body.data(), "INFO", 4);
      }
      c.size = static_cast<std::uint32_t>(c.body.size());
    }
    c.pad = (c.size & 1) != 0 && !OneIn(8);
    return c;
  }

  // A declared size other than the body's length, or a body of another length.
  void Resize(Chunk& c) {
    switch (Below(7)) {
      case 0:
        c.size = 0;
        break;
      case 1:
        c.size = 0xFFFFFFFFu;
        break;
      case 2:
        c.size += OneIn(2) ? 1 : static_cast<std::uint32_t>(-1);
        break;
      case 3:
        c.size = static_cast<std::uint32_t>(c.body.size());
        c.pad = (c.size & 1) != 0;
        break;
      case 4: {  // the body grows or shrinks and the size follows
        const std::size_t len = OneIn(2) ? c.body.size() / 2 : c.body.size() + 1 + Below(64);
        c.body.resize(len, static_cast<std::uint8_t>(Below(256)));
        c.size = static_cast<std::uint32_t>(len);
        c.pad = (c.size & 1) != 0;
        break;
      }
      case 5:
        c.size = static_cast<std::uint32_t>(Below(1u << 20));
        break;
      default:
        c.pad = !c.pad;
        break;
    }
  }

  // Changes the layout; false where nothing could be done.
  bool Step(Layout& l) {
    auto& ch = l.chunks;
    switch (Below(10)) {
      case 0:
      case 1: {  // insert a new chunk
        ch.insert(ch.begin() + static_cast<std::ptrdiff_t>(Below(ch.size() + 1)), NewChunk(l));
        return true;
      }
      case 2:  // remove one
        if (ch.empty()) return false;
        ch.erase(ch.begin() + static_cast<std::ptrdiff_t>(Below(ch.size())));
        return true;
      case 3: {  // copy one
        if (ch.empty()) return false;
        const Chunk c = ch[Below(ch.size())];
        ch.insert(ch.begin() + static_cast<std::ptrdiff_t>(Below(ch.size() + 1)), c);
        return true;
      }
      case 4: {  // move one
        if (ch.size() < 2) return false;
        const std::size_t from = Below(ch.size());
        Chunk c = std::move(ch[from]);
        ch.erase(ch.begin() + static_cast<std::ptrdiff_t>(from));
        ch.insert(ch.begin() + static_cast<std::ptrdiff_t>(Below(ch.size() + 1)), std::move(c));
        return true;
      }
      case 5:  // resize one
        if (ch.empty()) return false;
        Resize(ch[Below(ch.size())]);
        return true;
      case 6: {  // a fresh "fmt " record, in place of the first one or new
        for (Chunk& c : ch) {
          if (std::memcmp(c.id.data(), "fmt ", 4) == 0) {
            c.body = FmtBody(c.size);
            c.pad = (c.size & 1) != 0 && !OneIn(8);
            return true;
          }
        }
        Chunk c;
        std::memcpy(c.id.data(), "fmt ", 4);
        c.body = FmtBody(c.size);
        c.pad = (c.size & 1) != 0;
        ch.insert(ch.begin(), std::move(c));
        return true;
      }
      case 7: {  // a chunk's body through the byte mutations
        if (ch.empty()) return false;
        Chunk& c = ch[Below(ch.size())];
        const bool followed = c.size == c.body.size();
        const std::size_t max = c.body.size() + 64;
        c.body.resize(max);
        c.body.resize(bytes_(c.body.data(), max - 64, max));
        if (followed || OneIn(2)) {
          c.size = static_cast<std::uint32_t>(c.body.size());
          c.pad = (c.size & 1) != 0;
        }
        return true;
      }
      case 8: {  // another id for a chunk
        if (ch.empty()) return false;
        std::memcpy(ch[Below(ch.size())].id.data(), kIds[Below(std::size(kIds))], 4);
        return true;
      }
      default:  // the RIFF size: exact, or left as it was
        l.riff_size_exact = !l.riff_size_exact;
        if (!l.riff_size_exact && OneIn(2)) l.riff_size = OneIn(2) ? 0xFFFFFFFFu : 0;
        return true;
    }
  }

 private:
  std::minstd_rand rng_;
  ByteMutate bytes_;
};

}  // namespace

std::size_t Mutate(std::uint8_t* data, std::size_t size, std::size_t max_size, unsigned seed, ByteMutate bytes) {
  Mutator m(seed, bytes);
  Layout l;
  // Now and then the bytes as they are, so that what no layout change makes
  // (ids cut in half, a RIFF header of another kind) is still reached.
  if (m.OneIn(8) || !Parse(data, size, l)) {
    if (size == 0 || m.OneIn(16)) {
      // A fresh canonical file to start from.
      Layout fresh;
      Chunk fmt;
      std::memcpy(fmt.id.data(), "fmt ", 4);
      fmt.body = m.FmtBody(fmt.size);
      fmt.pad = (fmt.size & 1) != 0;
      fresh.chunks.push_back(std::move(fmt));
      Chunk d;
      std::memcpy(d.id.data(), "data", 4);
      d.body.resize(4 * m.Below(24));
      for (auto& b : d.body) b = static_cast<std::uint8_t>(m.Below(256));
      d.size = static_cast<std::uint32_t>(d.body.size());
      fresh.chunks.push_back(std::move(d));
      l = std::move(fresh);
    } else {
      return bytes(data, size, max_size);
    }
  }
  const std::size_t steps = 1 + m.Below(3);
  for (std::size_t i = 0; i < steps; ++i) m.Step(l);
  const Bytes out = Serialize(l);
  if (out.size() > max_size) return bytes(data, size, max_size);
  std::memcpy(data, out.data(), out.size());
  return out.size();
}

}  // namespace chunk_mutator
