#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "cli/options.h"
#include "wav/sys.h"

namespace cli {

// "-" names the standard input as an INPUT and the standard output as -o's
// FILE, so that wavwiden-cli can stand in a pipe:
//   sox song.flac -t wav - | wavwiden-cli - -o - | aplay -D hw:0
inline constexpr std::string_view kStdio = "-";
inline bool IsStdio(const std::string& name) { return name == kStdio; }

// How the two streams are named in messages.
inline constexpr std::string_view kStdinName = "(standard input)";
inline constexpr std::string_view kStdoutName = "(standard output)";

// An input or output name as messages show it: the two streams by their
// names above, a file's name made safe for a terminal.
std::string ShownInput(const std::string& name);
std::string ShownOutput(const std::string& name);

// The file an input is: the standard input's for "-".
std::optional<wav::FileId> InputId(const std::string& name);

// What is wrong with the use of "-" on a command line, or an empty string.
std::string CheckStdioUsage(const Options& options);

// Why this command must not run where its streams are: WAV data is not
// written to, nor read from, a terminal. Empty when it may run.
std::string RefuseTerminals(const Options& options, std::FILE* out);

}  // namespace cli
