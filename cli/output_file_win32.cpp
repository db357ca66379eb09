// The file system side of cli/output_file.h on Windows: exclusive creation
// (CREATE_NEW), a byte-range lock for "a run holds this temporary", and
// MoveFileExW for the rename, with or without replacing.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>

#include "cli/output_file.h"
#include "cli/tree.h"
#include "wav/sys.h"
#include "wav/sys_win32.h"

namespace cli {
namespace {

using wav::win32::WideName;

// The lock that marks a temporary as held: one byte far past any end of
// file, so that it never stands in the way of a read or a write of the
// file's bytes (Windows' locks are mandatory), through this handle or the
// one --verify reads the file back through.
constexpr DWORD kLockLow = 0xFFFFFFFE;
constexpr DWORD kLockHigh = 0x7FFFFFFF;

bool Lock(HANDLE h, bool wait) {
  OVERLAPPED at{};
  at.Offset = kLockLow;
  at.OffsetHigh = kLockHigh;
  const DWORD flags = LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
  return LockFileEx(h, flags, 0, 1, 0, &at) != 0;
}

// Every access shared: the temporary is renamed into place and removed by
// name while this run holds it open.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace

int CreateTemporary(const std::string& final_name, std::string& temporary, wav::FileStatus* created) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    temporary = TemporaryName(final_name);
    const HANDLE h = CreateFileW(WideName(temporary).c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                                 CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      wav::win32::Failed();
      // A name another run took meanwhile: another name.
      if (errno == EEXIST) continue;
      return -1;
    }
    // Where the file system has no locks, the file is written unlocked.
    Lock(h, true);
    const int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(h), _O_BINARY);
    if (fd < 0) {
      CloseHandle(h);
      DeleteFileW(WideName(temporary).c_str());
      errno = EMFILE;
      return -1;
    }
    if (created != nullptr) {
      *created = {};
      created->links = 0;
      wav::FileStatus st;
      if (wav::StatusOf(fd, st)) *created = st;
    }
    return fd;
  }
  errno = EEXIST;
  return -1;
}

std::vector<std::string> ListFolder(const std::string& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW entry{};
  const HANDLE find = FindFirstFileW(WideName(JoinPath(folder, "*")).c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    names.push_back(wav::win32::Narrow(entry.cFileName));
  } while (FindNextFileW(find, &entry));
  FindClose(find);
  return names;
}

bool RemoveUnlocked(const std::string& name, int& error) {
  const HANDLE h = CreateFileW(WideName(name).c_str(), GENERIC_READ | DELETE, kShareAll, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;  // gone already, or not ours to open
  bool taken = false;
  // Held by a run under way: its file. Otherwise the lock keeps a run that
  // has just created a file of this name from writing into it while it goes.
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileInformationByHandle(h, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 && Lock(h, false)) {
    FILE_DISPOSITION_INFO remove{};
    remove.DeleteFile = TRUE;
    error = SetFileInformationByHandle(h, FileDispositionInfo, &remove, sizeof remove)
                ? 0
                : wav::win32::ErrnoOf(GetLastError());
    taken = true;
  }
  CloseHandle(h);
  return taken;
}

bool MakeFoldersFor(const std::string& name) {
  const std::string folder = ParentOf(name);
  wav::FileStatus st;
  if (wav::StatusOfName(folder, st)) {
    if (st.folder()) return true;
    errno = ENOTDIR;
    return false;
  }
  if (errno != ENOENT || folder == name) return false;
  if (!MakeFoldersFor(folder)) return false;
  // Another job may make the same folder at the same moment.
  if (!CreateDirectoryW(WideName(folder).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    return wav::win32::Failed();
  }
  return true;
}

// A new file takes the folder's permissions (inherited ACLs) on Windows, as
// the one it replaces did: nothing to give.
void TakeOverAttributes(const std::string&, int) {}

bool ReplacedFile(const std::string& output, std::string& target) {
  // Symbolic links are rare on Windows and need rights to make: the output
  // is replaced by its name.
  wav::FileStatus st;
  if (!wav::StatusOfName(output, st)) return false;
  target = output;
  return true;
}

void RemoveFile(const std::string& name) { DeleteFileW(WideName(name).c_str()); }

bool PutInPlace(const std::string& temporary, const std::string& final_name, bool replace) {
  // Without MOVEFILE_REPLACE_EXISTING the move refuses a file of that name
  // (ERROR_ALREADY_EXISTS, EEXIST): the no-replace rename. With it, the
  // file is replaced in one step.
  const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
  if (MoveFileExW(WideName(temporary).c_str(), WideName(final_name).c_str(), flags)) return true;
  return wav::win32::Failed();
}

}  // namespace cli
