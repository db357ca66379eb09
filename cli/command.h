#pragma once

#include <cstdio>

namespace cli {

class StopSignals;

// The whole of wavwiden-cli: reads the command line, converts every INPUT and
// returns the exit status. err_is_terminal decides whether a progress bar is
// drawn on err. With stop, a signal stops the run under way after its block,
// starts no further INPUT and makes the status 128 + the signal's number.
int RunCommand(int argc, const char* const* argv, std::FILE* out, std::FILE* err, bool err_is_terminal,
               const StopSignals* stop = nullptr);

}  // namespace cli
