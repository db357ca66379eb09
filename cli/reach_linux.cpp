#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>

#include "cli/reach.h"
#include "cli/tree.h"

namespace cli {

Reach::Reach(const std::string& name) : dir_(AT_FDCWD), last_(name), name_(name) {
  if (name.size() < PATH_MAX) return;
  const std::string folder = ParentOf(name);
  last_ = std::string(LastPart(name));
  // O_PATH: a folder that may be searched but not listed is still reached,
  // as it is by a name.
  constexpr int kFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  int at = AT_FDCWD;
  std::size_t from = 0;
  if (folder.front() == '/') {
    at = ::open("/", kFlags);
    from = 1;
  }
  // The folder in pieces that each fit in one name, cut at slashes.
  while (at != -1 && from < folder.size()) {
    std::size_t end = folder.size();
    if (end - from >= PATH_MAX - 1) {
      end = folder.rfind('/', from + PATH_MAX - 2);
      if (end == std::string::npos || end <= from) end = folder.size();  // one part too long: the call says so
    }
    const int next = ::openat(at, folder.substr(from, end - from).c_str(), kFlags);
    const int error = errno;
    if (at != AT_FDCWD) ::close(at);
    at = next;
    errno = error;
    from = end + 1;
  }
  if (at == -1) {
    error_ = errno;
    return;
  }
  dir_ = at;
  name_ = "/proc/self/fd/" + std::to_string(at) + "/" + last_;
}

Reach::~Reach() {
  if (dir_ >= 0) ::close(dir_);
}

namespace {

int StatAt(const std::string& name, wav::FileStatus& st, int flags) {
  const Reach reach(name);
  if (reach.error() != 0) {
    errno = reach.error();
    return -1;
  }
  return wav::StatusAt(reach.dir(), reach.last(), st, (flags & AT_SYMLINK_NOFOLLOW) == 0) ? 0 : -1;
}

}  // namespace

int StatName(const std::string& name, wav::FileStatus& st) { return StatAt(name, st, 0); }

int LStatName(const std::string& name, wav::FileStatus& st) { return StatAt(name, st, AT_SYMLINK_NOFOLLOW); }

}  // namespace cli
