#pragma once

// What a playback device takes, and the output chosen for an input from it
// (--for). No ALSA here: alsa_device.cpp fills a DeviceTakes by asking the
// device, and everything below is plain arithmetic on it, so that the choice
// can be tested without a sound card.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "convert/modes.h"

namespace cli {

// The values of one hardware parameter (rates, channel counts) a device
// takes.
struct TakenValues {
  std::vector<std::uint32_t> listed;  // the values tried and taken, ascending
  std::uint32_t min = 0;              // the range the device declares
  std::uint32_t max = 0;
  bool whole_range = false;  // every value from min to max is taken (a converting device such as plughw)

  bool Takes(std::uint32_t v) const;
  // v when taken; otherwise the nearest taken value above v, or else the
  // highest below it. 0 when nothing is taken at all.
  std::uint32_t Nearest(std::uint32_t v) const;
  // "44100/48000/96000" or "4000-192000".
  std::string Shown() const;
};

struct DeviceTakes {
  bool s24 = false;  // S24_LE
  bool s32 = false;  // S32_LE
  TakenValues rates;
  TakenValues channels;

  // Whether the device takes the sample format of this name ("S24_LE").
  bool Takes(std::string_view format) const;
  // Takes, for convert::ModeForPlayer.
  std::function<bool(std::string_view)> Formats() const;
};

// The rates tried on every device: those of CDs, video, DAT and their
// multiples, as devices list them.
const std::vector<std::uint32_t>& StandardRates();

// Why a device cannot play what wavwiden-cli writes with these options, or
// empty when it can. asked: the mode the options chose; rate and channels:
// those of --rate and --channels/--map, 0 when not given. device: the name as
// given.
std::string DeviceRefusal(const std::string& device, const DeviceTakes& takes, convert::Mode asked, std::uint32_t rate,
                          int channels);

// The output for one input on a device that passed DeviceRefusal; explicit
// rate or channels (non-zero) are kept.
struct DeviceChoice {
  std::uint32_t rate = 0;
  int channels = 0;
  bool drops_channels = false;  // the device takes fewer channels than the input has
};
DeviceChoice ChooseForDevice(const DeviceTakes& takes, std::uint32_t input_rate, int input_channels, std::uint32_t rate,
                             int channels);

// A device's line in --list-devices, after its name: "S24_LE/S32_LE,
// 44100/48000 Hz, 2/8 channels".
std::string DescribeTakes(const DeviceTakes& takes);

}  // namespace cli
