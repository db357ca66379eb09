/*
 * Picks the input file out of argv in a single pass.
 */
#include "app/arguments.h"

#include <string_view>

std::optional<std::string> FileArgument(int argc, const char* const* argv) {
  bool options_end = false;
  for (int i = 1; i < argc && argv[i] != nullptr; ++i) {
    const std::string_view argument = argv[i];
    if (!options_end && argument == "--") {
      options_end = true;
      continue;
    }
    // Skipped even after "--", so an empty name is never returned; front() below also needs a
    // non-empty argument.
    if (argument.empty()) continue;
    if (!options_end && argument.front() == '-') continue;
    return std::string(argument);
  }
  return std::nullopt;
}
