// --list-devices and --for on Windows: playback devices are ALSA's, and
// Windows has no ALSA, so both options refuse.
#include <cstdio>
#include <string>

#include "cli/device_command.h"
#include "cli/language.h"
#include "cli/stdio.h"

namespace cli {

int ListDevices(std::FILE*, std::FILE* err) {
  std::fprintf(err, "%s: %s\n", kProgramName.data(), _("--list-devices asks ALSA, which Windows does not have"));
  return kExitFailed;
}

std::string FitToDevice(Options*) { return _("--for asks ALSA, which Windows does not have"); }

}  // namespace cli
