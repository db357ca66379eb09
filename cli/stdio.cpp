// wavwiden-cli in a pipe: the standard input as INPUT, the standard output as
// the output. The engine does the work (a stream source, a descriptor sink);
// this is what the command line adds around it.
#include "cli/stdio.h"

#include <algorithm>
#include <cerrno>
#include <optional>

#include "cli/language.h"
#include "cli/messages.h"
#include "cli/reach.h"
#include "cli/terminal.h"
#include "convert/endpoints.h"
#include "wav/byte_reader.h"
#include "wav/input_choice.h"

namespace cli {

std::string ShownInput(const std::string& name) { return IsStdio(name) ? std::string(kStdinName) : EscapeName(name); }

std::string ShownOutput(const std::string& name) { return IsStdio(name) ? std::string(kStdoutName) : EscapeName(name); }

std::optional<wav::FileId> InputId(const std::string& name) {
  return IsStdio(name) ? wav::FileIdOf(wav::kStdin) : IdOf(name);
}

std::string CheckStdioUsage(const Options& options) {
  const auto count = std::count_if(options.inputs.begin(), options.inputs.end(), IsStdio);
  if (count > 1) return _("the standard input (-) can be only one INPUT");
  // The default output name comes from the input's name, and a stream has none.
  if (count == 1 && options.output.empty()) {
    return _("the standard input (-) needs -o FILE, or -o - for the standard output");
  }
  return {};
}

std::string RefuseTerminals(const Options& options, std::FILE* out) {
  // As compressors do: binary data on a terminal helps nobody, and a terminal
  // as the input would wait for a WAV file to be typed.
  if (IsStdio(options.output) && wav::IsTerminal(wav::DescriptorOf(out))) {
    return _("will not write WAV data to a terminal (redirect the standard output, or pipe it to a player)");
  }
  const bool from_stdin = std::any_of(options.inputs.begin(), options.inputs.end(), IsStdio);
  if (from_stdin && wav::IsTerminal(wav::kStdin)) {
    return _("will not read WAV data from a terminal (redirect the standard input, or pipe a WAV stream into it)");
  }
  return {};
}

}  // namespace cli
