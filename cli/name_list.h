#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/options.h"

namespace cli {

// The names of a list of INPUTs as its bytes hold them: one a line, or each
// ended by a NUL byte (nul); the last may lack its end. Empty and says what is
// wrong in *error (after the list's name as messages show it, shown) when a
// name is empty, is "-" (the standard input, which a list cannot name: it
// needs -o, which a list does not take), or, in a list of lines, holds a NUL
// byte (no file's name does: it is a list of --files0-from).
std::vector<std::string> SplitNameList(std::string_view bytes, bool nul, const std::string& shown, std::string* error);

// Reads the list of --files-from or --files0-from (the standard input for
// "-") and adds its names to options->inputs, after those of the command
// line. Returns what is wrong, for a usage error, or an empty string.
std::string ReadListedInputs(Options* options);

}  // namespace cli
