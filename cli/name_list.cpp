// --files-from and --files0-from: INPUTs from a file, as find, a scheduler
// or a split of a library's listing hands them over.
#include "cli/name_list.h"

#include <cerrno>
#include <cstring>
#include <iterator>

#include "cli/language.h"
#include "cli/stdio.h"
#include "cli/terminal.h"
#include "wav/sys.h"

namespace cli {

std::vector<std::string> SplitNameList(std::string_view bytes, bool nul, const std::string& shown, std::string* error) {
  std::vector<std::string> names;
  const char end = nul ? '\0' : '\n';
  // A separator ends a name and starts none: "a\nb\n" gives a and b, as at then equals the size,
  // 4. In "a\n\nb" the second name is empty, and the whole list is refused.
  for (std::size_t at = 0; at < bytes.size();) {
    std::size_t stop = bytes.find(end, at);
    if (stop == std::string_view::npos) stop = bytes.size();
    const std::string_view name = bytes.substr(at, stop - at);
    const std::size_t number = names.size() + 1;
    if (name.empty()) {
      *error = Format(_("%s: name %zu of the list of INPUTs is empty"), shown.c_str(), number);
      return {};
    }
    if (name == kStdio) {
      *error = Format(_("%s: name %zu of the list of INPUTs is -, and the standard input cannot be an INPUT of a list"),
                      shown.c_str(), number);
      return {};
    }
    // Can be true for a list of lines only: with nul set, each name was cut at its first NUL.
    if (name.find('\0') != std::string_view::npos) {
      *error = Format(_("%s: name %zu of the list of INPUTs holds a NUL byte (names that end in NUL are read by "
                        "--files0-from)"),
                      shown.c_str(), number);
      return {};
    }
    names.emplace_back(name);
    at = stop + 1;
  }
  return names;
}

std::string ReadListedInputs(Options* options) {
  const std::string& file = options->files_from;
  const bool from_stdin = IsStdio(file);
  const std::string shown = from_stdin ? std::string(kStdinName) : EscapeName(file);
  const int fd = from_stdin ? wav::kStdin : wav::OpenForReading(file);
  // errno is taken at once, before another call can change it.
  int error = fd < 0 ? errno : 0;
  std::string bytes;
  if (fd >= 0) {
    char buf[65536];
    for (;;) {
      // A read interrupted by a signal (EINTR) is tried again. After any other failure the bytes
      // read so far are dropped, as the error returns before they are split.
      const std::int64_t got = wav::ReadSome(fd, buf, sizeof buf);
      if (got > 0) {
        bytes.append(buf, static_cast<std::size_t>(got));
      } else if (got == 0) {
        break;
      } else if (errno != EINTR) {
        error = errno;
        break;
      }
    }
    // The standard input was not opened here, so it is left open.
    if (!from_stdin) wav::Close(fd);
  }
  if (error != 0) return Format(_("cannot read the list of INPUTs %s (%s)"), shown.c_str(), std::strerror(error));
  std::string split_error;
  std::vector<std::string> names = SplitNameList(bytes, options->files_from_nul, shown, &split_error);
  if (!split_error.empty()) return split_error;
  // Reached only when the whole list was good, so a refused list adds no names at all.
  options->inputs.insert(options->inputs.end(), std::make_move_iterator(names.begin()),
                         std::make_move_iterator(names.end()));
  return {};
}

}  // namespace cli
