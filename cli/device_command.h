#pragma once

#include <cstdio>
#include <string>

#include "cli/options.h"

namespace cli {

// --list-devices: one line on out for each playback device ALSA names.
// Always succeeds; a device that cannot be opened says so on its line.
int ListDevices(std::FILE* out, std::FILE* err);

// --for: asks options->for_device what it takes, holds --rate, --channels
// and --s32 to it, and settles the output format. Empty when the run may go
// on, else why not, as one line.
std::string FitToDevice(Options* options);

}  // namespace cli
