#pragma once

// The one place that asks ALSA: what a playback device takes, and the
// playback devices there are. Everything else works on a DeviceTakes.

#include <string>
#include <vector>

#include "cli/device_fit.h"

namespace cli {

struct DeviceQuery {
  enum class Result { Ok, Busy, Absent, Failed };
  Result result = Result::Failed;
  int error = 0;  // the negative errno ALSA gave, where it did not open
  DeviceTakes takes;
};

// Opens the device for playback without waiting, tries what it takes, and
// closes it again.
DeviceQuery QueryDevice(const std::string& name);

// Why a device that did not open cannot be used, as one line.
std::string QueryFailure(const std::string& name, const DeviceQuery& query);

struct NamedDevice {
  std::string name;         // as --for takes it: "hw:1,0", "plughw:1,0", "default"
  std::string description;  // its first line of description, or empty
};

// Every playback device ALSA names: its configured ones (those not for
// capture only), then hw: and plughw: of each card's playback devices.
std::vector<NamedDevice> PlaybackDevices();

// ALSA's words for one of its error codes.
std::string AlsaError(int error);

// Lets go of the configuration ALSA read, once nothing more is asked.
void ReleaseAlsa();

}  // namespace cli
