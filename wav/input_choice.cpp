#include "wav/input_choice.h"

#include <unistd.h>

#include <cerrno>

#include "wav/header_reader.h"
#include "wav/posix_file.h"

namespace wav {

InputChoice ChooseInput(const std::string& name, WaveState& state, Report& report,
                        const std::function<void()>& opened) {
  InputChoice choice;
  state.FileSize = 0;
  // The test open refuses FIFOs and devices, which would hold the program.
  const int fd = OpenInput(name);
  if (fd < 0) {
    choice.error = errno;
    return choice;
  }
  choice.opened = true;
  state.FileSize = MeasureFileSize(name);
  ::close(fd);
  if (opened) opened();

  static_cast<Status&>(choice) = OpenAndWalkHeader(name, AfterWalk::Close, state, report);
  if (!choice.ok()) return choice;
  choice.format = SupportedInput(state);
  if (choice.format == SampleFormat::Unsupported) choice.outcome = Outcome::UnsupportedInput;
  return choice;
}

InputChoice ChooseStream(StreamReader& in, WaveState& state, Report& report, std::vector<Chunk>* passed) {
  InputChoice choice;
  choice.opened = true;
  state.FileSize = 0;
  choice.outcome = WalkWaveHeader(in, state, report, passed);
  if (in.error() != 0) {
    choice.outcome = Outcome::ReadFailed;
    choice.error = in.error();
    return choice;
  }
  if (choice.outcome != Outcome::Ok) return choice;
  choice.format = SupportedInput(state);
  if (choice.format == SampleFormat::Unsupported) choice.outcome = Outcome::UnsupportedInput;
  return choice;
}

}  // namespace wav
