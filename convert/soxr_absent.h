#pragma once

// What half_filter.cpp asks of libsoxr, for a build without it
// (WAVWIDEN_WITHOUT_SOXR): every resampler fails to be made, with the reason
// the filtered modes then report; nothing else is ever called on one.

#include <cstddef>

using soxr_error_t = const char*;
struct soxr;
using soxr_t = soxr*;
struct soxr_io_spec_t {};
struct soxr_quality_spec_t {};
struct soxr_runtime_spec_t {};
enum { SOXR_INT32_I, SOXR_FLOAT64_I };
enum { SOXR_VHQ, SOXR_LINEAR_PHASE };

inline soxr_io_spec_t soxr_io_spec(int, int) { return {}; }
inline soxr_quality_spec_t soxr_quality_spec(int, int) { return {}; }
inline soxr_runtime_spec_t soxr_runtime_spec(unsigned) { return {}; }
inline soxr_t soxr_create(double, double, unsigned, soxr_error_t* error, const soxr_io_spec_t*,
                          const soxr_quality_spec_t*, const soxr_runtime_spec_t*) {
  *error = "this build of wavwiden has no libsoxr";
  return nullptr;
}
inline soxr_error_t soxr_process(soxr_t, const void*, std::size_t, std::size_t*, void*, std::size_t, std::size_t*) {
  return "this build of wavwiden has no libsoxr";
}
inline void soxr_delete(soxr_t) {}
inline const char* soxr_strerror(soxr_error_t error) { return error != nullptr ? error : "no error"; }
