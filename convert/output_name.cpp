#include <string>
#include <string_view>

#include "convert/run.h"

namespace convert {

namespace {

// Whether a name ends in ".wav", in any case.
bool EndsInDotWav(std::string_view name) {
  if (name.size() < 4) return false;
  const std::string_view ext = name.substr(name.size() - 4);
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return ext[0] == '.' && lower(ext[1]) == 'w' && lower(ext[2]) == 'a' && lower(ext[3]) == 'v';
}

}  // namespace

std::string DefaultOutputName(const std::string& input_name, Mode mode) {
  // The last four bytes go: exactly ".wav" for a WAV name. Where the cut would
  // fall inside a multi-byte UTF-8 character, the whole character goes too, so
  // the proposal is always a valid name.
  std::size_t stem = input_name.size() > 4 ? input_name.size() - 4 : 0;
  // A name that is not valid UTF-8 loses at most the three continuation bytes
  // a character can have.
  for (int i = 0; i < 3 && stem > 0 && (static_cast<unsigned char>(input_name[stem]) & 0xC0) == 0x80; ++i) --stem;
  return input_name.substr(0, stem) + std::string(RowOf(mode).name_suffix);
}

std::string OutputNameOf(std::string_view path, Mode mode, std::string_view slashes) {
  const std::size_t slash = path.find_last_of(slashes);
  const std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
  const std::string_view last = path.substr(start);
  std::size_t cut = path.size();
  if (EndsInDotWav(last)) {
    // ".wav" in any case, ".wav" alone too: the name every earlier run gave.
    cut = path.size() - 4;
  } else if (const std::size_t dot = last.rfind('.');
             dot != std::string_view::npos && dot > 0 && dot + 1 < last.size()) {
    // An extension: after the last dot, not empty, and not the whole name
    // (".hidden" has none).
    cut = start + dot;
  }
  std::string name(path.substr(0, cut));
  name += RowOf(mode).name_suffix;
  return name;
}

}  // namespace convert
