#include "wav/input_choice.h"

#include <cerrno>

#include "wav/byte_reader.h"
#include "wav/header_reader.h"
#include "wav/sys.h"

namespace wav {

namespace {

InputChoice Choose(const std::string& name, WaveState& state, Report& report, const std::function<void()>& opened,
                   bool keep_open, InputRule rule) {
  InputChoice choice;
  state.FileSize = 0;
  // The test open refuses FIFOs and devices, which would hold the program.
  FileStatus st;
  const int fd = OpenInput(name, st);
  if (fd < 0) {
    choice.error = errno;
    return choice;
  }
  choice.opened = true;
  choice.id = st.id;
  state.FileSize = st.size;
  if (opened) opened();

  // The header is walked through the same open: a second open by the name
  // would cost as much again for a short file.
  state.InHandle = fd;
  {
    FileReader in(fd);
    static_cast<Status&>(choice) = {WalkWaveHeader(in, state, report), 0};
    // The command line names a read that failed (a bad sector, a mount
    // gone) as such, not as what the bytes that did come look like.
    if (keep_open && in.error() != 0) {
      choice.outcome = Outcome::ReadFailed;
      choice.error = in.error();
    }
  }
  state.InHandle = -1;
  // The command line's run follows at once: an input whose header it cannot
  // read to the end, or that has no samples to read, is refused first.
  if (choice.ok() && keep_open && state.HeaderCut && state.RiffFound) choice.outcome = Outcome::HeaderCutShort;
  if (choice.ok()) {
    choice.format = InputFormat(state, rule);
    if (choice.format == SampleFormat::Unsupported) choice.outcome = Outcome::UnsupportedInput;
  }
  if (choice.ok() && keep_open && !state.DataChunkFound) choice.outcome = Outcome::NoDataChunk;
  if (keep_open && choice.ok()) {
    choice.fd = fd;
  } else {
    Close(fd);
  }
  return choice;
}

}  // namespace

InputChoice ChooseInput(const std::string& name, WaveState& state, Report& report,
                        const std::function<void()>& opened) {
  return Choose(name, state, report, opened, false, InputRule::TwoFormats);
}

InputChoice ChooseOpenInput(const std::string& name, WaveState& state, Report& report, InputRule rule) {
  return Choose(name, state, report, {}, true, rule);
}

InputChoice ChooseStream(StreamReader& in, WaveState& state, Report& report, std::vector<Chunk>* passed,
                         InputRule rule) {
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
  if (state.HeaderCut && state.RiffFound) {
    choice.outcome = Outcome::HeaderCutShort;
    return choice;
  }
  choice.format = InputFormat(state, rule);
  if (choice.format == SampleFormat::Unsupported) choice.outcome = Outcome::UnsupportedInput;
  if (choice.ok() && !state.DataChunkFound) choice.outcome = Outcome::NoDataChunk;
  return choice;
}

}  // namespace wav
