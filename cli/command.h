#pragma once

#include <cstdio>

namespace cli {

// The whole of wavwiden-cli: reads the command line, converts every INPUT and
// returns the exit status. err_is_terminal decides whether a progress bar is
// drawn on err.
int RunCommand(int argc, const char* const* argv, std::FILE* out, std::FILE* err, bool err_is_terminal);

}  // namespace cli
