#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "convert/chunk_note.h"
#include "convert/endpoints.h"
#include "convert/plan.h"
#include "wav/header_reader.h"
#include "wav/header_writer.h"
#include "wav/metadata.h"
#include "wav/outcome.h"
#include "wav/report.h"
#include "wav/sys.h"
#include "wav/wave_state.h"

namespace convert {

// The run's own report line; the others are the file format's (wav/outcome.h).
inline constexpr std::string_view kReadSize = "read_size0= ";

struct RunResult {
  wav::Outcome outcome = wav::Outcome::Ok;
  bool ok = false;              // the run reached its end line (outcome Ok)
  wav::OutputFormat format;     // what the output's header declares
  std::int64_t samples = 0;     // samples written, all channels together
  std::int64_t data_bytes = 0;  // the output's data size
  int error = 0;                // errno behind a failed open, read or write
  std::string reason;           // what the filter's library said when it could not be set up
  std::int64_t clipped = 0;     // samples the mode clipped at full scale (the filtered half rate)
  // Of clipped, those clipped before a filter (decoded floats beyond full
  // scale, NaN, infinities), which the filter has no part in.
  std::int64_t clipped_before_filter = 0;
  // Bytes of an incomplete frame at the end of the input, left out of the
  // output (which holds whole frames only); reported with its own line.
  std::int64_t partial_frame_bytes = 0;
  // What became of a data chunk that declared no samples (a file's):
  // reported with a line of its own.
  wav::EmptyData empty_data = wav::EmptyData::None;
  std::int64_t input_at = -1;    // a file's first sample byte, where its samples were read from; -1 for a stream
  std::int64_t input_bytes = 0;  // sample bytes read from the input
  std::int64_t output_data_at = wav::kHeaderSize;  // where the output's samples start, from output_at
  // Where the output's header starts in its file (a descriptor's output is
  // written from where it stands), and whether its header was kept current
  // there (not a pipe, nor a file open for appending).
  std::int64_t output_at = 0;
  bool output_sized = false;
  // The output's header as the run last wrote it, its final sizes in place,
  // without the chunks kept between "fmt " and "data": its first
  // shape.ChunksAt() bytes (38 for the plain header) and the last 8 ("data"
  // and the data size) of the header in the file.
  std::vector<std::uint8_t> header = std::vector<std::uint8_t>(wav::kHeaderSize);
  // What the header holds beyond the plain 46 bytes: a ds64 chunk (RF64), an
  // extensible "fmt " with the channels' speakers.
  wav::HeaderShape shape;
  // Bytes behind the samples: the pad byte after an odd count of sample
  // bytes and the chunks kept there.
  std::int64_t tail_bytes = 0;
  // The metadata chunks the run wrote (keep_metadata), in their order: those
  // before the samples from byte wav::kChunksAt of the output's header on,
  // those after them behind the data's pad byte. Each went in as
  // wav::WriteKeptChunk gives its bytes, with chunk_scale: a file's body
  // read from the input where it lies (at), a stream's from the chunks its
  // walk passed (held).
  std::vector<wav::KeptChunk> chunks_before;
  std::vector<wav::KeptChunk> chunks_after;
  wav::PositionScale chunk_scale;
  // What became of each of the input's metadata chunks (keep_metadata), in
  // the order the run came to them.
  std::vector<ChunkNote> chunk_notes;
};

// When an output's header is RF64 (a ds64 chunk holds its sizes in 64 bits).
enum class Rf64 {
  Never,   // never: an output past the 4 GiB of 32-bit sizes is refused
  Auto,    // where a file's samples, or a stream's declared size, pass 4 GiB before the run starts
  Always,  // every output, a pipe's too
};

// What a front end can tell a run: how to open its output, and while it goes
// on, to stop.
struct RunControl {
  // When set (from any thread, or from a signal handler), the run stops
  // before its next block: the output keeps the blocks written so far, with
  // a header that counts exactly them, and the outcome is Stopped.
  const std::atomic<bool>* stop = nullptr;
  OutputOpen output_open = OutputOpen::CreateOrTruncate;
  // The output's rate and channels where they differ from what the mode
  // gives (the command line's --rate, --channels and --map); null: the mode's.
  const OutputShape* shape = nullptr;
  // A descriptor that turns readable when stop is set, or -1. With it, a run
  // waiting for a pipe (a stream that sends nothing, a reader that takes
  // nothing) stops too: the stream's reader must have been made with the
  // same descriptor (wav::StreamReader), and a descriptor sink is watched
  // here. Without it such a wait ends only when the pipe moves.
  int wake_fd = -1;
  // When set, sees every byte of the output's samples as it is written, in
  // order (to hash what was written).
  std::function<void(const std::uint8_t*, std::size_t)> on_data = nullptr;
  // When set, sees every byte of the metadata chunks the output holds, as
  // they are written (pad bytes too): with behind false the chunks between
  // "fmt " and "data", with behind true the pad byte after an odd count of
  // sample bytes and the chunks after the samples. With on_data and the
  // header in the result, every byte of a written file is accounted for.
  std::function<void(const std::uint8_t*, std::size_t, bool behind)> on_chunks = nullptr;
  // Carry the input's metadata chunks into the output (a file's, on both
  // sides of its samples; a stream's, those before them): the run notes
  // which it kept, which it scaled to the output's rate and which it left
  // out in RunResult::chunk_notes.
  bool keep_metadata = false;
  // A stream's chunks, as its walk passed them (ChooseStream's passed).
  const std::vector<wav::Chunk>* stream_chunks = nullptr;
  // Threads a filter (--half=filter, --rate) may share a file's channels out
  // to; the bytes do not depend on it. The caller counts what else runs at
  // the same time.
  unsigned filter_threads = 1;
  // A dry run: every check the run makes before it opens its output (the
  // header walked again, the output looked at, the 4 GiB limit with the
  // chunks kept and the shape asked for), and then nothing more: the output
  // is not opened, no sample is read, and the outcome is Ok where the run
  // would have gone on to write.
  bool dry_run = false;
  // When set, called on the run's thread after each block, once the block
  // is written and the output's header counts it, before the run looks at
  // stop and reads the next one. The run waits while it runs: a test holds
  // a run here to look at it between two blocks.
  std::function<void()> between_blocks = nullptr;
  // When the output's header is RF64. Where it is not, an output that
  // passes 4 GiB is refused (before the run where its length is known, and
  // from a stream when its samples pass it).
  Rf64 rf64 = Rf64::Never;
  // Write the extensible "fmt " with the channel mask of the input's
  // channels that the output keeps (see KeptChannelMask), where there is
  // one; otherwise, and without it, the plain 18-byte "fmt ".
  bool keep_layout = false;
};

// One whole conversion run: reads the header of input_name again (reporting it
// a second time), creates or truncates output_name, writes the 46-byte header
// and converts the samples block by block, rewriting the header's two size
// fields after every block. state holds the format fields of the input as
// they were read when it was chosen, and FileSize.
RunResult Run(Mode mode, const std::string& input_name, const std::string& output_name, wav::WaveState& state,
              wav::Report& report, const RunControl& control = {});

// The same run from any source into any sink (see endpoints.h). For a stream
// the header is not read again: state holds what its walk found, and the
// report gets no second listing. Where the total is not known, progress is
// reported in bytes read.
RunResult Run(Mode mode, const Source& source, const Sink& sink, wav::WaveState& state, wav::Report& report,
              const RunControl& control = {});

// The name proposed for the output: the input name without its last four
// bytes, plus the mode's name suffix ("_HALF.wav" in the half-rate modes,
// "_LE.wav" otherwise). A multi-byte UTF-8 character that the cut would split
// goes as a whole.
std::string DefaultOutputName(const std::string& input_name, Mode mode);

// The command line's output name for the input at path, in the input's
// folder: the last part of path without its extension (what follows its
// last dot, where that is not empty and the dot does not start the name),
// plus the mode's name suffix ("_HALF.wav" or "_LE.wav"). A name
// that ends in ".wav" in any case loses exactly those four bytes, as
// DefaultOutputName takes them: "sub/x.wave" gives "sub/x_LE.wav", "sub/ab"
// gives "sub/ab_LE.wav", ".hidden" gives ".hidden_LE.wav", "a.b.WAV" gives
// "a.b_LE.wav". Names are bytes; the folders before the last part are kept
// as they are, dots and all. slashes: the characters that end a folder.
std::string OutputNameOf(std::string_view path, Mode mode, std::string_view slashes = wav::kPathSlashes);

}  // namespace convert
