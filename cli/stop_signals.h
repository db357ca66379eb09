#pragma once

#include <atomic>

namespace cli {

// Ctrl-C (SIGINT) and SIGTERM while wavwiden-cli converts. The first asks the
// run to stop after the block it is on, so that its output stays a valid WAV
// file of the blocks written; wakes every thread that waits for a pipe (see
// wake_fd); and puts back the default action of both, so that a second one
// ends the program at once (the output is still valid then, as after a kill).
// A signal that was ignored when the program started (a job started in the
// background by a shell) stays ignored.
//
// One object at a time; it installs the handlers for its whole life.
class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Set by the first signal; a run looks at it between blocks.
  const std::atomic<bool>* flag() const;

  // The signal that asked for the stop, or 0 while none has.
  int signal() const;

  // A descriptor that turns readable with the first signal and stays so: a
  // thread that waits for a pipe in poll(2) with it is woken, whichever
  // thread the kernel delivered the signal to. -1 if it could not be made.
  int wake_fd() const;
};

}  // namespace cli
