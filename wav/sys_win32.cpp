// The system layer (sys.h) on Windows: the W calls on HANDLEs, under the C
// runtime's descriptors so that the rest of the program keeps its ints.
#include <windows.h>
//
#include <bcrypt.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "wav/sys.h"
#include "wav/sys_win32.h"

namespace wav {

const std::string_view kPathSlashes = "/\\";

namespace win32 {

std::wstring Widen(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), w.data(), n);
  return w;
}

std::string Narrow(const std::wstring& utf16) {
  if (utf16.empty()) return {};
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), s.data(), n, nullptr, nullptr);
  return s;
}

std::wstring WideName(const std::string& name) {
  std::wstring w = Widen(name);
  // A \\?\ name is taken as it stands, which allows no '/': ours join
  // names with one.
  if (w.rfind(L"\\\\?\\", 0) == 0) {
    std::replace(w.begin(), w.end(), L'/', L'\\');
    return w;
  }
  // A name that fits is given as it is: relative names stay relative, and
  // the system takes either slash.
  if (w.size() < MAX_PATH - 12) return w;
  std::replace(w.begin(), w.end(), L'/', L'\\');
  const DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
  if (n == 0) return w;
  std::wstring full(n, L'\0');
  const DWORD got = GetFullPathNameW(w.c_str(), n, full.data(), nullptr);
  if (got == 0 || got >= n) return w;
  full.resize(got);
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);  // \\server\share
  return L"\\\\?\\" + full;
}

int ErrnoOf(unsigned long error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_BAD_PATHNAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
    case ERROR_PIPE_NOT_CONNECTED:
      return EPIPE;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_PARAMETER:
      return EINVAL;
    case ERROR_OPERATION_ABORTED:
      return EINTR;
    default:
      return EIO;
  }
}

bool Failed() {
  errno = ErrnoOf(GetLastError());
  return false;
}

std::intptr_t HandleOf(int fd) { return fd < 0 ? -1 : _get_osfhandle(fd); }

}  // namespace win32

namespace {

using win32::Failed;
using win32::WideName;

HANDLE Handle(int fd) {
  const std::intptr_t h = win32::HandleOf(fd);
  return h == -1 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(h);
}

// Our own handle as a descriptor; the descriptor owns it from then on.
int DescriptorFor(HANDLE h, int flags) {
  const int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(h), flags | _O_BINARY);
  if (fd < 0) {
    CloseHandle(h);
    errno = EMFILE;
  }
  return fd;
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool StatusOfHandle(HANDLE h, FileStatus& st, bool link_itself) {
  st = {};
  switch (GetFileType(h)) {
    case FILE_TYPE_DISK:
      break;
    case FILE_TYPE_PIPE:
      st.kind = FileKind::Fifo;
      return true;
    case FILE_TYPE_CHAR:
      st.kind = FileKind::CharDevice;
      return true;
    default:
      if (GetLastError() != NO_ERROR) return Failed();
      st.kind = FileKind::Other;
      return true;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) {
    // Wine cannot say more of a file that a Unix shell redirected onto a
    // standard stream than that it is a file, and its size: an identity
    // nobody can tell is taken as no other file's (a new one each time).
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(h, &size)) return Failed();
    static std::atomic<std::uint64_t> unknown{0};
    st.kind = FileKind::Regular;
    st.size = size.QuadPart;
    st.id = {~std::uint64_t{0}, unknown++};
    return true;
  }
  if (link_itself && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    st.kind = FileKind::Link;
  } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    st.kind = FileKind::Folder;
  } else {
    st.kind = FileKind::Regular;
  }
  st.size = static_cast<std::int64_t>((static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
  // The C runtime's st_ino is 0 for every file: the volume and the file's
  // index on it are what tell two names of one file.
  st.id = {info.dwVolumeSerialNumber, (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
  st.links = info.nNumberOfLinks;
  return true;
}

HANDLE OpenName(const std::string& name, DWORD access, DWORD disposition, DWORD flags) {
  return CreateFileW(WideName(name).c_str(), access, kShareAll, nullptr, disposition,
                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
}

}  // namespace

bool StatusOf(int fd, FileStatus& st) {
  const HANDLE h = Handle(fd);
  if (h == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return false;
  }
  return StatusOfHandle(h, st, false);
}

bool StatusOfName(const std::string& name, FileStatus& st, bool follow) {
  const HANDLE h = OpenName(name, FILE_READ_ATTRIBUTES, OPEN_EXISTING, follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  if (h == INVALID_HANDLE_VALUE) return Failed();
  const bool ok = StatusOfHandle(h, st, !follow);
  CloseHandle(h);
  return ok;
}

bool StatusAt(int, const char* last, FileStatus& st, bool follow) { return StatusOfName(last, st, follow); }

std::int64_t MeasureFileSize(const std::string& name) {
  FileStatus st;
  return StatusOfName(name, st) ? st.size : 0;
}

bool IsFolder(const std::string& name) {
  FileStatus st;
  return StatusOfName(name, st) && st.folder();
}

bool FillClosedStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (Handle(fd) == INVALID_HANDLE_VALUE) {
      const HANDLE h = CreateFileW(L"NUL", fd == 0 ? GENERIC_WRITE : GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
      if (h == INVALID_HANDLE_VALUE) return Failed();
      const int got = DescriptorFor(h, fd == 0 ? _O_WRONLY : _O_RDONLY);
      if (got < 0) return false;
      if (got != fd) {
        const int moved = _dup2(got, fd);
        _close(got);
        if (moved != 0) return false;
      }
    }
    // WAV data and the lines about it go through as they are: the C
    // runtime's text mode would write 0x0A as 0x0D 0x0A and end a read at
    // 0x1A.
    _setmode(fd, _O_BINARY);
  }
  return true;
}

int OpenInput(const std::string& name, FileStatus& st) {
  const HANDLE h = OpenName(name, GENERIC_READ, OPEN_EXISTING, 0);
  if (h == INVALID_HANDLE_VALUE) {
    Failed();
    return -1;
  }
  if (!StatusOfHandle(h, st, false) || !st.regular()) {
    CloseHandle(h);
    errno = st.folder() ? EISDIR : EINVAL;
    return -1;
  }
  return DescriptorFor(h, _O_RDONLY);
}

int OpenForReading(const std::string& name) {
  const HANDLE h = OpenName(name, GENERIC_READ, OPEN_EXISTING, 0);
  if (h == INVALID_HANDLE_VALUE) {
    Failed();
    return -1;
  }
  return DescriptorFor(h, _O_RDONLY);
}

int ReopenForReading(int fd) {
  const HANDLE h = Handle(fd);
  if (h == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return -1;
  }
  if (GetFileType(h) != FILE_TYPE_DISK) {
    errno = ESPIPE;
    return -1;
  }
  const HANDLE again = ReOpenFile(h, GENERIC_READ, kShareAll, 0);
  if (again == INVALID_HANDLE_VALUE) {
    Failed();
    return -1;
  }
  return DescriptorFor(again, _O_RDONLY);
}

int OpenOutput(const std::string& name, bool create_new) {
  const HANDLE h = CreateFileW(WideName(name).c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                               create_new ? CREATE_NEW : OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    Failed();
    return -1;
  }
  FileStatus st;
  if (!StatusOfHandle(h, st, false) || !st.regular()) {
    CloseHandle(h);
    errno = ESPIPE;
    return -1;
  }
  // O_TRUNC: what an earlier file of that name held goes.
  if (!create_new && !SetEndOfFile(h)) {
    Failed();
    CloseHandle(h);
    return -1;
  }
  return DescriptorFor(h, _O_RDWR);
}

void Close(int fd) {
  if (fd >= 0) _close(fd);
}

namespace {

// ReadFile and WriteFile count in 32 bits.
DWORD Part(std::size_t n) { return static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30)); }

bool Position(HANDLE h, std::int64_t& at) {
  LARGE_INTEGER zero{};
  LARGE_INTEGER now{};
  if (!SetFilePointerEx(h, zero, &now, FILE_CURRENT)) return Failed();
  at = now.QuadPart;
  return true;
}

bool MoveTo(HANDLE h, std::int64_t at) {
  LARGE_INTEGER to{};
  to.QuadPart = at;
  return SetFilePointerEx(h, to, nullptr, FILE_BEGIN) ? true : Failed();
}

bool IsDisk(HANDLE h) {
  if (GetFileType(h) == FILE_TYPE_DISK) return true;
  errno = ESPIPE;
  return false;
}

}  // namespace

std::int64_t ReadSome(int fd, void* buf, std::size_t n) {
  const HANDLE h = Handle(fd);
  DWORD got = 0;
  if (ReadFile(h, buf, Part(n), &got, nullptr)) return got;
  const DWORD error = GetLastError();
  // The writer of a pipe has closed its end: the stream's end, as on Linux.
  if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return 0;
  errno = win32::ErrnoOf(error);
  return -1;
}

// A positioned ReadFile or WriteFile (an OVERLAPPED offset on a handle
// opened for synchronous I/O) moves the file pointer to the end of what it
// transferred, where pread(2) and pwrite(2) leave it alone: the header's
// rewrite would otherwise put the next block's append back at the header.
// The pointer is put back where it was.
std::int64_t ReadAt(int fd, void* buf, std::size_t n, std::int64_t at) {
  const HANDLE h = Handle(fd);
  std::int64_t was = 0;
  if (!IsDisk(h) || !Position(h, was)) return -1;
  OVERLAPPED o{};
  o.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(at));
  o.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(at) >> 32);
  DWORD got = 0;
  const bool ok = ReadFile(h, buf, Part(n), &got, &o);
  const DWORD error = ok ? NO_ERROR : GetLastError();
  MoveTo(h, was);
  if (ok || error == ERROR_HANDLE_EOF) return ok ? got : 0;
  errno = win32::ErrnoOf(error);
  return -1;
}

std::int64_t WriteAt(int fd, const void* buf, std::size_t n, std::int64_t at) {
  const HANDLE h = Handle(fd);
  std::int64_t was = 0;
  if (!IsDisk(h) || !Position(h, was)) return -1;
  OVERLAPPED o{};
  o.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(at));
  o.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(at) >> 32);
  DWORD put = 0;
  const bool ok = WriteFile(h, buf, Part(n), &put, &o);
  const DWORD error = ok ? NO_ERROR : GetLastError();
  MoveTo(h, was);
  if (ok) return put;
  errno = win32::ErrnoOf(error);
  return -1;
}

std::int64_t ReadFull(int fd, std::uint8_t* buf, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    const std::int64_t got = ReadSome(fd, buf + done, n - done);
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return static_cast<std::int64_t>(done);
}

std::int64_t ReadFullAt(int fd, std::uint8_t* dst, std::size_t n, std::int64_t at) {
  std::size_t done = 0;
  while (done < n) {
    const std::int64_t got = ReadAt(fd, dst + done, n - done, at + static_cast<std::int64_t>(done));
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return static_cast<std::int64_t>(done);
}

bool WriteFull(int fd, const std::uint8_t* buf, std::size_t n) {
  const HANDLE h = Handle(fd);
  if (h == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return false;
  }
  while (n > 0) {
    DWORD put = 0;
    // A reader of a pipe that has gone gives ERROR_NO_DATA or
    // ERROR_BROKEN_PIPE: EPIPE, as a closed pipe gives on Linux.
    if (!WriteFile(h, buf, Part(n), &put, nullptr)) return Failed();
    if (put == 0) {
      errno = EIO;
      return false;
    }
    buf += put;
    n -= put;
  }
  return true;
}

std::int64_t PositionOf(int fd) {
  const HANDLE h = Handle(fd);
  std::int64_t at = 0;
  if (!IsDisk(h) || !Position(h, at)) return -1;
  return at;
}

bool SeekTo(int fd, std::int64_t at) {
  const HANDLE h = Handle(fd);
  return IsDisk(h) && MoveTo(h, at);
}

bool Truncate(int fd, std::int64_t length) {
  const HANDLE h = Handle(fd);
  std::int64_t was = 0;
  if (!IsDisk(h) || !Position(h, was) || !MoveTo(h, length)) return false;
  const bool ok = SetEndOfFile(h) ? true : Failed();
  MoveTo(h, was);
  return ok;
}

// Windows reads ahead on its own for a file read front to back.
void ReadsSequentially(int) {}

// A pipe's buffer is its creator's to size on Windows.
void WidenPipe(int, const FileStatus&) {}

OutputPlace LookAtOutput(int fd) {
  OutputPlace place;
  if (!StatusOf(fd, place.status)) return place;
  if (place.status.folder()) {
    errno = ESPIPE;
    return place;
  }
  place.takes_wav = true;
  place.is_file = place.status.regular();
  std::int64_t at = 0;
  place.sized = place.is_file && Position(Handle(fd), at);
  place.at = place.sized ? at : 0;
  return place;
}

// Windows has no SIGPIPE: a write to a pipe without its reader fails.
void IgnoreBrokenPipeSignal() {}

int DescriptorOf(std::FILE* stream) { return _fileno(stream); }

bool IsTerminal(int fd) {
  // A console; the C runtime's _isatty also says yes for NUL.
  DWORD mode = 0;
  const HANDLE h = Handle(fd);
  return h != INVALID_HANDLE_VALUE && GetFileType(h) == FILE_TYPE_CHAR && GetConsoleMode(h, &mode);
}

namespace {

// How many bytes a pipe holds now: 0 while its writer is still there and
// has sent nothing, -1 when the pipe has ended (its writer gone, so a read
// returns at once) or cannot be looked at.
std::int64_t PipeHolds(HANDLE h) {
  DWORD avail = 0;
  if (!PeekNamedPipe(h, nullptr, 0, nullptr, &avail, nullptr)) return -1;
  return avail;
}

}  // namespace

// A read on Windows cannot be interrupted once it waits (Wine gives a
// console control handler no way to end a ReadFile on a pipe), so a wait
// for a pipe with a wake descriptor looks at both without reading: the
// pipe's bytes (or its end) before each read, the wake pipe for a stop.
// Anything but a pipe does not make a read wait for its writer.
Wait WaitReadable(int fd, int wake_fd) {
  if (wake_fd < 0) return Wait::Ready;
  const HANDLE h = Handle(fd);
  const HANDLE wake = Handle(wake_fd);
  if (h == INVALID_HANDLE_VALUE || GetFileType(h) != FILE_TYPE_PIPE) return Wait::Ready;
  for (DWORD pause = 1;; pause = std::min<DWORD>(pause * 2, 20)) {
    if (wake != INVALID_HANDLE_VALUE && PipeHolds(wake) > 0) return Wait::Woken;
    if (PipeHolds(h) != 0) return Wait::Ready;
    Sleep(pause);
  }
}

StopAwareWriter::StopAwareWriter(int fd, int) : fd_(fd) {}
StopAwareWriter::StopAwareWriter(int fd, int, const FileStatus&) : fd_(fd) {}
StopAwareWriter::~StopAwareWriter() = default;
void StopAwareWriter::Watch(int, const FileStatus&) {}
std::int64_t StopAwareWriter::Put(const std::uint8_t* buf, std::size_t n) {
  return WriteFull(fd_, buf, n) ? static_cast<std::int64_t>(n) : -1;
}
bool StopAwareWriter::Finish(const std::uint8_t*, std::size_t, std::size_t) {
  errno = ECANCELED;
  return false;
}
bool StopAwareWriter::Write(const std::uint8_t* buf, std::size_t n, std::size_t) { return WriteFull(fd_, buf, n); }

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  int n = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &n);
  if (wide == nullptr) return {argv, argv + argc};
  std::vector<std::string> args;
  for (int i = 0; i < n; ++i) args.push_back(win32::Narrow(wide[i]));
  LocalFree(wide);
  return args;
}

std::string ProgramPath() {
  std::wstring path(32768, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  if (n == 0 || n >= path.size()) return {};
  path.resize(n);
  return win32::Narrow(path);
}

bool RandomSeed(std::uint64_t& seed) {
  return BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&seed), sizeof seed, BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0;
}

std::uint64_t ProcessId() { return GetCurrentProcessId(); }

int UsableProcessors() { return std::max<int>(1, static_cast<int>(GetActiveProcessorCount(ALL_PROCESSOR_GROUPS))); }

}  // namespace wav
