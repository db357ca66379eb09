/*
 * Lists what ALSA's playback devices take and fits conversions to one chosen device. Fitting goes
 * in two stages that share the options: FitToDevice asks the device once and stores the output
 * mode and what the device takes, then Batch::FitDevice works out each file's rate and channels
 * from that stored answer without asking again. FitToDevice must therefore have succeeded before
 * Batch::FitDevice runs, as the latter dereferences options_.device unchecked. On Windows both
 * option functions only refuse.
 */
#include "cli/device_command.h"

#include <cstdint>
#include <string>
#include <vector>

#ifndef _WIN32
#include "cli/alsa_device.h"
#endif
#include "cli/batch.h"
#include "cli/device_fit.h"
#include "cli/language.h"
#include "cli/stdio.h"

namespace cli {

#ifdef _WIN32

// Playback devices are ALSA's, and Windows has no ALSA: both options refuse.
int ListDevices(std::FILE*, std::FILE* err) {
  std::fprintf(err, "%s: %s\n", kProgramName.data(), _("--list-devices asks ALSA, which Windows does not have"));
  return kExitFailed;
}

// The text returned is the refusal itself, since only an empty string lets the run go on; the
// options stay untouched.
std::string FitToDevice(Options*) { return _("--for asks ALSA, which Windows does not have"); }

#else

int ListDevices(std::FILE* out, std::FILE* err) {
  const std::vector<NamedDevice> devices = PlaybackDevices();
  if (devices.empty()) std::fprintf(err, "%s: %s\n", kProgramName.data(), _("ALSA names no playback device"));
  for (const NamedDevice& d : devices) {
    const DeviceQuery q = QueryDevice(d.name);
    std::string line;
    // Busy is told apart before the general failure test, which would otherwise catch it too and
    // print an ALSA error instead. The formats are looked at only once the query is known to be
    // Ok.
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
  ReleaseAlsa();
  return kExitConverted;
}

std::string FitToDevice(Options* options) {
  const DeviceQuery q = QueryDevice(options->for_device);
  // Released before the result is looked at, so that the early returns below need no cleanup of
  // their own.
  ReleaseAlsa();
  if (q.result != DeviceQuery::Result::Ok) return QueryFailure(options->for_device, q);
  const int channels = options->channels != 0 ? options->channels : static_cast<int>(options->shape.map.size());
  if (std::string refusal = DeviceRefusal(options->for_device, q.takes, options->mode, options->shape.rate, channels);
      !refusal.empty()) {
    return refusal;
  }
  options->mode = *convert::ModeForPlayer(options->mode, q.takes.Formats());
  options->device = q.takes;
  return {};
}

#endif

int Batch::FitDevice(File& f, const wav::WaveState& state) {
  const auto in_rate = static_cast<std::uint32_t>(state.Freq);
  const int in_channels = state.Channel;
  // A channel map outranks the plain count here: a map of 2 entries gives 2 whatever
  // options_.channels holds.
  const int explicit_channels = f.shape.map.empty() ? options_.channels : static_cast<int>(f.shape.map.size());
  const DeviceChoice c = ChooseForDevice(*options_.device, in_rate, in_channels, f.shape.rate, explicit_channels);
  // Written only for a real change of rate: 44100 Hz in and 48000 Hz chosen stores 48000, while an
  // equal choice leaves the field as it was.
  if (c.rate != in_rate) f.shape.rate = c.rate;
  if (!options_.quiet) {
    const std::string format(convert::RowOf(options_.mode).output_format);
    // The counts decide the words of both halves, each on its own.
    const std::string chosen = Format(
        P_("%s takes %s, %u Hz, %d channel", "%s takes %s, %u Hz, %d channels", static_cast<unsigned long>(c.channels)),
        options_.for_device.c_str(), format.c_str(), static_cast<unsigned>(c.rate), c.channels);
    const std::string from = Format(P_("converting %s from %u Hz, %d channel", "converting %s from %u Hz, %d channels",
                                       static_cast<unsigned long>(in_channels)),
                                    ShownInput(f.source.input).c_str(), static_cast<unsigned>(in_rate), in_channels);
    f.lines.push_back({true, Format(_("%s: %s"), chosen.c_str(), from.c_str()), 0, false, {}, true});
  }
  // Outside the test of quiet above, so the warning joins the file's lines in a quiet run too.
  if (c.drops_channels) {
    f.lines.push_back({true,
                       Format(P_("warning: %s takes at most %d channel: only the first %d of the input's %d are kept",
                                 "warning: %s takes at most %d channels: only the first %d of the input's %d are kept",
                                 static_cast<unsigned long>(c.channels)),
                              options_.for_device.c_str(), c.channels, c.channels, in_channels),
                       0,
                       true,
                       {},
                       true});
  }
  // 0 stands for the input's own count: 6 channels cut to 2 return 2, but 2 kept as 2 return 0.
  return c.channels == in_channels ? 0 : c.channels;
}

}  // namespace cli
