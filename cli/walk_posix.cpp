// The folder walk (walk.h) on Linux.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "cli/reach.h"
#include "cli/tree.h"
#include "cli/walk.h"

namespace cli {

const PathStyle kSystemPaths = kPosixPaths;

const std::size_t kLongName = PATH_MAX;

namespace {

wav::FileId IdFrom(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// Collects every WAV file below a folder. Folders already seen (a bind mount
// can make a loop without a link) and the output folder are not entered
// again. The walk goes by descriptors (openat, fdopendir, fstatat), so that a
// tree deeper than a name may be long is walked whole: each folder is opened
// from the one above it by its own name.
class Walker {
 public:
  Walker(std::string root, std::set<wav::FileId>& seen) : root_(std::move(root)), seen_(seen) {}

  void Walk() {
    const Reach reach(root_);
    const int fd = reach.error() != 0 ? -1 : ::openat(reach.dir(), reach.last(), kFolderFlags);
    if (fd < 0) {
      found_.push_back({"", 0, reach.error() != 0 ? reach.error() : errno, std::nullopt});
      return;
    }
    Walk(fd, "");
  }

  std::vector<Found>& found() { return found_; }

 private:
  static constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

  // Walks the folder open as fd, and closes it. It stays open while the
  // folders in it are walked: they are opened from it.
  void Walk(int fd, const std::string& below) {
    std::vector<std::string> folders;
    List(fd, below, folders);
    for (const std::string& name : folders) {
      const std::string path = below.empty() ? name : below + "/" + name;
      // Never through a link: only what was a folder when it was listed.
      const int sub = ::openat(fd, name.c_str(), kFolderFlags | O_NOFOLLOW);
      if (sub < 0) {
        found_.push_back({path, 0, errno, std::nullopt});
        continue;
      }
      Walk(sub, path);
    }
    ::close(fd);
  }

  // Takes the WAV files of one folder, and notes the folders in it.
  void List(int fd, const std::string& below, std::vector<std::string>& folders) {
    // The listing takes a descriptor of its own and closes it.
    const int listed = ::dup(fd);
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(listed < 0 ? nullptr : ::fdopendir(listed), ::closedir);
    if (!dir) {
      found_.push_back({below, 0, errno, std::nullopt});
      if (listed >= 0) ::close(listed);
      return;
    }
    for (errno = 0; const dirent* entry = ::readdir(dir.get()); errno = 0) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      const std::string path = below.empty() ? std::string(name) : below + "/" + std::string(name);
      struct stat st {};
      if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        // Gone since it was listed; a WAV name is still reported.
        if (IsWavName(name)) found_.push_back({path, 0, 0, std::nullopt});
        continue;
      }
      if (S_ISDIR(st.st_mode)) {
        if (seen_.insert(wav::FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)})
                .second)
          folders.emplace_back(name);
        continue;
      }
      if (!IsWavName(name)) continue;
      std::optional<wav::FileId> id = IdFrom(st);
      if (S_ISLNK(st.st_mode)) {
        struct stat target {};
        id.reset();  // a link to nothing has no id of its own to give
        if (::fstatat(fd, entry->d_name, &target, 0) == 0) {
          if (S_ISDIR(target.st_mode)) continue;  // never followed: no loops
          st = target;
          id = IdFrom(st);
        }
      }
      found_.push_back({path, S_ISREG(st.st_mode) ? static_cast<std::int64_t>(st.st_size) : 0, 0, id});
    }
    if (errno != 0) found_.push_back({below, 0, errno, std::nullopt});
  }

  std::string root_;
  std::set<wav::FileId>& seen_;
  std::vector<Found> found_;
};

// The absolute form of name with every folder that exists resolved, so that
// two spellings of a name that does not exist yet meet.
// A link that points nowhere yet counts as the name it points to: writing
// through it creates that file.
std::string Resolved(const std::string& name, int links) {
  if (char* real = ::realpath(name.c_str(), nullptr)) {
    std::string r = real;
    std::free(real);
    return r;
  }
  const std::string parent = ParentOf(name);
  struct stat st {};
  if (links < 40 && ::lstat(name.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    std::string to(PATH_MAX, '\0');
    const ssize_t n = ::readlink(name.c_str(), to.data(), to.size());
    if (n > 0) {
      to.resize(static_cast<std::size_t>(n));
      return Resolved(to.front() == '/' ? to : JoinPath(parent, to), links + 1);
    }
  }
  const std::string_view last = LastPart(name);
  if (parent == name || last.empty()) return name;
  return JoinPath(Resolved(parent, links), last);
}

}  // namespace

std::vector<Found> WalkFolder(const std::string& root, std::set<wav::FileId>& seen) {
  Walker walker(root, seen);
  walker.Walk();
  return std::move(walker.found());
}

std::string ResolvedName(const std::string& name) { return Resolved(name, 0); }

}  // namespace cli
