// The system layer (sys.h) on Linux.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "wav/sys.h"

namespace wav {

// Carries out the system layer's calls with Linux system calls: stat results become FileStatus
// values, opens are checked against the kind of file they reached, and the full reads and writes
// loop until the count is met or the file ends. The free functions keep no state of their own;
// failure travels by return value and, for many, errno, which is why some set it again after
// closing a descriptor. StopAwareWriter does hold state: its constructor settles through Watch how
// bytes will go out, Write then alternates poll and Put, and Finish takes over once the wake
// descriptor turns readable.
const std::string_view kPathSlashes = "/";

namespace {

FileKind KindOf(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::Regular;
  if (S_ISDIR(mode)) return FileKind::Folder;
  if (S_ISLNK(mode)) return FileKind::Link;
  if (S_ISFIFO(mode)) return FileKind::Fifo;
  if (S_ISSOCK(mode)) return FileKind::Socket;
  if (S_ISCHR(mode)) return FileKind::CharDevice;
  if (S_ISBLK(mode)) return FileKind::BlockDevice;
  return FileKind::Other;
}

FileStatus StatusFrom(const struct stat& st) {
  FileStatus s;
  s.kind = KindOf(st.st_mode);
  s.size = static_cast<std::int64_t>(st.st_size);
  s.id = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  s.links = static_cast<std::uint64_t>(st.st_nlink);
  return s;
}

}  // namespace

// st is assigned only on success, so a caller's value survives a failure.
bool StatusOf(int fd, FileStatus& st) {
  struct stat s {};
  if (::fstat(fd, &s) != 0) return false;
  st = StatusFrom(s);
  return true;
}

bool StatusOfName(const std::string& name, FileStatus& st, bool follow) {
  struct stat s {};
  if ((follow ? ::stat(name.c_str(), &s) : ::lstat(name.c_str(), &s)) != 0) return false;
  st = StatusFrom(s);
  return true;
}

// sys.h spells the value out because it names no system type. StatusAt hands dir straight to
// fstatat, so the two must be equal, and the build stops if they are not.
static_assert(kCurrentFolder == AT_FDCWD);

bool StatusAt(int dir, const char* last, FileStatus& st, bool follow) {
  struct stat s {};
  if (::fstatat(dir, last, &s, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0) return false;
  st = StatusFrom(s);
  return true;
}

std::int64_t MeasureFileSize(const std::string& name) {
  struct stat st {};
  if (::stat(name.c_str(), &st) != 0) return 0;
  return static_cast<std::int64_t>(st.st_size);
}

bool IsFolder(const std::string& name) {
  struct stat st {};
  return ::stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool FillClosedStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    // Only EBADF means the slot is free; an open descriptor is left exactly as it was.
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free descriptor is fd itself, the ones below being open.
    const int got = ::open("/dev/null", (fd == 0 ? O_WRONLY : O_RDONLY) | O_NOCTTY);
    if (got < 0) return false;
    if (got != fd) {
      const int moved = ::dup2(got, fd);
      // Taken before the close below, which may change errno.
      const int error = errno;
      ::close(got);
      if (moved != fd) {
        errno = error;
        return false;
      }
    }
  }
  return true;
}

int OpenInput(const std::string& name, FileStatus& status) {
  // Non-blocking for the open alone, so that a FIFO cannot hold the program
  // until some writer comes along; cleared again once we know it is a file.
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    // Chosen before the close and stored after it, so that the caller sees the reason for the
    // refusal and not what close left in errno.
    const int err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    ::close(fd);
    errno = err;
    return -1;
  }
  // The status flags it was opened with, less O_NONBLOCK, are none: no need
  // to ask for them first.
  ::fcntl(fd, F_SETFL, 0);
  status = StatusFrom(st);
  return fd;
}

int OpenForReading(const std::string& name) { return ::open(name.c_str(), O_RDONLY | O_CLOEXEC); }

// Opening the link makes a new open file description with its own access mode and position. A
// dup(2) would share both with fd, so it could not read through a write-only descriptor and would
// move the writer's position.
int ReopenForReading(int fd) {
  struct stat was {};
  if (::fstat(fd, &was) != 0) return -1;
  if (!S_ISREG(was.st_mode)) {
    errno = ESPIPE;
    return -1;
  }
  // The open file's own link in /proc, opened anew for reading.
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const int again = ::open(link.c_str(), O_RDONLY | O_CLOEXEC);
  if (again < 0) return -1;
  struct stat now {};
  // Inode numbers are unique only within one file system, so the device has to match as well.
  if (::fstat(again, &now) != 0 || now.st_dev != was.st_dev || now.st_ino != was.st_ino) {
    ::close(again);
    errno = ESTALE;
    return -1;
  }
  return again;
}

int OpenOutput(const std::string& name, bool create_new) {
  // Non-blocking for the open, so that a FIFO named as the output is refused
  // rather than left to block the program on its first full write. A disk
  // is never written over with a WAV file either.
  // A new file is created with O_EXCL rather than claimed empty beforehand
  // and truncated here: ext4 takes a truncated file rewritten in full as a
  // replacement and flushes all of it when it is closed.
  const int create = create_new ? O_CREAT | O_EXCL : O_CREAT | O_TRUNC;
  // With O_RDWR a FIFO opens even without a reader, where a write-only non-blocking open would
  // fail with ENXIO; it is then turned away by the check of its kind.
  const int fd = ::open(name.c_str(), O_RDWR | create | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || S_ISBLK(st.st_mode)) {
    ::close(fd);
    errno = ESPIPE;
    return -1;
  }
  // The remaining status flags are read first and kept; only O_NONBLOCK goes, so that later writes
  // wait as usual.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

void Close(int fd) {
  // A failed open's -1 may be passed in and is ignored.
  if (fd >= 0) ::close(fd);
}

std::int64_t ReadSome(int fd, void* buf, std::size_t n) { return ::read(fd, buf, n); }

std::int64_t ReadAt(int fd, void* buf, std::size_t n, std::int64_t at) {
  return ::pread(fd, buf, n, static_cast<off_t>(at));
}

std::int64_t WriteAt(int fd, const void* buf, std::size_t n, std::int64_t at) {
  return ::pwrite(fd, buf, n, static_cast<off_t>(at));
}

std::int64_t ReadFullAt(int fd, std::uint8_t* dst, std::size_t n, std::int64_t at) {
  std::size_t done = 0;
  while (done < n) {
    // Each round goes on where the last one ended: with at 100 and n 10, a first read of 4 bytes
    // is followed by one for 6 bytes at 104.
    const ssize_t got = ::pread(fd, dst + done, n - done, static_cast<off_t>(at + static_cast<std::int64_t>(done)));
    if (got < 0 && errno == EINTR) continue;
    // An error gives -1 even when earlier rounds have already put bytes in dst.
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return static_cast<std::int64_t>(done);
}

std::int64_t PositionOf(int fd) { return ::lseek(fd, 0, SEEK_CUR); }

bool SeekTo(int fd, std::int64_t at) { return ::lseek(fd, static_cast<off_t>(at), SEEK_SET) >= 0; }

bool Truncate(int fd, std::int64_t length) { return ::ftruncate(fd, static_cast<off_t>(length)) == 0; }

// A length of 0 stands for everything up to the end of the file. The result is ignored because
// this is only advice.
void ReadsSequentially(int fd) { ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL); }

void WidenPipe(int fd, const FileStatus& st) {
  if (st.kind == FileKind::Fifo) ::fcntl(fd, F_SETPIPE_SZ, 1 << 20);
}

OutputPlace LookAtOutput(int fd) {
  OutputPlace place;
  struct stat st {};
  // The defaults go back with takes_wav false and errno as fstat set it.
  if (::fstat(fd, &st) != 0) return place;
  if (S_ISDIR(st.st_mode) || S_ISBLK(st.st_mode)) {
    errno = ESPIPE;
    return place;
  }
  place.takes_wav = true;
  place.status = StatusFrom(st);
  const int flags = ::fcntl(fd, F_GETFL);
  // A pipe or socket has no position, so this gives -1, which makes sized false and at 0 below.
  const off_t at = ::lseek(fd, 0, SEEK_CUR);
  place.sized = S_ISREG(st.st_mode) && flags >= 0 && (flags & O_APPEND) == 0 && at >= 0;
  place.at = place.sized ? at : 0;
  place.is_file = S_ISREG(st.st_mode);
  return place;
}

void IgnoreBrokenPipeSignal() { ::signal(SIGPIPE, SIG_IGN); }

int DescriptorOf(std::FILE* stream) { return ::fileno(stream); }

bool IsTerminal(int fd) { return ::isatty(fd) == 1; }

Wait WaitReadable(int fd, int wake_fd) {
  for (;;) {
    pollfd p[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    if (::poll(p, wake_fd >= 0 ? 2 : 1, -1) < 0) {
      if (errno == EINTR) continue;
      return Wait::Failed;
    }
    // A stop is looked at first, so it wins when input is waiting too.
    if (wake_fd >= 0 && p[1].revents != 0) return Wait::Woken;
    // Also reached on a hang-up or an error on fd, since its revents are not examined; the read
    // that follows finds out which it is.
    return Wait::Ready;
  }
}

std::vector<std::string> CommandLineArguments(int argc, char** argv) { return {argv, argv + argc}; }

std::string ProgramPath() {
  std::vector<char> path(4096);
  const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
  // readlink neither ends the text with a null nor says that it cut it short, so a result that
  // fills the buffer counts as cut. The longest path returned is 4095 bytes.
  if (n <= 0 || static_cast<std::size_t>(n) >= path.size()) return {};
  return std::string(path.data(), static_cast<std::size_t>(n));
}

bool RandomSeed(std::uint64_t& seed) {
  // GRND_NONBLOCK makes the call fail instead of waiting while the random source is not ready yet.
  return ::getrandom(&seed, sizeof seed, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof seed);
}

std::uint64_t ProcessId() { return static_cast<std::uint64_t>(::getpid()); }

int UsableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  // sysconf may return -1, which the maximum turns into 1.
  return static_cast<int>(std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN)));
}

std::int64_t ReadFull(int fd, std::uint8_t* buf, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    const ssize_t got = ::read(fd, buf + done, n - done);
    if (got < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return static_cast<std::int64_t>(done);
}

bool WriteFull(int fd, const std::uint8_t* buf, std::size_t n) {
  while (n > 0) {
    const ssize_t put = ::write(fd, buf, n);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A pipe someone left non-blocking, given as the standard output: wait
      // until it takes more rather than give up on a full pipe.
      pollfd p{fd, POLLOUT, 0};
      // If poll itself fails for another reason, control falls through and the write is given up
      // with poll's errno.
      if (::poll(&p, 1, -1) >= 0 || errno == EINTR) continue;
    }
    if (put <= 0) {
      // A write of 0 bytes sets no errno, and retrying it could loop forever.
      if (put == 0) errno = EIO;
      return false;
    }
    buf += put;
    n -= static_cast<std::size_t>(put);
  }
  return true;
}

StopAwareWriter::StopAwareWriter(int fd, int wake_fd) : fd_(fd) {
  FileStatus st;
  // wake_fd_ stays -1 here, which makes Write use WriteFull.
  if (wake_fd < 0 || !StatusOf(fd, st)) return;
  Watch(wake_fd, st);
}

StopAwareWriter::StopAwareWriter(int fd, int wake_fd, const FileStatus& st) : fd_(fd) {
  if (wake_fd >= 0) Watch(wake_fd, st);
}

// Sets wake_fd_ only once a write that cannot block is available, because Write goes by that field
// alone. Each early return without it leaves plain blocking writes through the caller's fd.
void StopAwareWriter::Watch(int wake_fd, const FileStatus& st) {
  const int fd = fd_;
  if (st.kind == FileKind::Socket) {
    socket_ = true;
    wake_fd_ = wake_fd;
    return;
  }
  if (st.kind != FileKind::Fifo) return;
  // Opening a pipe again gives a description of our own; with no reader left
  // the open fails (ENXIO), and the write through fd then fails as it should.
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  const int own = ::open(self.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (own < 0) return;
  FileStatus again;
  if (!StatusOf(own, again) || again.id != st.id) {
    ::close(own);
    return;
  }
  own_fd_ = own;
  // From here on writes go through our own description. The caller's descriptor is neither changed
  // nor closed; the destructor closes own_fd_ alone.
  fd_ = own;
  wake_fd_ = wake_fd;
}

StopAwareWriter::~StopAwareWriter() {
  if (own_fd_ >= 0) ::close(own_fd_);
}

std::int64_t StopAwareWriter::Put(const std::uint8_t* buf, std::size_t n) {
  // MSG_NOSIGNAL turns a vanished peer into EPIPE for this call; a pipe relies on
  // IgnoreBrokenPipeSignal for that.
  if (socket_) return ::send(fd_, buf, n, MSG_DONTWAIT | MSG_NOSIGNAL);
  return ::write(fd_, buf, n);
}

bool StopAwareWriter::Write(const std::uint8_t* buf, std::size_t n, std::size_t unit) {
  if (wake_fd_ < 0) return WriteFull(fd_, buf, n);
  std::size_t done = 0;
  while (done < n) {
    pollfd p[2] = {{fd_, POLLOUT, 0}, {wake_fd_, POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // Tested before anything more is put, so a stop wins over room in the pipe. A stop that comes
    // after the last byte went out is not seen here, and Write returns true.
    if (p[1].revents != 0) return Finish(buf, done, unit);
    const std::int64_t put = Put(buf + done, n - done);
    if (put < 0) {
      // The room poll reported may be gone by the time of the write, so EAGAIN leads back to
      // waiting.
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return false;
    }
    if (put == 0) {
      errno = EIO;
      return false;
    }
    done += static_cast<std::size_t>(put);
  }
  return true;
}

bool StopAwareWriter::Finish(const std::uint8_t* buf, std::size_t done, std::size_t unit) {
  // With unit 6 and done 100, begun is 4 and rest is 2, so the output ends at 102, which is 17
  // units; with done 96 nothing is left to send. n must be a whole number of units, or rest could
  // run past the end of buf.
  const std::size_t begun = unit == 0 ? 0 : done % unit;
  std::size_t rest = begun == 0 ? 0 : unit - begun;
  // One deadline covers all the rounds, on a clock that changes to the system time do not move.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  while (rest > 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    pollfd p{fd_, POLLOUT, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno != EINTR) break;
    // A timeout or an interrupted wait goes back to the deadline test above.
    if (ready <= 0) continue;
    const std::int64_t put = Put(buf + done, rest);
    if (put < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      break;
    }
    done += static_cast<std::size_t>(put);
    rest -= static_cast<std::size_t>(put);
  }
  // Set last, over whatever the calls above left, so the caller learns of the stop whether or not
  // the unit was completed.
  errno = ECANCELED;
  return false;
}

}  // namespace wav
