#include "cli/messages.h"

#include <cstring>

#include "cli/language.h"
#include "wav/header_reader.h"

namespace cli {

std::string Cause(wav::Outcome outcome, Stage stage, const std::string& output, const wav::WaveState& state) {
  using wav::Outcome;
  const bool again = stage == Stage::Run;
  switch (outcome) {
    case Outcome::Ok:
      return {};
    case Outcome::CannotOpenInput:
      return again ? _("cannot open the input again") : _("cannot open the input");
    case Outcome::NoFmtChunk:
      if (again) return _("the input's header could not be read again");
      return Format(_("no \"fmt \" chunk within the first %d bytes: not a WAV file"), wav::kScanBound);
    case Outcome::UnsupportedInput:
      if (again) return _("not a PCM WAV file of S24_3LE or S16_LE samples");
      return Format(_("not a PCM WAV file of S24_3LE or S16_LE samples (bits per sample %d, bytes per frame %d, "
                      "channels %d)"),
                    state.NBit, state.NBlock, state.Channel);
    case Outcome::InputChanged:
      return _("the input's format changed while it was being converted");
    case Outcome::OutputIsInput:
      return Format(_("the output %s is the input itself"), output.c_str());
    case Outcome::OutputTooLarge:
      return _("the output would pass the 4 GiB limit of a WAV file");
    case Outcome::OutputOpenFailed:
      return Format(_("cannot create the output %s"), output.c_str());
    case Outcome::ReadFailed:
      return _("reading the input failed");
    case Outcome::WriteFailed:
      return Format(_("writing the output %s failed"), output.c_str());
    case Outcome::NoMemory:
      return _("out of memory");
    case Outcome::FilterFailed:
      return _("the low-pass filter failed");
    case Outcome::Stopped:
      return Format(_("stopped: %s holds only the part converted before the stop, as a valid WAV file"),
                    output.c_str());
  }
  return _("failed");
}

std::string WithError(const std::string& cause, int error) {
  return error == 0 ? cause : cause + " (" + std::strerror(error) + ")";
}

}  // namespace cli
