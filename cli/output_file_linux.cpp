// The file system side of cli/output_file.h on Linux: exclusive creation
// and flock(2) locks, descriptors of deep folders (Reach), the no-replace
// rename.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "cli/output_file.h"
#include "cli/reach.h"
#include "cli/tree.h"

namespace cli {

int CreateTemporary(const std::string& final_name, std::string& temporary, wav::FileStatus* created) {
  // A run that finds a temporary file unlocked removes it. One may find ours
  // between its creation and our lock: it then holds the lock while it
  // removes the file, we wait for the lock and find the file gone, and
  // create another under a new name.
  for (int attempt = 0; attempt < 8; ++attempt) {
    temporary = TemporaryName(final_name);
    const Reach reach(temporary);
    if (reach.error() != 0) {
      errno = reach.error();
      return -1;
    }
    const int fd = ::openat(reach.dir(), reach.last(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return -1;
    // Where the file system has no locks, the file is written unlocked; no
    // run removes a temporary there either, since that takes the lock too.
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    wav::FileStatus st;
    const bool looked = wav::StatusOf(fd, st);
    if (!looked || st.links > 0) {
      if (created != nullptr) {
        *created = {};
        created->links = 0;
        if (looked) *created = st;
      }
      return fd;
    }
    ::close(fd);
  }
  errno = EEXIST;
  return -1;
}

std::vector<std::string> ListFolder(const std::string& folder) {
  std::vector<std::string> names;
  const Reach reach(folder);
  const int fd = reach.error() != 0 ? -1 : ::openat(reach.dir(), reach.last(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(fd < 0 ? nullptr : ::fdopendir(fd), ::closedir);
  if (!dir && fd >= 0) ::close(fd);
  while (const dirent* entry = dir ? ::readdir(dir.get()) : nullptr) names.emplace_back(entry->d_name);
  return names;
}

bool RemoveUnlocked(const std::string& name, int& error) {
  const Reach reach(name);
  if (reach.error() != 0) return false;
  const int fd = ::openat(reach.dir(), reach.last(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;  // gone already
  struct stat st {};
  struct stat now {};
  bool taken = false;
  // Held by a run under way: its file. Otherwise the lock keeps a run that
  // has just created a file of this name from writing into it while it goes.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
      ::fstatat(reach.dir(), reach.last(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == st.st_dev &&
      now.st_ino == st.st_ino) {
    error = ::unlinkat(reach.dir(), reach.last(), 0) == 0 ? 0 : errno;
    taken = true;
  }
  ::close(fd);
  return taken;
}

bool MakeFoldersFor(const std::string& name) {
  const std::string folder = ParentOf(name);
  wav::FileStatus st;
  if (StatName(folder, st) == 0) {
    if (st.folder()) return true;
    errno = ENOTDIR;
    return false;
  }
  if (errno != ENOENT || folder == name) return false;
  if (!MakeFoldersFor(folder)) return false;
  const Reach reach(folder);
  if (reach.error() != 0) {
    errno = reach.error();
    return false;
  }
  // Another job may make the same folder at the same moment.
  if (::mkdirat(reach.dir(), reach.last(), 0777) != 0 && errno != EEXIST) return false;
  return true;
}

void TakeOverAttributes(const std::string& replaced, int fd) {
  const Reach reach(replaced);
  struct stat st {};
  if (reach.error() != 0 || ::fstatat(reach.dir(), reach.last(), &st, 0) != 0) return;
  // The owner first: a change of owner clears the set-id bits again.
  struct stat mine {};
  if (::fstat(fd, &mine) == 0 && (mine.st_uid != st.st_uid || mine.st_gid != st.st_gid)) {
    if (::fchown(fd, st.st_uid, st.st_gid) != 0) {
      // Not ours to give (only root may): the group alone, where we may.
      [[maybe_unused]] const int ignored = ::fchown(fd, static_cast<uid_t>(-1), st.st_gid);
    }
  }
  ::fchmod(fd, st.st_mode & 07777);
}

bool ReplacedFile(const std::string& output, std::string& target) {
  if (output.size() < PATH_MAX) {
    char* real = ::realpath(output.c_str(), nullptr);
    if (real == nullptr) return false;
    target = real;
    std::free(real);
    return true;
  }
  // Deeper than realpath reaches: the links of the last part followed by
  // hand. The folders above need no resolving, the temporary file going
  // beside the target whatever they are called.
  target = output;
  for (int links = 0;; ++links) {
    wav::FileStatus st;
    if (LStatName(target, st) != 0) return false;
    if (st.kind != wav::FileKind::Link) return true;
    if (links == 40) {
      errno = ELOOP;
      return false;
    }
    const Reach reach(target);
    std::string to(PATH_MAX, '\0');
    const ssize_t n = ::readlinkat(reach.dir(), reach.last(), to.data(), to.size());
    if (n < 0) return false;
    to.resize(static_cast<std::size_t>(n));
    target = to.front() == '/' ? to : JoinPath(ParentOf(target), to);
  }
}

void RemoveFile(const std::string& name) {
  const Reach reach(name);
  if (reach.error() == 0) ::unlinkat(reach.dir(), reach.last(), 0);
}

bool PutInPlace(const std::string& temporary, const std::string& final_name, bool replace) {
  const Reach from(temporary);
  const Reach to(final_name);
  if (from.error() != 0 || to.error() != 0) {
    errno = from.error() != 0 ? from.error() : to.error();
    return false;
  }
  if (replace) return ::renameat(from.dir(), from.last(), to.dir(), to.last()) == 0;
  if (::renameat2(from.dir(), from.last(), to.dir(), to.last(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the no-replace rename: a look first, then the plain
  // rename, which leaves a moment in which a new file could be overwritten.
  struct stat st {};
  if (::fstatat(to.dir(), to.last(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    errno = EEXIST;
    return false;
  }
  return ::renameat(from.dir(), from.last(), to.dir(), to.last()) == 0;
}

}  // namespace cli
