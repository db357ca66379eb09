#include <string>

#include "convert/run.h"

namespace convert {

std::string DefaultOutputName(const std::string& input_name, bool half_rate) {
  // The last four bytes go: exactly ".wav" for a WAV name. Where the cut would
  // fall inside a multi-byte UTF-8 character, the whole character goes too, so
  // the proposal is always a valid name.
  std::size_t stem = input_name.size() > 4 ? input_name.size() - 4 : 0;
  // A name that is not valid UTF-8 loses at most the three continuation bytes
  // a character can have.
  for (int i = 0; i < 3 && stem > 0 && (static_cast<unsigned char>(input_name[stem]) & 0xC0) == 0x80; ++i) --stem;
  return input_name.substr(0, stem) + (half_rate ? "_HALF.wav" : "_LE.wav");
}

}  // namespace convert
