#include "cli/tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <set>
#include <unordered_set>

#include "cli/language.h"
#include "cli/reach.h"
#include "cli/stdio.h"
#include "cli/terminal.h"
#include "convert/run.h"
#include "wav/posix_file.h"

namespace cli {
namespace {

bool IsWavName(std::string_view name) {
  if (name.size() < 4) return false;
  const std::string_view ext = name.substr(name.size() - 4);
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return ext[0] == '.' && lower(ext[1]) == 'w' && lower(ext[2]) == 'a' && lower(ext[3]) == 'v';
}

// A file found below a folder INPUT, by its path below that folder.
struct Found {
  std::string below;
  std::int64_t size = 0;
  int folder_error = 0;
  std::optional<wav::FileId> id;  // of the file (a link's target), as it was listed
};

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
        if (seen_.insert(wav::FileId{st.st_dev, st.st_ino}).second) folders.emplace_back(name);
        continue;
      }
      if (!IsWavName(name)) continue;
      std::optional<wav::FileId> id = wav::FileId{st.st_dev, st.st_ino};
      if (S_ISLNK(st.st_mode)) {
        struct stat target {};
        id.reset();  // a link to nothing has no id of its own to give
        if (::fstatat(fd, entry->d_name, &target, 0) == 0) {
          if (S_ISDIR(target.st_mode)) continue;  // never followed: no loops
          st = target;
          id = wav::FileId{st.st_dev, st.st_ino};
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
std::string Resolved(const std::string& name, int links = 0) {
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

std::string ParentOf(const std::string& name) {
  const std::size_t slash = name.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return name.substr(0, slash);
}

std::string_view LastPart(std::string_view name) {
  const std::size_t slash = name.find_last_of('/');
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

std::string JoinPath(const std::string& folder, std::string_view name) {
  std::string s = folder;
  if (s.empty() || s.back() != '/') s += '/';
  s += name;
  return s;
}

// Keys built by appending: GCC 12 at -O3 takes "x" + a string for an
// overlapping copy and warns.
std::string IdKey(const wav::FileId& id) {
  std::string key = "id ";
  key += std::to_string(id.dev);
  key += ':';
  key += std::to_string(id.ino);
  return key;
}

namespace {

std::string NameKey(const std::string& resolved) {
  std::string key = "name ";
  key += resolved;
  return key;
}

}  // namespace

std::string FileKey(const std::string& name) {
  if (const auto id = IdOf(name)) return IdKey(*id);
  return NameKey(Resolved(name));
}

std::string FileKeys::Key(const std::string& name) {
  const std::string_view last = LastPart(name);
  // Names whose last part is no file's name of its own, and names too long
  // for one call, go the long way.
  if (last.empty() || last == "." || last == ".." || name.size() >= PATH_MAX) return FileKey(name);
  const std::string parent = ParentOf(name);
  auto [it, added] = folders_.try_emplace(parent);
  Folder& folder = it->second;
  if (added) {
    struct stat st {};
    folder.exists = ::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    folder.resolved = Resolved(parent);
  }
  // Where the folder cannot be reached, neither can the name: no id, and
  // realpath(3) and lstat(2) fail on it too, so FileKey resolves its folder.
  if (!folder.exists) return NameKey(JoinPath(folder.resolved, last));
  struct stat st {};
  if (::lstat(name.c_str(), &st) == 0) {
    if (!S_ISLNK(st.st_mode)) return IdKey({st.st_dev, st.st_ino});
    return FileKey(name);  // a link: where it leads
  }
  if (errno != ENOENT) return FileKey(name);
  return NameKey(JoinPath(folder.resolved, last));
}

ExpandedInputs ExpandInputs(const Options& options) {
  ExpandedInputs result;
  const bool half = HalvesTheRate(options.mode);
  const bool out_dir = !options.out_dir.empty();
  std::set<wav::FileId> seen;
  // The output folder is never walked: its files are outputs.
  if (out_dir) {
    struct stat st {};
    if (StatName(options.out_dir, st) == 0 && S_ISDIR(st.st_mode)) seen.insert({st.st_dev, st.st_ino});
  }

  std::vector<bool> found_in_folder;
  for (const std::string& input : options.inputs) {
    struct stat st {};
    // "-" is the standard input, whatever a file of that name may be.
    if (IsStdio(input) || StatName(input, st) != 0 || !S_ISDIR(st.st_mode)) {
      Source s;
      s.input = input;
      if (!options.output.empty()) {
        s.output = options.output;
      } else if (out_dir) {
        s.output = JoinPath(options.out_dir, convert::DefaultOutputName(std::string(LastPart(input)), half));
      } else {
        s.output = convert::DefaultOutputName(input, half);
      }
      s.size = !IsStdio(input) && S_ISREG(st.st_mode) ? static_cast<std::int64_t>(st.st_size) : 0;
      result.sources.push_back(std::move(s));
      found_in_folder.push_back(false);
      continue;
    }
    if (!options.output.empty()) {
      result.usage_error =
          Format(_("-o/--output names one file, and %s is a folder (--out-dir takes one)"), EscapeName(input).c_str());
      return result;
    }
    seen.insert({st.st_dev, st.st_ino});
    Walker walker(input, seen);
    walker.Walk();
    std::vector<Found>& found = walker.found();
    // Byte order: std::string compares as unsigned char, as memcmp does.
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.below < b.below; });
    for (Found& f : found) {
      Source s;
      s.input = f.below.empty() ? input : JoinPath(input, f.below);
      s.output = out_dir ? JoinPath(options.out_dir, convert::DefaultOutputName(f.below, half))
                         : convert::DefaultOutputName(s.input, half);
      s.size = f.size;
      s.folder_error = f.folder_error;
      s.input_id = f.id;
      if (f.id) s.input_key = IdKey(*f.id);
      result.sources.push_back(std::move(s));
      found_in_folder.push_back(f.folder_error == 0);
    }
  }

  // A file found in a folder that is the output of another file of the
  // command (name_LE.wav beside name.wav from an earlier run) is that file's
  // output, not an input.
  FileKeys keys;
  std::unordered_set<std::string> outputs;
  for (Source& s : result.sources) {
    if (s.folder_error != 0) continue;
    s.output_key = keys.Key(s.output);
    outputs.insert(s.output_key);
  }
  std::vector<Source> kept;
  for (std::size_t i = 0; i < result.sources.size(); ++i) {
    Source& s = result.sources[i];
    if (found_in_folder[i] && s.input_key.empty()) s.input_key = keys.Key(s.input);
    if (found_in_folder[i] && outputs.count(s.input_key) != 0) continue;
    kept.push_back(std::move(result.sources[i]));
  }
  result.sources = std::move(kept);
  return result;
}

}  // namespace cli
