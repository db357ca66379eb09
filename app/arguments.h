#pragma once

#include <optional>
#include <string>

// The file named on the command line, `wavwiden FILE` (as a file manager's
// "Open With" starts the program), once Qt has taken its own options out of
// argv: the first argument that is not an option, or the first after "--".
// Other options are ignored, and so are further files.
std::optional<std::string> FileArgument(int argc, const char* const* argv);
