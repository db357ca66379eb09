#pragma once

#include <string>
#include <string_view>

#include "wav/report.h"
#include "wav/wave_state.h"

namespace wav {

// Report lines of the header walk.
inline constexpr std::string_view kOpenFailed = "ファイルがオープンできません。エラー";
inline constexpr std::string_view kSubChunk1 = "+sub chanck 1";
inline constexpr std::string_view kSubChunk2 = "+sub chanck 2";
inline constexpr std::string_view kNotFmt = "error:head is not fmt ";
inline constexpr std::string_view kNotData = "error:head is not 'data' ";
inline constexpr std::string_view kFactWarning = "warning: fact chanck has";
inline constexpr std::string_view kFoundFmt = " find <fmt >";
inline constexpr std::string_view kFoundData = " find <data>";

// How many bytes each resynchronisation scan reads at most.
inline constexpr int kScanBound = 32768;

// Opens input_name read-only and walks its RIFF/WAVE header, reporting every
// id, size and format value it reads and filling the format fields of state.
// With keepOpen 1 the input stays open in state.InHandle, positioned at the
// first sample byte; with any other value it is closed. False when the input
// cannot be opened or no "fmt " chunk turns up within the scan's bound; then
// no handle is left open.
bool ReadWaveHeader(const std::string& input_name, int keepOpen, WaveState& state, Report& report);

}  // namespace wav
