#include "cli/output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>

#include "cli/tree.h"

namespace cli {

std::string TemporaryName(const std::string& final_name) {
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::uint8_t random[6];
  if (::getrandom(random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
    // No entropy yet (early boot): a counter, the time and the process id
    // still differ between the temporaries of this and any other process.
    static std::atomic<std::uint64_t> counter{0};
    std::uint64_t x = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                      (static_cast<std::uint64_t>(::getpid()) << 40) ^ (counter++ * 0x9E3779B97F4A7C15ull);
    for (std::uint8_t& r : random) {
      r = static_cast<std::uint8_t>(x);
      x = x >> 8 | x << 56;
    }
  }
  std::string suffix = ".";
  for (const std::uint8_t r : random) suffix += kLetters[r % (sizeof kLetters - 1)];
  suffix += ".part";

  std::string last(LastPart(final_name));
  // ".", the name and the suffix must fit in one name of the file system.
  const std::size_t room = NAME_MAX - 1 - suffix.size();
  if (last.size() > room) last.resize(room);
  const std::string name = "." + last + suffix;
  return final_name.find('/') == std::string::npos ? name : JoinPath(ParentOf(final_name), name);
}

bool MakeFoldersFor(const std::string& name) {
  const std::string folder = ParentOf(name);
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    errno = ENOTDIR;
    return false;
  }
  if (errno != ENOENT || folder == name) return false;
  if (!MakeFoldersFor(folder)) return false;
  // Another job may make the same folder at the same moment.
  if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) return false;
  return true;
}

void TakeOverAttributes(const std::string& replaced, const std::string& temporary) {
  struct stat st {};
  if (::stat(replaced.c_str(), &st) != 0) return;
  // The owner first: a change of owner clears the set-id bits again.
  struct stat mine {};
  if (::stat(temporary.c_str(), &mine) == 0 && (mine.st_uid != st.st_uid || mine.st_gid != st.st_gid)) {
    if (::chown(temporary.c_str(), st.st_uid, st.st_gid) != 0) {
      // Not ours to give (only root may): the group alone, where we may.
      [[maybe_unused]] const int ignored = ::chown(temporary.c_str(), static_cast<uid_t>(-1), st.st_gid);
    }
  }
  ::chmod(temporary.c_str(), st.st_mode & 07777);
}

bool PutInPlace(const std::string& temporary, const std::string& final_name, bool replace) {
  if (replace) return ::rename(temporary.c_str(), final_name.c_str()) == 0;
  if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, final_name.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the no-replace rename: a look first, then the plain
  // rename, which leaves a moment in which a new file could be overwritten.
  struct stat st {};
  if (::lstat(final_name.c_str(), &st) == 0) {
    errno = EEXIST;
    return false;
  }
  return ::rename(temporary.c_str(), final_name.c_str()) == 0;
}

}  // namespace cli
