// The folder walk (walk.h) on Windows, with FindFirstFileW.
#include <windows.h>

#include <cerrno>
#include <limits>

#include "cli/tree.h"
#include "cli/walk.h"
#include "wav/sys_win32.h"

namespace cli {

const PathStyle kSystemPaths = kWindowsPaths;

const std::size_t kLongName = std::numeric_limits<std::size_t>::max();

namespace {

// Lists one folder at a time, files before subfolders, and records paths relative to root_ with
// "/" between parts. seen_ is the caller's set, so a folder already entered in it is not descended
// into again, even from another walk.
class Walker {
 public:
  Walker(std::string root, std::set<wav::FileId>& seen) : root_(std::move(root)), seen_(seen) {}

  void Walk(const std::string& below) {
    const std::string folder = below.empty() ? root_ : JoinPath(root_, below);
    WIN32_FIND_DATAW entry{};
    const HANDLE find = FindFirstFileW(wav::win32::WideName(JoinPath(folder, "*")).c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) {
      // Must come before the next line, which takes its error from errno.
      wav::win32::Failed();
      found_.push_back({below, 0, errno, std::nullopt});
      return;
    }
    // Subfolders wait here until this folder's find handle is closed, so deep trees don't hold one
    // open handle per level.
    std::vector<std::string> folders;
    do {
      const std::string name = wav::win32::Narrow(entry.cFileName);
      if (name == "." || name == "..") continue;
      const std::string path = below.empty() ? name : below + "/" + name;
      const bool link = (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
      if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        // Never through a link (a junction, a symbolic link): no loops.
        wav::FileStatus st;
        // The order matters: an id enters seen_ only for a non-link whose status could be read.
        if (!link && wav::StatusOfName(JoinPath(root_, path), st) && seen_.insert(st.id).second) {
          folders.push_back(name);
        }
        continue;
      }
      if (!IsWavName(name)) continue;
      wav::FileStatus st;
      if (!wav::StatusOfName(JoinPath(root_, path), st)) {
        // Gone since it was listed, or a link to nothing.
        found_.push_back({path, 0, 0, std::nullopt});
        continue;
      }
      if (st.folder()) continue;
      found_.push_back({path, st.regular() ? st.size : 0, 0, st.id});
    } while (FindNextFileW(find, &entry));
    // Read before FindClose, which may overwrite the last error.
    const DWORD error = GetLastError();
    FindClose(find);
    // A listing that breaks off keeps the entries found so far and adds an error under the
    // folder's own path.
    if (error != ERROR_NO_MORE_FILES) found_.push_back({below, 0, wav::win32::ErrnoOf(error), std::nullopt});
    for (const std::string& name : folders) Walk(below.empty() ? name : below + "/" + name);
  }

  std::vector<Found>& found() { return found_; }

 private:
  std::string root_;
  std::set<wav::FileId>& seen_;
  std::vector<Found> found_;
};

}  // namespace

std::vector<Found> WalkFolder(const std::string& root, std::set<wav::FileId>& seen) {
  Walker walker(root, seen);
  walker.Walk("");
  return std::move(walker.found());
}

std::string ResolvedName(const std::string& name) {
  const std::wstring wide = wav::win32::WideName(name);
  // With no buffer the count includes the terminating null; on success the second call's does not.
  // For C:\a, n is 5 and got is 4.
  const DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (n == 0) return name;
  std::wstring full(n, L'\0');
  const DWORD got = GetFullPathNameW(wide.c_str(), n, full.data(), nullptr);
  // got reaches n only if the full path grew between the calls, for instance after a change of
  // current directory.
  if (got == 0 || got >= n) return name;
  full.resize(got);
  return wav::win32::Narrow(full);
}

}  // namespace cli
