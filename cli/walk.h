#pragma once

// The folder walk of ExpandInputs (tree.cpp), one implementation a system:
// walk_posix.cpp by descriptors (openat, fdopendir), walk_win32.cpp with the
// W calls.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "wav/sys.h"

namespace cli {

// Whether a name ends in ".wav", in any case.
bool IsWavName(std::string_view name);

// A file found below a folder INPUT, by its path below that folder.
struct Found {
  std::string below;
  std::int64_t size = 0;
  int folder_error = 0;
  std::optional<wav::FileId> id;  // of the file (a link's target), as it was listed
};

// Every WAV file below the folder root, unsorted, and every folder below it
// that could not be read (folder_error). Folders in seen (the output folder,
// one reached twice) are not entered; those entered go into seen.
std::vector<Found> WalkFolder(const std::string& root, std::set<wav::FileId>& seen);

// The absolute form of name with every folder that exists resolved, so that
// two spellings of a name that does not exist yet meet.
std::string ResolvedName(const std::string& name);

// Names at least this long are not given whole to the system (PATH_MAX on
// Linux); FileKeys takes them the long way.
extern const std::size_t kLongName;

}  // namespace cli
