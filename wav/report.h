#pragma once

#include <cstdint>
#include <string_view>

#include "wav/outcome.h"

namespace wav {

// Where the engine reports what it does: one line at a time, and a progress
// position from 0 to 100. The window writes to its memo and progress bar, the
// command line to the terminal, the tests to a recording.
class Report {
 public:
  virtual ~Report() = default;
  virtual void AddLine(std::string_view line) = 0;
  virtual void SetProgress(int position) = 0;
  // Progress of a run whose total is not known (a stream that does not say
  // how long it is): the input bytes read so far.
  virtual void SetProgressBytes(std::int64_t /*bytes*/) {}
  // The line that says how a walk or a run ended: an error, or the run's end
  // line. The memo's words unless a front end has its own.
  virtual void AddOutcome(Outcome outcome) { AddLine(MemoLine(outcome)); }
  // The line that says how many bytes of an incomplete last frame the output
  // left out. The memo's words unless a front end has its own.
  virtual void AddPartialFrame(std::int64_t bytes) { AddLine(WithNumber(kPartialFrame, bytes)); }
};

}  // namespace wav
