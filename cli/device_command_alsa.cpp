// --list-devices and --for on Linux: what ALSA's playback devices take.
#include "cli/device_command.h"

#include <cstdint>
#include <string>
#include <vector>

#include "cli/alsa_device.h"
#include "cli/device_fit.h"
#include "cli/language.h"
#include "cli/stdio.h"

namespace cli {

int ListDevices(std::FILE* out, std::FILE* err) {
  const std::vector<NamedDevice> devices = PlaybackDevices();
  // An empty list is no failure: the note goes to err, the loop below has nothing to do, and the
  // status is still kExitConverted.
  if (devices.empty()) std::fprintf(err, "%s: %s\n", kProgramName.data(), _("ALSA names no playback device"));
  for (const NamedDevice& d : devices) {
    const DeviceQuery q = QueryDevice(d.name);
    std::string line;
    if (q.result == DeviceQuery::Result::Busy) {
      line = "busy, another program is playing on it";
    } else if (q.result != DeviceQuery::Result::Ok) {
      line = std::string("cannot be opened for playback (") + AlsaError(q.error) + ")";
    } else if (!q.takes.s24 && !q.takes.s32) {
      line = "takes neither S24_LE nor S32_LE";
    } else {
      line = DescribeTakes(q.takes);
    }
    if (d.description.empty()) {
      std::fprintf(out, "%s: %s\n", d.name.c_str(), line.c_str());
    } else {
      std::fprintf(out, "%s: %s (%s)\n", d.name.c_str(), line.c_str(), d.description.c_str());
    }
  }
  // Comes after the loop because each pass may still query a device or ask AlsaError for its text.
  ReleaseAlsa();
  return kExitConverted;
}

std::string FitToDevice(Options* options) {
  const DeviceQuery q = QueryDevice(options->for_device);
  ReleaseAlsa();
  if (q.result != DeviceQuery::Result::Ok) return QueryFailure(options->for_device, q);
  // An explicit count wins, else the size of the channel map: a count of 0 with a map of 2 entries
  // gives 2, and with no map 0, meaning nothing was asked.
  const int channels = options->channels != 0 ? options->channels : static_cast<int>(options->shape.map.size());
  if (std::string refusal = DeviceRefusal(options->for_device, q.takes, options->mode, options->shape.rate, channels);
      !refusal.empty()) {
    // Returned before any option is changed, so a refusal leaves the mode and device as they were.
    return refusal;
  }
  // Dereferenced unchecked, so ModeForPlayer must have an answer for every combination
  // DeviceRefusal lets through.
  options->mode = *convert::ModeForPlayer(options->mode, q.takes.Formats());
  options->device = q.takes;
  return {};
}


}  // namespace cli
