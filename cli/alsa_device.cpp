/*
 * Finds out through alsa-lib which formats, rates and channel counts a playback device takes, and
 * which playback devices there are. QueryDevice opens the PCM, loads its full configuration space
 * and tests single values against it; the tests leave that space as it was, so their order does
 * not matter. Its result becomes Ok only at the very end, and QueryFailure words the other
 * outcomes. PlaybackDevices stands apart and needs no query before it. Both set the process-wide
 * error handler first, so that alsa-lib prints nothing of its own.
 */
#include "cli/alsa_device.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli/language.h"

namespace cli {
namespace {

// The values of [min, max] among candidates that the device takes.
TakenValues Probe(std::vector<std::uint32_t> candidates, std::uint32_t min, std::uint32_t max,
                  const std::function<bool(std::uint32_t)>& takes) {
  // An interval open at an end (as the null device's rates end below
  // 2^32 - 1) leaves that bound out.
  if (min < max && !takes(min)) ++min;
  // Runs after min may have moved up: of a range of two values whose lower one is refused, one
  // value is left, so min never passes max here.
  if (min < max && !takes(max)) --max;
  TakenValues v;
  v.min = min;
  v.max = max;
  // The bounds are tried too, so a device's lowest and highest values are listed even when they
  // are in no list of usual ones.
  candidates.push_back(min);
  candidates.push_back(max);
  std::sort(candidates.begin(), candidates.end());
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  // Holds until a candidate inside the range is refused; those outside it are skipped and say
  // nothing.
  v.whole_range = true;
  for (const std::uint32_t c : candidates) {
    if (c < min || c > max) continue;
    if (takes(c)) {
      v.listed.push_back(c);
    } else {
      v.whole_range = false;
    }
  }
  // Matters when min is above max: every candidate is then skipped, and the flag would still be
  // true with nothing taken.
  if (v.listed.empty()) v.whole_range = false;
  return v;
}

// alsa-lib prints its own lines on stderr ("ALSA lib pcm.c:2666:... Unknown
// PCM hw:9"); the user is told once, in our words, instead.
void Quiet(const char*, int, const char*, int, const char*, ...) {}

void SilenceAlsa() { snd_lib_error_set_handler(Quiet); }

// Closes the PCM on every way out of QueryDevice, early returns included.
struct PcmCloser {
  void operator()(snd_pcm_t* pcm) const { snd_pcm_close(pcm); }
};
struct HwParamsFree {
  void operator()(snd_pcm_hw_params_t* hw) const { snd_pcm_hw_params_free(hw); }
};

// The channel counts tried one by one; a device declaring more is taken at
// its word for the rest of its range when it takes all of these.
constexpr std::uint32_t kChannelsTried = 32;

}  // namespace

DeviceQuery QueryDevice(const std::string& name) {
  SilenceAlsa();
  DeviceQuery q;
  snd_pcm_t* raw = nullptr;
  // Non-blocking, so that a device in use gives an error at once instead of holding the command
  // until it is free.
  const int opened = snd_pcm_open(&raw, name.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
  if (opened < 0) {
    q.error = opened;
    // For example, -ENODEV gives Absent, while -EACCES is in neither list and gives Failed, where
    // QueryFailure adds ALSA's own words.
    q.result = opened == -EBUSY || opened == -EAGAIN                        ? DeviceQuery::Result::Busy
               : opened == -ENOENT || opened == -ENODEV || opened == -ENXIO ? DeviceQuery::Result::Absent
                                                                            : DeviceQuery::Result::Failed;
    return q;
  }
  const std::unique_ptr<snd_pcm_t, PcmCloser> pcm(raw);
  snd_pcm_hw_params_t* hw_raw = nullptr;
  if (snd_pcm_hw_params_malloc(&hw_raw) < 0) {
    // The result stays at its default, Failed, on this return and the next, though the device did
    // open.
    q.error = -ENOMEM;
    return q;
  }
  const std::unique_ptr<snd_pcm_hw_params_t, HwParamsFree> hw(hw_raw);
  // Fills hw with all the device can do; the tests and bounds below mean nothing before it.
  if (const int any = snd_pcm_hw_params_any(pcm.get(), hw.get()); any < 0) {
    q.error = any;
    return q;
  }
  q.takes.s24 = snd_pcm_hw_params_test_format(pcm.get(), hw.get(), SND_PCM_FORMAT_S24_LE) == 0;
  q.takes.s32 = snd_pcm_hw_params_test_format(pcm.get(), hw.get(), SND_PCM_FORMAT_S32_LE) == 0;

  unsigned rate_min = 0;
  unsigned rate_max = 0;
  int dir = 0;
  // The direction written to dir is not used: Probe finds an excluded bound by testing it.
  snd_pcm_hw_params_get_rate_min(hw.get(), &rate_min, &dir);
  snd_pcm_hw_params_get_rate_max(hw.get(), &rate_max, &dir);
  // Rates no device lists, to tell one that converts to any rate.
  std::vector<std::uint32_t> rates = StandardRates();
  // With fixed rates from 44100 to 192000, 44101 and 191999 are refused and whole_range ends
  // false; a device that resamples takes them, and they are then listed as well. With a single
  // rate of 48000, all three lie outside the range and are skipped.
  for (const std::uint32_t odd : {rate_min + 1, 44101u, rate_max - 1}) rates.push_back(odd);
  q.takes.rates = Probe(rates, rate_min, rate_max,
                        [&](std::uint32_t r) { return snd_pcm_hw_params_test_rate(pcm.get(), hw.get(), r, 0) == 0; });

  unsigned channels_min = 0;
  unsigned channels_max = 0;
  snd_pcm_hw_params_get_channels_min(hw.get(), &channels_min);
  snd_pcm_hw_params_get_channels_max(hw.get(), &channels_max);
  std::vector<std::uint32_t> counts;
  for (std::uint32_t c = 1; c <= kChannelsTried; ++c) counts.push_back(c);
  // For a device of 2 to 64 channels this tries 2 to 32, and 64 as the upper bound.
  q.takes.channels = Probe(counts, channels_min, channels_max, [&](std::uint32_t c) {
    return snd_pcm_hw_params_test_channels(pcm.get(), hw.get(), c) == 0;
  });
  q.result = DeviceQuery::Result::Ok;
  return q;
}

std::string QueryFailure(const std::string& name, const DeviceQuery& query) {
  switch (query.result) {
    case DeviceQuery::Result::Ok:
      return {};
    case DeviceQuery::Result::Busy:
      return Format(_("the ALSA device %s is busy: another program is playing on it"), name.c_str());
    case DeviceQuery::Result::Absent:
      return Format(_("there is no ALSA playback device %s (--list-devices names them)"), name.c_str());
    case DeviceQuery::Result::Failed:
      break;
  }
  return Format(_("cannot open the ALSA device %s for playback (%s)"), name.c_str(), snd_strerror(query.error));
}

std::vector<NamedDevice> PlaybackDevices() {
  SilenceAlsa();
  std::vector<NamedDevice> devices;
  void** hints = nullptr;
  // When the hints cannot be had, the cards below are still listed.
  if (snd_device_name_hint(-1, "pcm", &hints) == 0) {
    for (void** h = hints; *h != nullptr; ++h) {
      // Each string is the caller's to free and may be null, hence the checks before use and the
      // frees after the test, which run for skipped entries too.
      char* name = snd_device_name_get_hint(*h, "NAME");
      char* desc = snd_device_name_get_hint(*h, "DESC");
      char* ioid = snd_device_name_get_hint(*h, "IOID");
      // No IOID: for playback and capture both.
      if (name != nullptr && (ioid == nullptr || std::string(ioid) != "Input")) {
        std::string first_line = desc != nullptr ? desc : "";
        // Without a line break find gives npos, and substr then keeps the whole text.
        first_line = first_line.substr(0, first_line.find('\n'));
        devices.push_back({name, first_line});
      }
      std::free(name);
      std::free(desc);
      std::free(ioid);
    }
    snd_device_name_free_hint(hints);
  }

  // Starting from -1 asks for the first card, and -1 comes back after the last; the device loop
  // below works the same way.
  for (int card = -1; snd_card_next(&card) == 0 && card >= 0;) {
    snd_ctl_t* ctl = nullptr;
    // A card whose control does not open is passed over and the others are still listed.
    if (snd_ctl_open(&ctl, ("hw:" + std::to_string(card)).c_str(), 0) < 0) continue;
    snd_ctl_card_info_t* info = nullptr;
    snd_ctl_card_info_alloca(&info);
    const std::string card_name = snd_ctl_card_info(ctl, info) == 0 ? snd_ctl_card_info_get_name(info) : "";
    for (int device = -1; snd_ctl_pcm_next_device(ctl, &device) == 0 && device >= 0;) {
      snd_pcm_info_t* pcm_info = nullptr;
      snd_pcm_info_alloca(&pcm_info);
      // Device, subdevice and stream select what snd_ctl_pcm_info looks up, so they are set before
      // the call.
      snd_pcm_info_set_device(pcm_info, static_cast<unsigned>(device));
      snd_pcm_info_set_subdevice(pcm_info, 0);
      snd_pcm_info_set_stream(pcm_info, SND_PCM_STREAM_PLAYBACK);
      if (snd_ctl_pcm_info(ctl, pcm_info) < 0) continue;  // a device for capture only
      const std::string where = std::to_string(card) + "," + std::to_string(device);
      const std::string description = card_name + ", " + snd_pcm_info_get_name(pcm_info);
      // Both names reach the same device: hw: takes only what the hardware does, plughw: converts
      // format, rate and channels on the way.
      devices.push_back({"hw:" + where, description});
      devices.push_back({"plughw:" + where, description});
    }
    snd_ctl_close(ctl);
  }
  return devices;
}

std::string AlsaError(int error) { return snd_strerror(error); }

// Frees alsa-lib's cached global configuration, which a later open would have to read again.
void ReleaseAlsa() { snd_config_update_free_global(); }

}  // namespace cli
