#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "wav/byte_reader.h"
#include "wav/metadata.h"
#include "wav/outcome.h"
#include "wav/report.h"
#include "wav/sys.h"
#include "wav/wave_state.h"

namespace wav {

// Report lines of the header walk.
inline constexpr std::string_view kSubChunk1 = "+sub chanck 1";
inline constexpr std::string_view kSubChunk2 = "+sub chanck 2";
inline constexpr std::string_view kNotFmt = "error:head is not fmt ";
inline constexpr std::string_view kNotData = "error:head is not 'data' ";
inline constexpr std::string_view kFactWarning = "warning: fact chanck has";
inline constexpr std::string_view kFoundFmt = " find <fmt >";
inline constexpr std::string_view kFoundData = " find <data>";
// Names a chunk that the walk passed over on its way to "fmt " or "data",
// with its size, where the report shows it nowhere else: " skip <bext> 602".
inline constexpr std::string_view kSkipped = " skip <";

// How many bytes each resynchronisation scan reads at most.
inline constexpr int kScanBound = 32768;

// The report line for a chunk passed over: kSkipped, the id, "> ", the size.
std::string SkippedLine(std::string_view id, std::uint32_t size);

// What becomes of the input once its header is walked.
enum class AfterWalk {
  Close,     // closed again: the input was only looked at
  KeepOpen,  // left open in state.InHandle at the first sample byte, for a run
};

// Opens input_name read-only and walks its RIFF/WAVE header, reporting every
// id, size and format value it reads and filling the format fields of state.
// Ok when the walk got through; CannotOpenInput (errno set) when the input
// does not open, NoFmtChunk when no "fmt " chunk turns up within the scan's
// bound; then no handle is left open.
Outcome ReadWaveHeader(const std::string& input_name, AfterWalk after, WaveState& state, Report& report);

// The same, with the errno of a failed open in the result instead.
Status OpenAndWalkHeader(const std::string& input_name, AfterWalk after, WaveState& state, Report& report);

// Opens input_name read-only into state.InHandle for a walk; where it does
// not open, reports CannotOpenInput and returns it with the open's errno.
Status OpenToWalk(const std::string& input_name, WaveState& state, Report& report);

// The walk itself, on whatever the reader stands in front of: a file or a
// stream, read front to back. Where "fmt " is not the first chunk, or the
// second is not "data", the chunks are followed by their sizes (with the pad
// byte after an odd size) to the one named, one chunk whose id is not text
// (damaged) passed by its size too; only where the sizes lead nowhere (past
// the end, to a second id that is not text) does a byte scan for the name
// decide, and the scan never stops inside a body the sizes passed. Behind
// "fact" the same, where the chunk behind it is not "data" either.
// state.HeaderCut says whether the input ended inside the "fmt " chunk or the
// data chunk's size. Ok, or NoFmtChunk when the scan for "fmt "
// reached its bound. The reader is left just after the chunk size that the
// walk took for the data chunk's (see ReadWaveHeader).
// With passed, the metadata chunks that the sizes led past on their way to
// the samples are added to it, bodies and all (where the sizes led nowhere,
// none are).
Outcome WalkWaveHeader(ByteReader& in, WaveState& state, Report& report, std::vector<Chunk>* passed = nullptr);

// A data chunk that declares no samples (size 0) says nothing by itself:
// a recorder that died before it wrote the size leaves one in front of its
// samples, a writer of an empty file in front of its other chunks. What
// follows it decides.
enum class EmptyData {
  None,       // no such chunk, or nothing at all behind it
  NoSamples,  // chunks behind it to the end of the file, none a "data" chunk: no samples
  LaterData,  // chunks behind it up to a later "data" chunk: that one's samples
  ToTheEnd,   // bytes that do not walk as chunks: samples, read to the end of the file
};

struct AfterEmptyData {
  EmptyData kind = EmptyData::None;
  std::int64_t data_at = 0;     // LaterData: just after the later chunk's size field
  std::uint32_t data_size = 0;  // LaterData: the size it declares
};

// Looks at what follows a data chunk of size 0 whose size field ends at `at`,
// in a file of file_size bytes: the chunks are followed by their sizes (with
// the pad byte after an odd size) while their ids are text. They walk as
// chunks where they end exactly at the end of the file (a last pad byte may
// be missing), or at a "data" chunk of a size other than 0. The reader's
// position is left wherever the look ended.
AfterEmptyData LookPastEmptyData(ByteReader& in, std::int64_t at, std::int64_t file_size);

}  // namespace wav
