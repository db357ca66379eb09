#include "cli/device_fit.h"

#include <algorithm>

#include "cli/language.h"

namespace cli {

bool TakenValues::Takes(std::uint32_t v) const {
  if (whole_range) return v >= min && v <= max;
  return std::binary_search(listed.begin(), listed.end(), v);
}

std::uint32_t TakenValues::Nearest(std::uint32_t v) const {
  if (Takes(v)) return v;
  if (whole_range) return v < min ? min : max;
  // Upwards first: a higher rate loses nothing of the input, and added
  // channels are silent.
  const auto above = std::lower_bound(listed.begin(), listed.end(), v);
  if (above != listed.end()) return *above;
  return listed.empty() ? 0 : listed.back();
}

std::string TakenValues::Shown() const {
  if (whole_range && max > min) return std::to_string(min) + "-" + std::to_string(max);
  std::string shown;
  // Appended piece by piece: GCC 12 at -O3 takes "/" + a string for an
  // overlapping copy and warns.
  for (const std::uint32_t v : listed) {
    if (!shown.empty()) shown += '/';
    shown += std::to_string(v);
  }
  return shown.empty() ? "none" : shown;
}

const std::vector<std::uint32_t>& StandardRates() {
  static const std::vector<std::uint32_t> rates = {8000,  11025, 16000,  22050,  32000,  44100,  48000,  64000,
                                                   88200, 96000, 176400, 192000, 352800, 384000, 705600, 768000};
  return rates;
}

bool DeviceTakes::Takes(std::string_view format) const {
  if (format == "S24_LE") return s24;
  if (format == "S32_LE") return s32;
  return false;
}

std::function<bool(std::string_view)> DeviceTakes::Formats() const {
  return [this](std::string_view format) { return Takes(format); };
}

std::string DeviceRefusal(const std::string& device, const DeviceTakes& takes, convert::Mode asked, std::uint32_t rate,
                          int channels) {
  const char* name = device.c_str();
  if (!takes.s24 && !takes.s32) return Format(_("the ALSA device %s takes neither S24_LE nor S32_LE"), name);
  // The device takes one of the two, and only the default gives way to the
  // other: what it cannot play is S32_LE, asked for with --s32.
  if (!convert::ModeForPlayer(asked, takes.Formats())) {
    return Format(_("the ALSA device %s does not take S32_LE, only S24_LE (leave out --s32)"), name);
  }
  if (takes.rates.listed.empty() && !takes.rates.whole_range) {
    return Format(_("the ALSA device %s declares no sample rate it takes"), name);
  }
  if (takes.channels.listed.empty() && !takes.channels.whole_range) {
    return Format(_("the ALSA device %s declares no channel count it takes"), name);
  }
  if (rate != 0 && !takes.rates.Takes(rate)) {
    return Format(_("the ALSA device %s does not take %u Hz, only %s Hz"), name, static_cast<unsigned>(rate),
                  takes.rates.Shown().c_str());
  }
  if (channels != 0 && !takes.channels.Takes(static_cast<std::uint32_t>(channels))) {
    return Format(P_("the ALSA device %s does not take %d channel, only %s",
                     "the ALSA device %s does not take %d channels, only %s", static_cast<unsigned long>(channels)),
                  name, channels, takes.channels.Shown().c_str());
  }
  return {};
}

DeviceChoice ChooseForDevice(const DeviceTakes& takes, std::uint32_t input_rate, int input_channels, std::uint32_t rate,
                             int channels) {
  DeviceChoice c;
  c.rate = rate != 0 ? rate : takes.rates.Nearest(input_rate);
  c.channels =
      channels != 0 ? channels : static_cast<int>(takes.channels.Nearest(static_cast<std::uint32_t>(input_channels)));
  // A mono input is copied into every channel; only more channels than the
  // device takes lose some (--channels asked for that itself).
  c.drops_channels = channels == 0 && input_channels > 1 && c.channels < input_channels;
  return c;
}

std::string DescribeTakes(const DeviceTakes& takes) {
  std::string formats = takes.s24 && takes.s32 ? "S24_LE/S32_LE" : takes.s24 ? "S24_LE" : "S32_LE";
  return formats + ", " + takes.rates.Shown() + " Hz, " + takes.channels.Shown() +
         (takes.channels.Shown() == "1" ? " channel" : " channels");
}

}  // namespace cli
