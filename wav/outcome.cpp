/*
 * Maps each outcome to fixed memo text and puts a count into a text that has a place for one.
 * Neither function keeps state, and the views returned point at constants, so they never dangle.
 */
#include "wav/outcome.h"

namespace wav {

std::string_view MemoLine(Outcome outcome) {
  switch (outcome) {
    case Outcome::Ok:
      return kFinished;
    case Outcome::CannotOpenInput:
      return kOpenFailed;
    case Outcome::NoFmtChunk:
      return {};
    case Outcome::UnsupportedInput:
      return kUnsupportedInput;
    case Outcome::InputChanged:
      return kInputChanged;
    case Outcome::OutputIsInput:
      return kOutputIsInput;
    case Outcome::OutputTooLarge:
      return kOutputTooLarge;
    case Outcome::OutputOpenFailed:
      return kOutputOpenFailed;
    case Outcome::ReadFailed:
      return kReadFailed;
    case Outcome::WriteFailed:
      return kWriteFailed;
    case Outcome::NoMemory:
      return kNoMemory;
    case Outcome::FilterFailed:
      return kFilterFailed;
    case Outcome::Stopped:
      return kStopped;
    case Outcome::NoDataChunk:
    case Outcome::HeaderCutShort:
      return {};
  }
  // Reached only by a value outside the enumerators, as each has its case above; without a default
  // label, compilers can warn about a new one left out.
  return {};
}

std::string WithNumber(std::string_view text, long long number) {
  std::string line(text);
  const std::size_t at = line.find("%1");
  // Only the first mark is replaced, its 2 characters giving way to however many digits there are:
  // "a%1b" with 12 becomes "a12b". A text without the mark comes back unchanged.
  if (at != std::string::npos) line.replace(at, 2, std::to_string(number));
  return line;
}

}  // namespace wav
