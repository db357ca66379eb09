#include "convert/transform.h"

#include <cstring>

// x86-64 gets vector steps: SSE2, its baseline, always, and SSSE3 (pshufb)
// when the processor has it. Everything else, or a build with
// WAVWIDEN_PORTABLE_TRANSFORMS, uses the word-wide steps alone;
// WAVWIDEN_NO_SSSE3 keeps to SSE2. The tests build those variants too, so
// that every path is checked on this machine.
#if defined(__x86_64__) && !defined(WAVWIDEN_PORTABLE_TRANSFORMS)
#define WAVWIDEN_X86_64 1
#include <emmintrin.h>
#include <tmmintrin.h>
#else
#define WAVWIDEN_X86_64 0
#endif

namespace convert {

int InputSampleBytes(WidenMap map) {
  switch (map) {
    case WidenMap::S24_3LE_to_S24_LE:
    case WidenMap::S24_3LE_to_S32_LE:
      return 3;
    case WidenMap::S16_LE_to_S24_LE:
    case WidenMap::S16_LE_to_S32_LE:
      return 2;
  }
  return 3;
}

// ---------------------------------------------------------------------------
// The plain forms: one byte at a time, in the order that makes the in-place
// rewrite safe. Kept simple on purpose; the fast forms are tested against them.

namespace reference {

void Widen(WidenMap map, std::uint8_t* buf, std::size_t n) {
  const std::size_t in_bytes = static_cast<std::size_t>(InputSampleBytes(map));
  // Last sample first, and within a sample the top output byte first: an
  // output sample never starts before its own input, and every earlier input
  // lies wholly below it, so each input byte is read before it is overwritten.
  for (std::size_t k = n; k > 0; --k) {
    const std::uint8_t* in = buf + (k - 1) * in_bytes;
    std::uint8_t* out = buf + (k - 1) * 4;
    switch (map) {
      case WidenMap::S24_3LE_to_S24_LE:
        out[3] = (in[2] & 0x80) ? 0xFF : 0x00;
        out[2] = in[2];
        out[1] = in[1];
        out[0] = in[0];
        break;
      case WidenMap::S16_LE_to_S24_LE:
        out[3] = (in[1] & 0x80) ? 0xFF : 0x00;
        out[2] = in[1];
        out[1] = in[0];
        out[0] = 0x00;
        break;
      case WidenMap::S24_3LE_to_S32_LE:
        out[3] = in[2];
        out[2] = in[1];
        out[1] = in[0];
        out[0] = 0x00;
        break;
      case WidenMap::S16_LE_to_S32_LE:
        out[3] = in[1];
        out[2] = in[0];
        out[1] = 0x00;
        out[0] = 0x00;
        break;
    }
  }
}

std::size_t DropFrames(std::uint8_t* buf, std::size_t frames, std::size_t frame_size, bool& keep_next) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < frames; ++i) {
    const bool keep = keep_next;
    keep_next = !keep_next;
    if (!keep) continue;
    // The destination never lies after the source, so an ascending copy reads
    // every byte before it is overwritten.
    for (std::size_t b = 0; b < frame_size; ++b) buf[kept * frame_size + b] = buf[i * frame_size + b];
    ++kept;
  }
  return kept;
}

}  // namespace reference

// ---------------------------------------------------------------------------
// The fast forms.

namespace {

std::uint32_t Load32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

std::uint16_t Load16(const std::uint8_t* p) {
  std::uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

void Store32(std::uint8_t* p, std::uint32_t v) { std::memcpy(p, &v, sizeof v); }

// The word-wide form of one sample's widening. The byte order of the files is
// little-endian, as is that of every machine the program runs on.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the word-wide transforms assume a little-endian machine");

// Widens samples first..last-1 (taken from the last down), one word each.
// A 24-bit sample is loaded as the 4 bytes from its start: the fourth belongs
// to the next sample (already read) or to the output (already written), still
// inside the buffer since 3 * k + 4 <= 4 * n for every k < n, and is shifted
// out unused.
void WidenScalar(WidenMap map, std::uint8_t* buf, std::size_t first, std::size_t last) {
  switch (map) {
    case WidenMap::S24_3LE_to_S24_LE:
      for (std::size_t k = last; k > first; --k) {
        const std::uint32_t v = Load32(buf + (k - 1) * 3) << 8;
        Store32(buf + (k - 1) * 4, static_cast<std::uint32_t>(static_cast<std::int32_t>(v) >> 8));
      }
      break;
    case WidenMap::S24_3LE_to_S32_LE:
      for (std::size_t k = last; k > first; --k) {
        Store32(buf + (k - 1) * 4, Load32(buf + (k - 1) * 3) << 8);
      }
      break;
    case WidenMap::S16_LE_to_S24_LE:
      for (std::size_t k = last; k > first; --k) {
        const std::uint32_t v = static_cast<std::uint32_t>(Load16(buf + (k - 1) * 2)) << 16;
        Store32(buf + (k - 1) * 4, static_cast<std::uint32_t>(static_cast<std::int32_t>(v) >> 8));
      }
      break;
    case WidenMap::S16_LE_to_S32_LE:
      for (std::size_t k = last; k > first; --k) {
        Store32(buf + (k - 1) * 4, static_cast<std::uint32_t>(Load16(buf + (k - 1) * 2)) << 16);
      }
      break;
  }
}

// Copies the kept frames j = first_kept, first_kept + 1, ... of a stream whose
// frame 2j sits at src + 2j * FrameSize to dst + j * FrameSize, where dst <= src
// and dst is either src or src - FrameSize. Apart from frame 0 kept in place,
// source and destination of one frame never overlap, and the destination lies
// wholly below every frame still to be read.
template <std::size_t FrameSize>
void KeepEvenFrames(std::uint8_t* dst, const std::uint8_t* src, std::size_t first_kept, std::size_t kept,
                    std::size_t frame_size_at_run_time) {
  const std::size_t fs = FrameSize != 0 ? FrameSize : frame_size_at_run_time;
  for (std::size_t j = first_kept; j < kept; ++j) {
    std::uint8_t* d = dst + j * fs;
    const std::uint8_t* s = src + 2 * j * fs;
    if (d != s) std::memcpy(d, s, fs);
  }
}

#if WAVWIDEN_X86_64

__m128i LoadU(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
void StoreU(std::uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

bool HaveSsse3() {
#if defined(WAVWIDEN_NO_SSSE3)
  return false;
#else
  static const bool have = __builtin_cpu_supports("ssse3");
  return have;
#endif
}

// 16-bit samples, 16 a step: 32 input bytes become 64 output bytes. Each step
// loads its whole input before it stores, and stores at 4k and above while the
// input still to be read lies below 2k. Returns the samples left at the bottom.
template <bool kTop>  // kTop: S32_LE (value at the top); otherwise S24_LE
std::size_t Widen16Sse2(std::uint8_t* buf, std::size_t n) {
  const __m128i zero = _mm_setzero_si128();
  std::size_t k = n;
  while (k >= 16) {
    k -= 16;
    const __m128i a = LoadU(buf + 2 * k);
    const __m128i b = LoadU(buf + 2 * k + 16);
    __m128i o0 = _mm_unpacklo_epi16(zero, a);  // 00 00 b0 b1
    __m128i o1 = _mm_unpackhi_epi16(zero, a);
    __m128i o2 = _mm_unpacklo_epi16(zero, b);
    __m128i o3 = _mm_unpackhi_epi16(zero, b);
    if constexpr (!kTop) {  // 00 b0 b1 sign
      o0 = _mm_srai_epi32(o0, 8);
      o1 = _mm_srai_epi32(o1, 8);
      o2 = _mm_srai_epi32(o2, 8);
      o3 = _mm_srai_epi32(o3, 8);
    }
    std::uint8_t* out = buf + 4 * k;
    StoreU(out + 48, o3);
    StoreU(out + 32, o2);
    StoreU(out + 16, o1);
    StoreU(out, o0);
  }
  return k;
}

// 24-bit samples, 16 a step: 48 input bytes become 64 output bytes. The four
// loads of a step reach 4 bytes past its input, at most to 3k + 52 <= 4n; those
// bytes are not used. Stores at 4k and above; the input still to be read lies
// below 3k.
template <bool kTop>
__attribute__((target("ssse3"))) std::size_t Widen24Ssse3(std::uint8_t* buf, std::size_t n) {
  // Each 32-bit lane gets 00 b0 b1 b2 of its sample; an arithmetic shift by 8
  // then gives b0 b1 b2 sign.
  const __m128i spread = _mm_setr_epi8(-1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11);
  std::size_t k = n;
  while (k >= 16) {
    k -= 16;
    const std::uint8_t* in = buf + 3 * k;
    const __m128i a = LoadU(in);
    const __m128i b = LoadU(in + 12);
    const __m128i c = LoadU(in + 24);
    const __m128i d = LoadU(in + 36);
    __m128i o0 = _mm_shuffle_epi8(a, spread);
    __m128i o1 = _mm_shuffle_epi8(b, spread);
    __m128i o2 = _mm_shuffle_epi8(c, spread);
    __m128i o3 = _mm_shuffle_epi8(d, spread);
    if constexpr (!kTop) {
      o0 = _mm_srai_epi32(o0, 8);
      o1 = _mm_srai_epi32(o1, 8);
      o2 = _mm_srai_epi32(o2, 8);
      o3 = _mm_srai_epi32(o3, 8);
    }
    std::uint8_t* out = buf + 4 * k;
    StoreU(out + 48, o3);
    StoreU(out + 32, o2);
    StoreU(out + 16, o1);
    StoreU(out, o0);
  }
  return k;
}

// The SSE2 steps below take whole frame pairs from src (pairs of them are
// there) and store exactly the kept frames they hold at dst + j * frame size,
// below every source byte still to be read. Each returns the kept frames it
// has placed.

// Frames of 2 bytes, 8 pairs a step: 32 source bytes give 16. The low half of each 32-bit lane is sign-extended so that the
// saturating pack passes it through unchanged.
std::size_t KeepEven2Sse2(std::uint8_t* dst, const std::uint8_t* src, std::size_t pairs) {
  std::size_t j = 0;
  for (; j + 8 <= pairs; j += 8) {
    const __m128i a = LoadU(src + 4 * j);
    const __m128i b = LoadU(src + 4 * j + 16);
    const __m128i lo = _mm_srai_epi32(_mm_slli_epi32(a, 16), 16);
    const __m128i hi = _mm_srai_epi32(_mm_slli_epi32(b, 16), 16);
    StoreU(dst + 2 * j, _mm_packs_epi32(lo, hi));
  }
  return j;
}

// Frames of 4 bytes, 4 pairs a step: the even 32-bit lanes of two vectors.
std::size_t KeepEven4Sse2(std::uint8_t* dst, const std::uint8_t* src, std::size_t pairs) {
  std::size_t j = 0;
  for (; j + 4 <= pairs; j += 4) {
    const __m128 a = _mm_castsi128_ps(LoadU(src + 8 * j));
    const __m128 b = _mm_castsi128_ps(LoadU(src + 8 * j + 16));
    StoreU(dst + 4 * j, _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0))));
  }
  return j;
}

// Frames of 8 bytes, 2 pairs a step: the even 64-bit lanes of two vectors.
std::size_t KeepEven8Sse2(std::uint8_t* dst, const std::uint8_t* src, std::size_t pairs) {
  std::size_t j = 0;
  for (; j + 2 <= pairs; j += 2) {
    const __m128i a = LoadU(src + 16 * j);
    const __m128i b = LoadU(src + 16 * j + 16);
    StoreU(dst + 8 * j, _mm_unpacklo_epi64(a, b));
  }
  return j;
}

// Frames of 3 or 6 bytes: 24 source bytes (4 or 2 frame pairs) give 12 bytes
// of kept frames, gathered from two overlapping loads. The 16-byte store runs 4
// bytes past them; the next step (or the frame-wise tail) writes those bytes
// again, and they lie below every source byte still to be read. Steps are
// taken only while whole frame pairs remain, so a store never leaves the
// frames of the block.
template <std::size_t FrameSize>
__attribute__((target("ssse3"))) std::size_t KeepEven3or6Ssse3(std::uint8_t* dst, const std::uint8_t* src,
                                                              std::size_t frames) {
  static_assert(FrameSize == 3 || FrameSize == 6);
  constexpr std::size_t kKeptPerStep = 12 / FrameSize;
  // Bytes 0..11 of the kept frames: from a = src[0..15] and b = src[8..23].
  const __m128i from_a = FrameSize == 3 ? _mm_setr_epi8(0, 1, 2, 6, 7, 8, 12, 13, 14, -1, -1, -1, -1, -1, -1, -1)
                                        : _mm_setr_epi8(0, 1, 2, 3, 4, 5, 12, 13, 14, 15, -1, -1, -1, -1, -1, -1);
  const __m128i from_b = FrameSize == 3 ? _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, 10, 11, 12, -1, -1, -1, -1)
                                        : _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 8, 9, -1, -1, -1, -1);
  std::size_t j = 0;
  // A step needs 2 * kKeptPerStep whole frames from frame 2j on.
  while (2 * (j + kKeptPerStep) <= frames) {
    const std::uint8_t* s = src + 2 * j * FrameSize;
    const __m128i a = LoadU(s);
    const __m128i b = LoadU(s + 8);
    StoreU(dst + j * FrameSize, _mm_or_si128(_mm_shuffle_epi8(a, from_a), _mm_shuffle_epi8(b, from_b)));
    j += kKeptPerStep;
  }
  return j;
}

#endif  // WAVWIDEN_X86_64

}  // namespace

void Widen(WidenMap map, std::uint8_t* buf, std::size_t n) {
  std::size_t rest = n;  // samples 0..rest-1 still to widen
#if WAVWIDEN_X86_64
  switch (map) {
    case WidenMap::S16_LE_to_S24_LE:
      rest = Widen16Sse2<false>(buf, n);
      break;
    case WidenMap::S16_LE_to_S32_LE:
      rest = Widen16Sse2<true>(buf, n);
      break;
    case WidenMap::S24_3LE_to_S24_LE:
      if (HaveSsse3()) rest = Widen24Ssse3<false>(buf, n);
      break;
    case WidenMap::S24_3LE_to_S32_LE:
      if (HaveSsse3()) rest = Widen24Ssse3<true>(buf, n);
      break;
  }
#endif
  WidenScalar(map, buf, 0, rest);
}

std::size_t DropFrames(std::uint8_t* buf, std::size_t frames, std::size_t frame_size, bool& keep_next) {
  if (frames == 0) return 0;
  // When the block starts on a frame that the stream drops, the kept frames are
  // its odd ones: read from one frame further on and pack them at buf.
  const std::uint8_t* src = buf;
  std::size_t m = frames;
  if (!keep_next) {
    src += frame_size;
    --m;
  }
  // Frames 0, 2, 4, ... of the m from src on are kept; the next block starts
  // on a kept frame when m is even.
  const std::size_t kept = (m + 1) / 2;
  keep_next = (m % 2 == 0);

  std::size_t done = 0;  // kept frames already in place
  switch (frame_size) {
    case 2:
#if WAVWIDEN_X86_64
      done = KeepEven2Sse2(buf, src, m / 2);
#endif
      KeepEvenFrames<2>(buf, src, done, kept, 2);
      break;
    case 3:
#if WAVWIDEN_X86_64
      if (HaveSsse3()) done = KeepEven3or6Ssse3<3>(buf, src, m);
#endif
      KeepEvenFrames<3>(buf, src, done, kept, 3);
      break;
    case 4:
#if WAVWIDEN_X86_64
      done = KeepEven4Sse2(buf, src, m / 2);
#endif
      KeepEvenFrames<4>(buf, src, done, kept, 4);
      break;
    case 6:
#if WAVWIDEN_X86_64
      if (HaveSsse3()) done = KeepEven3or6Ssse3<6>(buf, src, m);
#endif
      KeepEvenFrames<6>(buf, src, done, kept, 6);
      break;
    case 8:
#if WAVWIDEN_X86_64
      done = KeepEven8Sse2(buf, src, m / 2);
#endif
      KeepEvenFrames<8>(buf, src, done, kept, 8);
      break;
    case 12:
      KeepEvenFrames<12>(buf, src, 0, kept, 12);
      break;
    default:
      KeepEvenFrames<0>(buf, src, 0, kept, frame_size);
      break;
  }
  return kept;
}

}  // namespace convert
