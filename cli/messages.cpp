#include "cli/messages.h"

#include <cstring>

#include "wav/header_reader.h"

namespace cli {

std::string Cause(wav::Outcome outcome, Stage stage, const std::string& output, const wav::WaveState& state) {
  using wav::Outcome;
  const bool again = stage == Stage::Run;
  switch (outcome) {
    case Outcome::Ok:
      return {};
    case Outcome::CannotOpenInput:
      return again ? "cannot open the input again" : "cannot open the input";
    case Outcome::NoFmtChunk:
      if (again) return "the input's header could not be read again";
      return "no \"fmt \" chunk within the first " + std::to_string(wav::kScanBound) + " bytes: not a WAV file";
    case Outcome::UnsupportedInput:
      if (again) return "not a PCM WAV file of S24_3LE or S16_LE samples";
      return "not a PCM WAV file of S24_3LE or S16_LE samples (bits per sample " + std::to_string(state.NBit) +
             ", bytes per frame " + std::to_string(state.NBlock) + ", channels " + std::to_string(state.Channel) + ")";
    case Outcome::InputChanged:
      return "the input's format changed while it was being converted";
    case Outcome::OutputIsInput:
      return "the output " + output + " is the input itself";
    case Outcome::OutputTooLarge:
      return "the output would pass the 4 GiB limit of a WAV file";
    case Outcome::OutputOpenFailed:
      return "cannot create the output " + output;
    case Outcome::ReadFailed:
      return "reading the input failed";
    case Outcome::WriteFailed:
      return "writing the output " + output + " failed";
    case Outcome::NoMemory:
      return "out of memory";
    case Outcome::FilterFailed:
      return "the low-pass filter failed";
    case Outcome::Stopped:
      return "stopped: " + output + " holds only the part converted before the stop, as a valid WAV file";
  }
  return "failed";
}

std::string WithError(const std::string& cause, int error) {
  return error == 0 ? cause : cause + " (" + std::strerror(error) + ")";
}

}  // namespace cli
