#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "wav/byte_reader.h"
#include "wav/metadata.h"
#include "wav/outcome.h"
#include "wav/report.h"
#include "wav/sys.h"
#include "wav/wave_state.h"

namespace wav {

// The outcome (CannotOpenInput until the test open succeeds) and the errno
// behind a failed open, with what was found.
struct InputChoice : Status {
  InputChoice() : Status{Outcome::CannotOpenInput, 0} {}
  bool opened = false;  // the test open succeeded, so the header was walked
  SampleFormat format = SampleFormat::Unsupported;
  std::optional<FileId> id;  // the file's, once it was opened
  int fd = -1;               // ChooseOpenInput: the input, open, when the outcome is Ok
};

// Choosing an input, as step (1) of the window does it and as the command line
// and the tests do it before every run: the test open, the size measured into
// state.FileSize, the header walked (reported to report) with the input closed
// again, and the supported check. When the test open fails nothing is
// reported or measured; FileSize is 0. `opened`, when given, runs between the
// test open and the walk (the window proposes the output name and clears its
// memo there).
InputChoice ChooseInput(const std::string& name, WaveState& state, Report& report,
                        const std::function<void()>& opened = {});

// The same for a run that follows at once (the command line): the test
// open is the one the header is walked through, and where the outcome is Ok
// the input stays open as choice.fd, for convert::Source::Opened; the caller
// closes it. rule: the formats it takes. Stricter than the window's choice:
// HeaderCutShort where the file ends inside its header (ahead of the format
// check), NoDataChunk where the walk found no data chunk.
InputChoice ChooseOpenInput(const std::string& name, WaveState& state, Report& report,
                            InputRule rule = InputRule::TwoFormats);

// Choosing a stream (the standard input): it can be read only once, so its
// header is walked once, here, and a run goes on from where the reader
// stands. FileSize is 0: a stream has no size. ReadFailed (error set) when
// the stream could not be read at all, as a folder on stdin cannot.
// HeaderCutShort and NoDataChunk as for ChooseOpenInput.
InputChoice ChooseStream(StreamReader& in, WaveState& state, Report& report, std::vector<Chunk>* passed = nullptr,
                         InputRule rule = InputRule::TwoFormats);

}  // namespace wav
