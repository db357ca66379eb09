#include "cli/output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>

#include "cli/reach.h"
#include "cli/tree.h"

namespace cli {
namespace {

constexpr std::string_view kPartSuffix = ".part";
constexpr std::size_t kRandomLetters = 6;

// The part of the output's name that its temporary names carry: ".", the
// name and the suffix must fit in one name of the file system.
std::string NameInTemporary(const std::string& final_name) {
  std::string last(LastPart(final_name));
  const std::size_t room = NAME_MAX - 1 - (1 + kRandomLetters + kPartSuffix.size());
  if (last.size() > room) last.resize(room);
  return last;
}

bool IsLetterOrDigit(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// The letters of the temporary names. One getrandom(2) a thread seeds a
// generator (splitmix64) that gives the letters of all its names: a call a
// name costs more than the rest of a short file's name together, and the
// exclusive creation, not the letters, is what keeps two runs apart.
std::uint64_t NextRandom() {
  thread_local std::uint64_t state = [] {
    std::uint64_t seed = 0;
    if (::getrandom(&seed, sizeof seed, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof seed)) {
      // No entropy yet (early boot): a counter, the time and the process id
      // still differ between the temporaries of this and any other process.
      static std::atomic<std::uint64_t> counter{0};
      seed = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
             (static_cast<std::uint64_t>(::getpid()) << 40) ^ (counter++ * 0x9E3779B97F4A7C15ull);
    }
    return seed;
  }();
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

}  // namespace

std::string TemporaryName(const std::string& final_name) {
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  constexpr std::uint64_t kCount = sizeof kLetters - 1;
  std::uint64_t random = NextRandom();
  std::string suffix = ".";
  for (std::size_t i = 0; i < kRandomLetters; ++i, random /= kCount) suffix += kLetters[random % kCount];
  suffix += kPartSuffix;

  // Built by appending: GCC 12 at -O3 takes "." + a string for an
  // overlapping copy and warns.
  std::string name = ".";
  name += NameInTemporary(final_name);
  name += suffix;
  return final_name.find('/') == std::string::npos ? name : JoinPath(ParentOf(final_name), name);
}

bool IsTemporaryOf(const std::string& entry, const std::string& final_name) {
  std::string start = ".";
  start += NameInTemporary(final_name);
  start += ".";
  if (entry.size() != start.size() + kRandomLetters + kPartSuffix.size()) return false;
  if (entry.compare(0, start.size(), start) != 0) return false;
  if (entry.compare(entry.size() - kPartSuffix.size(), kPartSuffix.size(), kPartSuffix) != 0) return false;
  for (std::size_t i = start.size(); i < start.size() + kRandomLetters; ++i) {
    if (!IsLetterOrDigit(entry[i])) return false;
  }
  return true;
}

int CreateTemporary(const std::string& final_name, std::string& temporary, struct stat* created) {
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
    struct stat st {};
    const bool looked = ::fstat(fd, &st) == 0;
    if (!looked || st.st_nlink > 0) {
      if (created != nullptr) {
        *created = {};
        if (looked) *created = st;
      }
      return fd;
    }
    ::close(fd);
  }
  errno = EEXIST;
  return -1;
}

std::vector<Leftovers::Removal> Leftovers::Clear(const std::string& final_name) {
  const std::string folder = ParentOf(final_name);
  std::vector<std::string> candidates;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    auto [it, listing] = parts_.try_emplace(folder);
    if (listing) {
      const Reach reach(folder);
      const int fd = reach.error() != 0 ? -1 : ::openat(reach.dir(), reach.last(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      const std::unique_ptr<DIR, int (*)(DIR*)> dir(fd < 0 ? nullptr : ::fdopendir(fd), ::closedir);
      if (!dir && fd >= 0) ::close(fd);
      // A folder that cannot be listed holds nothing we could remove either.
      while (const dirent* entry = dir ? ::readdir(dir.get()) : nullptr) {
        const std::string_view name = entry->d_name;
        if (name.size() > 1 + kPartSuffix.size() && name.front() == '.' &&
            name.substr(name.size() - kPartSuffix.size()) == kPartSuffix) {
          it->second.emplace_back(name);
        }
      }
      // Named in byte order, whatever order the folder lists them in.
      std::sort(it->second.begin(), it->second.end());
    }
    for (const std::string& name : it->second) {
      if (IsTemporaryOf(name, final_name)) candidates.push_back(name);
    }
  }

  std::vector<Removal> removed;
  for (const std::string& part : candidates) {
    const std::string name = JoinPath(folder, part);
    const Reach reach(name);
    if (reach.error() != 0) continue;
    const int fd = ::openat(reach.dir(), reach.last(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;  // gone already
    struct stat st {};
    struct stat now {};
    // Held by a run under way: its file. Otherwise the lock keeps a run that
    // has just created a file of this name from writing into it while it goes.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::fstatat(reach.dir(), reach.last(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == st.st_dev &&
        now.st_ino == st.st_ino) {
      removed.push_back({part, ::unlinkat(reach.dir(), reach.last(), 0) == 0 ? 0 : errno});
    }
    ::close(fd);
  }
  return removed;
}

bool MakeFoldersFor(const std::string& name) {
  const std::string folder = ParentOf(name);
  struct stat st {};
  if (StatName(folder, st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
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
  struct stat st {};
  if (StatName(replaced, st) != 0) return;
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
    struct stat st {};
    if (LStatName(target, st) != 0) return false;
    if (!S_ISLNK(st.st_mode)) return true;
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
