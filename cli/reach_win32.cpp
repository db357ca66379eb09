// Deep names (reach.h) on Windows: a name of any length is given whole to
// the W calls, as a \\?\ name where it is long (wav/sys_win32.cpp), so a
// Reach is the name itself.
#include <cerrno>

#include "cli/reach.h"
#include "wav/sys.h"

namespace cli {

Reach::Reach(const std::string& name) : dir_(wav::kCurrentFolder), last_(name), name_(name) {}

Reach::~Reach() = default;

int StatName(const std::string& name, wav::FileStatus& st) { return wav::StatusOfName(name, st, true) ? 0 : -1; }

int LStatName(const std::string& name, wav::FileStatus& st) { return wav::StatusOfName(name, st, false) ? 0 : -1; }

}  // namespace cli
