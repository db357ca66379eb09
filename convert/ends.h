#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "convert/chunk_note.h"
#include "convert/endpoints.h"
#include "wav/header_reader.h"
#include "wav/metadata.h"
#include "wav/outcome.h"
#include "wav/report.h"
#include "wav/sys.h"
#include "wav/wave_state.h"

namespace convert {

// The two ends of a run, as the block loop sees them: what differs between
// a file and a stream, or between a named output, a descriptor and a file
// created for the run, is answered here, so that the loop itself asks no
// end what kind it is. Each end owns what it opens and closes it when it
// goes; the state's InHandle and OutHandle name the descriptors meanwhile.

// A total of sample bytes that only the end of the input gives.
inline constexpr std::int64_t kToTheEnd = -1;

// The metadata chunks a run carries into its output, and a note for each
// that it cannot, saying why.
struct KeptMetadata {
  std::vector<wav::KeptChunk> before;  // between the RIFF header and the data chunk, in their order
  std::vector<wav::KeptChunk> after;   // behind the samples
  std::vector<ChunkNote> left_out;
};

// Where the samples come from: read through the same reader that walked
// the header, from the first sample byte on.
class InputEnd {
 public:
  virtual ~InputEnd() = default;

  // Walks the header again where the input is read anew (a file, whose
  // walk the report then shows a second time), leaving the reader at the
  // first sample byte. A stream was walked once, when it was chosen, and
  // stands there already.
  virtual wav::Status Walk(wav::WaveState& state, wav::Report& report) = 0;

  // Whether the length is unknown until the end comes, before Walk: the
  // progress is counted in bytes read then.
  virtual bool LengthUnknown(const wav::WaveState& state) const = 0;

  // The sample bytes to convert, after Walk, or kToTheEnd. A file's are all
  // there; a stream's may end before the size its header declared.
  virtual std::int64_t Total(const wav::WaveState& state) = 0;
  virtual bool HoldsTotal() const = 0;
  // Whether the samples were taken to the end of the input, whatever the
  // header said (after Total).
  bool runs_to_end() const { return runs_to_end_; }
  // A file's first sample byte, where its samples were read from; -1 for a
  // stream (after Total).
  std::int64_t samples_at() const { return samples_at_; }
  // What was made of a data chunk of size 0 (after Total).
  wav::EmptyData empty_data() const { return empty_data_; }

  // Up to n sample bytes into buf: from a file n, fewer only at its end;
  // from a stream what has come, without waiting for more once anything
  // has. bytes is -1 with error set when a read failed (ECANCELED: a stop
  // request ended the wait for a stream); ended, once the input has
  // nothing more.
  struct Got {
    std::int64_t bytes = 0;
    bool ended = false;
    int error = 0;
  };
  virtual Got Read(std::uint8_t* buf, std::size_t n) = 0;

  // The input's identity, to tell whether the output would write over it.
  virtual std::optional<wav::FileId> Id() const = 0;

  // The metadata chunks to carry over, total being Total's answer: a
  // file's, on both sides of its samples, by where they lie; a stream's,
  // those its walk passed (passed), held there.
  virtual KeptMetadata Metadata(const wav::WaveState& state, std::int64_t total,
                                const std::vector<wav::Chunk>* passed) = 0;

  // Readies the input for a run's blocks (a pipe gets a wider buffer).
  virtual void ReadyForBlocks() {}

  // Makes the end that reads source; state.InHandle names a file's
  // descriptor while the end holds it open.
  static std::unique_ptr<InputEnd> Of(const Source& source, wav::WaveState& state);

 protected:
  bool runs_to_end_ = false;
  std::int64_t samples_at_ = -1;
  wav::EmptyData empty_data_ = wav::EmptyData::None;
};

// Where the converted file goes.
class OutputEnd {
 public:
  virtual ~OutputEnd() = default;

  // Looks at the output before anything is written: whether its header can
  // be kept current (sized) and where it starts. OutputOpenFailed, with
  // the reason, for a descriptor that takes no WAV file at all.
  virtual wav::Status Look() = 0;
  bool sized() const { return sized_; }
  std::int64_t header_at() const { return header_at_; }

  // Writing the output would write over the input of that identity.
  virtual bool IsInput(const std::optional<wav::FileId>& input) const = 0;

  // Opens the output (how: for a named one) into state.OutHandle;
  // OutputOpenFailed, with the reason, where it cannot be.
  virtual wav::Status Open(OutputOpen how) = 0;
  int fd() const { return handle_; }

  // The writer of the output's bytes, which a stop wakes (wake_fd).
  virtual std::unique_ptr<wav::StopAwareWriter> Writer(int wake_fd) const = 0;
  // Readies the output for a run's blocks (a pipe gets a wider buffer).
  virtual void ReadyForBlocks() const {}

  // Makes the end that writes sink; state.OutHandle names the descriptor
  // while the run writes it.
  static std::unique_ptr<OutputEnd> Of(const Sink& sink, wav::WaveState& state);

 protected:
  explicit OutputEnd(int& handle) : handle_(handle) {}
  int& handle_;
  bool sized_ = true;
  std::int64_t header_at_ = 0;
};

}  // namespace convert
