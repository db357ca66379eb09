#include "convert/transform.h"

#include <cstring>

// The fast forms take the widest of these steps that both the build and the
// processor allow:
//   0  word-wide steps in plain C++ (any machine)
//   1  SSE2, the x86-64 baseline
//   2  SSSE3 (pshufb), after a runtime check
//   3  AVX-512 with VBMI (byte permutes across the whole register), after a
//      runtime check
// WAVWIDEN_MAX_ISA caps the level at build time; the tests build the lower
// levels as well, so that every path is checked on a machine that has them all.
#ifndef WAVWIDEN_MAX_ISA
#define WAVWIDEN_MAX_ISA 3
#endif
#if defined(__x86_64__) && WAVWIDEN_MAX_ISA >= 1
#define WAVWIDEN_X86_64 1
#include <immintrin.h>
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

// The word-wide steps read and write samples as machine words: WAV data is
// little-endian, and so must the machine be.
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

// Copies the kept frames j = first_kept .. kept-1, frame 2j from src on, to
// dst + j * frame size, where dst is src or one frame below it (FrameSize 0:
// the size known only at run time). Apart from frame 0 kept in place,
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

enum class Isa { kSse2 = 1, kSsse3 = 2, kAvx512Vbmi = 3 };

Isa MachineIsa() {
  static const Isa isa = [] {
    __builtin_cpu_init();
    if (WAVWIDEN_MAX_ISA >= 3 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512vbmi")) {
      return Isa::kAvx512Vbmi;
    }
    if (WAVWIDEN_MAX_ISA >= 2 && __builtin_cpu_supports("ssse3")) return Isa::kSsse3;
    return Isa::kSse2;
  }();
  return isa;
}

#define WAVWIDEN_SSSE3 __attribute__((target("ssse3")))
#define WAVWIDEN_AVX512 __attribute__((target("avx512f,avx512bw,avx512vbmi")))

inline __m128i LoadU(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void StoreU(std::uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// ---- Widening. Every step takes a group of samples k..k+g-1 from the top of
// what is left, loads all of its input (below 3k + 3g or 2k + 2g) before it
// stores, and stores at 4k and above, while the input still to be read lies
// below 3k or 2k. Each returns the number of samples left at the bottom for
// the word-wide steps.

// 16-bit samples, 16 a step: 32 input bytes become 64 output bytes.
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
// bytes are not used.
template <bool kTop>
WAVWIDEN_SSSE3 std::size_t Widen24Ssse3(std::uint8_t* buf, std::size_t n) {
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

// The AVX-512 steps use the zero-masking forms of the shifts and widening
// moves with every lane selected: the same instructions, while GCC 12's
// unmasked forms start from an "undefined" register that -Wall reports.
constexpr __mmask16 kAll = 0xFFFF;

// 16-bit samples, 32 a step: 64 input bytes become 128 output bytes.
template <bool kTop>
WAVWIDEN_AVX512 std::size_t Widen16Avx512(std::uint8_t* buf, std::size_t n) {
  std::size_t k = n;
  while (k >= 32) {
    k -= 32;
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(buf + 2 * k));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(buf + 2 * k + 32));
    __m512i o0, o1;
    if constexpr (kTop) {  // 00 00 b0 b1
      o0 = _mm512_maskz_slli_epi32(kAll, _mm512_maskz_cvtepu16_epi32(kAll, a), 16);
      o1 = _mm512_maskz_slli_epi32(kAll, _mm512_maskz_cvtepu16_epi32(kAll, b), 16);
    } else {  // 00 b0 b1 sign
      o0 = _mm512_maskz_slli_epi32(kAll, _mm512_maskz_cvtepi16_epi32(kAll, a), 8);
      o1 = _mm512_maskz_slli_epi32(kAll, _mm512_maskz_cvtepi16_epi32(kAll, b), 8);
    }
    _mm512_storeu_si512(buf + 4 * k + 64, o1);
    _mm512_storeu_si512(buf + 4 * k, o0);
  }
  return k;
}

// 24-bit samples, 32 a step: 96 input bytes become 128 output bytes. The two
// loads reach 16 bytes past the input, at most to 3k + 112 <= 4n; those bytes
// are not used.
template <bool kTop>
WAVWIDEN_AVX512 std::size_t Widen24Avx512(std::uint8_t* buf, std::size_t n) {
  alignas(64) std::uint8_t spread_bytes[64];
  for (int p = 0; p < 64; ++p) spread_bytes[p] = static_cast<std::uint8_t>(p % 4 == 0 ? 0 : 3 * (p / 4) + p % 4 - 1);
  const __m512i spread = _mm512_load_si512(spread_bytes);
  const __mmask64 value_bytes = 0xEEEEEEEEEEEEEEEEull;  // the lowest byte of each word is zero
  std::size_t k = n;
  while (k >= 32) {
    k -= 32;
    const __m512i a = _mm512_loadu_si512(buf + 3 * k);
    const __m512i b = _mm512_loadu_si512(buf + 3 * k + 48);
    __m512i o0 = _mm512_maskz_permutexvar_epi8(value_bytes, spread, a);
    __m512i o1 = _mm512_maskz_permutexvar_epi8(value_bytes, spread, b);
    if constexpr (!kTop) {
      o0 = _mm512_maskz_srai_epi32(kAll, o0, 8);
      o1 = _mm512_maskz_srai_epi32(kAll, o1, 8);
    }
    _mm512_storeu_si512(buf + 4 * k + 64, o1);
    _mm512_storeu_si512(buf + 4 * k, o0);
  }
  return k;
}

// ---- Keeping every second frame. Each step takes whole frame pairs from src
// (frames of them are there), loads them all, and then stores the kept frames
// j.. at dst + j * frame size, below every source byte still to be read. Each
// returns the number of kept frames it has placed.

// Frames of 2 bytes, 16 pairs a step: 64 source bytes give 32. Multiplying
// the 16-bit halves of each 32-bit lane by 1 and 0 and adding sign-extends the
// low one, so that the saturating pack passes it through unchanged.
std::size_t KeepEven2Sse2(std::uint8_t* dst, const std::uint8_t* src, std::size_t frames) {
  const __m128i low_half = _mm_set1_epi32(1);
  std::size_t j = 0;
  for (; 2 * (j + 16) <= frames; j += 16) {
    const std::uint8_t* s = src + 4 * j;
    const __m128i a = _mm_madd_epi16(LoadU(s), low_half);
    const __m128i b = _mm_madd_epi16(LoadU(s + 16), low_half);
    const __m128i c = _mm_madd_epi16(LoadU(s + 32), low_half);
    const __m128i d = _mm_madd_epi16(LoadU(s + 48), low_half);
    StoreU(dst + 2 * j, _mm_packs_epi32(a, b));
    StoreU(dst + 2 * j + 16, _mm_packs_epi32(c, d));
  }
  return j;
}

// Frames of 4 bytes, 8 pairs a step: the even 32-bit lanes of four vectors.
std::size_t KeepEven4Sse2(std::uint8_t* dst, const std::uint8_t* src, std::size_t frames) {
  std::size_t j = 0;
  for (; 2 * (j + 8) <= frames; j += 8) {
    const std::uint8_t* s = src + 8 * j;
    const __m128 a = _mm_castsi128_ps(LoadU(s));
    const __m128 b = _mm_castsi128_ps(LoadU(s + 16));
    const __m128 c = _mm_castsi128_ps(LoadU(s + 32));
    const __m128 d = _mm_castsi128_ps(LoadU(s + 48));
    StoreU(dst + 4 * j, _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0))));
    StoreU(dst + 4 * j + 16, _mm_castps_si128(_mm_shuffle_ps(c, d, _MM_SHUFFLE(2, 0, 2, 0))));
  }
  return j;
}

// Frames of 8 bytes, 2 pairs a step: the even 64-bit lanes of two vectors.
std::size_t KeepEven8Sse2(std::uint8_t* dst, const std::uint8_t* src, std::size_t frames) {
  std::size_t j = 0;
  for (; 2 * (j + 2) <= frames; j += 2) {
    const __m128i a = LoadU(src + 16 * j);
    const __m128i b = LoadU(src + 16 * j + 16);
    StoreU(dst + 8 * j, _mm_unpacklo_epi64(a, b));
  }
  return j;
}

// Frames of 3 or 6 bytes: every 24 source bytes (4 or 2 frame pairs) give 12
// bytes of kept frames, gathered from two overlapping loads; four such groups
// a step. Each 16-byte store runs 4 bytes past its 12; the next store (or the
// frame-wise tail) writes those bytes again, and they lie below every source
// byte still to be read. Steps are taken only while whole frame pairs remain,
// so a store never leaves the frames of the block.
template <std::size_t FrameSize>
WAVWIDEN_SSSE3 std::size_t KeepEven3or6Ssse3(std::uint8_t* dst, const std::uint8_t* src, std::size_t frames) {
  static_assert(FrameSize == 3 || FrameSize == 6);
  constexpr std::size_t kKeptPerGroup = 12 / FrameSize;
  // Bytes 0..11 of a group's kept frames: from a = s[0..15] and b = s[8..23].
  const __m128i from_a = FrameSize == 3 ? _mm_setr_epi8(0, 1, 2, 6, 7, 8, 12, 13, 14, -1, -1, -1, -1, -1, -1, -1)
                                        : _mm_setr_epi8(0, 1, 2, 3, 4, 5, 12, 13, 14, 15, -1, -1, -1, -1, -1, -1);
  const __m128i from_b = FrameSize == 3 ? _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, 10, 11, 12, -1, -1, -1, -1)
                                        : _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 8, 9, -1, -1, -1, -1);
  std::size_t j = 0;
  while (2 * (j + 4 * kKeptPerGroup) <= frames) {
    const std::uint8_t* s = src + 2 * j * FrameSize;
    const __m128i a0 = LoadU(s);
    const __m128i b0 = LoadU(s + 8);
    const __m128i a1 = LoadU(s + 24);
    const __m128i b1 = LoadU(s + 32);
    const __m128i a2 = LoadU(s + 48);
    const __m128i b2 = LoadU(s + 56);
    const __m128i a3 = LoadU(s + 72);
    const __m128i b3 = LoadU(s + 80);
    std::uint8_t* d = dst + j * FrameSize;
    StoreU(d, _mm_or_si128(_mm_shuffle_epi8(a0, from_a), _mm_shuffle_epi8(b0, from_b)));
    StoreU(d + 12, _mm_or_si128(_mm_shuffle_epi8(a1, from_a), _mm_shuffle_epi8(b1, from_b)));
    StoreU(d + 24, _mm_or_si128(_mm_shuffle_epi8(a2, from_a), _mm_shuffle_epi8(b2, from_b)));
    StoreU(d + 36, _mm_or_si128(_mm_shuffle_epi8(a3, from_a), _mm_shuffle_epi8(b3, from_b)));
    j += 4 * kKeptPerGroup;
  }
  return j;
}

// Any frame size up to 64 bytes: each step gathers the kept frames of up to
// 128 source bytes (the largest whole number of frame pairs that fits) into
// one 64-byte register with a single two-register byte permute. The loads and
// the store are masked to the step's own bytes, so nothing outside them is
// read or written.
WAVWIDEN_AVX512 std::size_t KeepEvenAvx512(std::uint8_t* dst, const std::uint8_t* src, std::size_t frames,
                                           std::size_t frame_size) {
  const std::size_t pairs = 64 / frame_size;  // per step
  const std::size_t in = 2 * pairs * frame_size;
  const std::size_t out = pairs * frame_size;
  alignas(64) std::uint8_t gather_bytes[64] = {};
  for (std::size_t p = 0; p < out; ++p) {
    gather_bytes[p] = static_cast<std::uint8_t>(2 * frame_size * (p / frame_size) + p % frame_size);
  }
  const __m512i gather = _mm512_load_si512(gather_bytes);
  const __mmask64 low_mask = in >= 64 ? ~0ull : (1ull << in) - 1;
  const __mmask64 high_mask = in <= 64 ? 0 : ~0ull >> (128 - in);
  const __mmask64 out_mask = out == 64 ? ~0ull : (1ull << out) - 1;
  std::size_t j = 0;
  for (; 2 * (j + 2 * pairs) <= frames; j += 2 * pairs) {
    const std::uint8_t* s = src + 2 * j * frame_size;
    const __m512i a0 = _mm512_maskz_loadu_epi8(low_mask, s);
    const __m512i b0 = _mm512_maskz_loadu_epi8(high_mask, s + 64);
    const __m512i a1 = _mm512_maskz_loadu_epi8(low_mask, s + in);
    const __m512i b1 = _mm512_maskz_loadu_epi8(high_mask, s + in + 64);
    std::uint8_t* d = dst + j * frame_size;
    _mm512_mask_storeu_epi8(d, out_mask, _mm512_permutex2var_epi8(a0, gather, b0));
    _mm512_mask_storeu_epi8(d + out, out_mask, _mm512_permutex2var_epi8(a1, gather, b1));
  }
  for (; 2 * (j + pairs) <= frames; j += pairs) {
    const std::uint8_t* s = src + 2 * j * frame_size;
    const __m512i a = _mm512_maskz_loadu_epi8(low_mask, s);
    const __m512i b = _mm512_maskz_loadu_epi8(high_mask, s + 64);
    _mm512_mask_storeu_epi8(dst + j * frame_size, out_mask, _mm512_permutex2var_epi8(a, gather, b));
  }
  return j;
}

// Frames of 4-byte words rearranged 16 input bytes at a time: each step
// loads 16 // in_frame frames and stores their output with one byte shuffle
// per 16 output bytes (or half of one), the controls built once from the map.
WAVWIDEN_SSSE3 std::size_t ShuffleWordsSsse3(const std::uint8_t* src, std::size_t frames, std::size_t in_channels,
                                             const int* map, std::size_t out_channels, std::uint8_t* dst) {
  const std::size_t in_frame = 4 * in_channels;
  const std::size_t step = 16 / in_frame;  // frames a step
  const std::size_t out_bytes = 4 * out_channels * step;
  const std::size_t regs = (out_bytes + 15) / 16;
  alignas(16) std::uint8_t control[4][16];
  for (std::size_t q = 0; q < 16 * regs; ++q) {
    const std::size_t j = q / (4 * out_channels);  // frame within the step
    const std::size_t k = q % (4 * out_channels) / 4;
    const int m = q < out_bytes ? map[k] : -1;
    // A byte with its top bit set shuffles in a zero.
    control[q / 16][q % 16] =
        m < 0 ? 0x80 : static_cast<std::uint8_t>(j * in_frame + static_cast<std::size_t>(m) * 4 + q % 4);
  }
  __m128i c[4];
  for (std::size_t r = 0; r < regs; ++r) c[r] = _mm_load_si128(reinterpret_cast<const __m128i*>(control[r]));
  std::size_t f = 0;
  if (out_bytes == 8) {
    for (; f + step <= frames; f += step, src += 16, dst += 8) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), _mm_shuffle_epi8(LoadU(src), c[0]));
    }
    return f;
  }
  for (; f + step <= frames; f += step, src += 16, dst += out_bytes) {
    const __m128i v = LoadU(src);
    for (std::size_t r = 0; r < regs; ++r) StoreU(dst + 16 * r, _mm_shuffle_epi8(v, c[r]));
  }
  return f;
}

#endif  // WAVWIDEN_X86_64

}  // namespace

std::size_t ShuffleWords(const std::uint8_t* src, std::size_t frames, std::size_t in_channels, const int* map,
                         std::size_t out_channels, std::uint8_t* dst) {
#if WAVWIDEN_X86_64
  const bool fits = (in_channels == 1 || in_channels == 2 || in_channels == 4) &&
                    out_channels * 4 * (16 / (4 * in_channels)) <= 64 && out_channels > 0;
  // Every output byte must be a whole multiple of 8 or 16 bytes a step.
  const std::size_t out_bytes = fits ? out_channels * 4 * (16 / (4 * in_channels)) : 0;
  if (fits && (out_bytes == 8 || out_bytes % 16 == 0) && MachineIsa() >= Isa::kSsse3) {
    return ShuffleWordsSsse3(src, frames, in_channels, map, out_channels, dst);
  }
#else
  (void)src, (void)frames, (void)in_channels, (void)map, (void)out_channels, (void)dst;
#endif
  return 0;
}

void Widen(WidenMap map, std::uint8_t* buf, std::size_t n) {
  std::size_t rest = n;  // samples 0..rest-1 still to widen
#if WAVWIDEN_X86_64
  const Isa isa = MachineIsa();
  switch (map) {
    case WidenMap::S16_LE_to_S24_LE:
      rest = isa >= Isa::kAvx512Vbmi ? Widen16Avx512<false>(buf, rest) : rest;
      rest = Widen16Sse2<false>(buf, rest);
      break;
    case WidenMap::S16_LE_to_S32_LE:
      rest = isa >= Isa::kAvx512Vbmi ? Widen16Avx512<true>(buf, rest) : rest;
      rest = Widen16Sse2<true>(buf, rest);
      break;
    case WidenMap::S24_3LE_to_S24_LE:
      rest = isa >= Isa::kAvx512Vbmi ? Widen24Avx512<false>(buf, rest) : rest;
      rest = isa >= Isa::kSsse3 ? Widen24Ssse3<false>(buf, rest) : rest;
      break;
    case WidenMap::S24_3LE_to_S32_LE:
      rest = isa >= Isa::kAvx512Vbmi ? Widen24Avx512<true>(buf, rest) : rest;
      rest = isa >= Isa::kSsse3 ? Widen24Ssse3<true>(buf, rest) : rest;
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
#if WAVWIDEN_X86_64
  const Isa isa = MachineIsa();
  if (isa >= Isa::kAvx512Vbmi && frame_size >= 1 && frame_size <= 64) {
    done = KeepEvenAvx512(buf, src, m, frame_size);
  } else if (frame_size == 2) {
    done = KeepEven2Sse2(buf, src, m);
  } else if (frame_size == 4) {
    done = KeepEven4Sse2(buf, src, m);
  } else if (frame_size == 8) {
    done = KeepEven8Sse2(buf, src, m);
  } else if (frame_size == 3 && isa >= Isa::kSsse3) {
    done = KeepEven3or6Ssse3<3>(buf, src, m);
  } else if (frame_size == 6 && isa >= Isa::kSsse3) {
    done = KeepEven3or6Ssse3<6>(buf, src, m);
  }
#endif
  // The rest frame by frame; a known size lets each copy be a few moves.
  switch (frame_size) {
    case 2:
      KeepEvenFrames<2>(buf, src, done, kept, 2);
      break;
    case 3:
      KeepEvenFrames<3>(buf, src, done, kept, 3);
      break;
    case 4:
      KeepEvenFrames<4>(buf, src, done, kept, 4);
      break;
    case 6:
      KeepEvenFrames<6>(buf, src, done, kept, 6);
      break;
    case 8:
      KeepEvenFrames<8>(buf, src, done, kept, 8);
      break;
    case 12:
      KeepEvenFrames<12>(buf, src, done, kept, 12);
      break;
    default:
      KeepEvenFrames<0>(buf, src, done, kept, frame_size);
      break;
  }
  return kept;
}

}  // namespace convert
