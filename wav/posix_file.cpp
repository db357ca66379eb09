#include "wav/posix_file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

namespace wav {

std::int64_t MeasureFileSize(const std::string& name) {
  struct stat st {};
  if (::stat(name.c_str(), &st) != 0) return 0;
  return static_cast<std::int64_t>(st.st_size);
}

bool FillClosedStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free descriptor is fd itself, the ones below being open.
    const int got = ::open("/dev/null", (fd == 0 ? O_WRONLY : O_RDONLY) | O_NOCTTY);
    if (got < 0) return false;
    if (got != fd) {
      const int moved = ::dup2(got, fd);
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

int OpenInput(const std::string& name) {
  struct stat st {};
  return OpenInput(name, st);
}

int OpenInput(const std::string& name, struct stat& st) {
  // Non-blocking for the open alone, so that a FIFO cannot hold the program
  // until some writer comes along; cleared again once we know it is a file.
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return -1;
  st = {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    ::close(fd);
    errno = err;
    return -1;
  }
  // The status flags it was opened with, less O_NONBLOCK, are none: no need
  // to ask for them first.
  ::fcntl(fd, F_SETFL, 0);
  return fd;
}

std::optional<FileId> FileIdOf(const std::string& name) {
  struct stat st {};
  if (::stat(name.c_str(), &st) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

std::optional<FileId> FileIdOf(int fd) {
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

bool OutputIsInput(std::optional<FileId> input, const std::string& output_name) {
  if (!input) return false;
  const std::optional<FileId> output = FileIdOf(output_name);
  return output && *output == *input;
}

ssize_t ReadFull(int fd, std::uint8_t* buf, std::size_t n) {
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
  return static_cast<ssize_t>(done);
}

bool WriteFull(int fd, const std::uint8_t* buf, std::size_t n) {
  while (n > 0) {
    const ssize_t put = ::write(fd, buf, n);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A pipe someone left non-blocking, given as the standard output: wait
      // until it takes more rather than give up on a full pipe.
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, -1) >= 0 || errno == EINTR) continue;
    }
    if (put <= 0) {
      if (put == 0) errno = EIO;
      return false;
    }
    buf += put;
    n -= static_cast<std::size_t>(put);
  }
  return true;
}

StopAwareWriter::StopAwareWriter(int fd, int wake_fd) : fd_(fd) {
  struct stat st {};
  if (wake_fd < 0 || ::fstat(fd, &st) != 0) return;
  Watch(wake_fd, st);
}

StopAwareWriter::StopAwareWriter(int fd, int wake_fd, const struct stat& st) : fd_(fd) {
  if (wake_fd >= 0) Watch(wake_fd, st);
}

void StopAwareWriter::Watch(int wake_fd, const struct stat& st) {
  const int fd = fd_;
  if (S_ISSOCK(st.st_mode)) {
    socket_ = true;
    wake_fd_ = wake_fd;
    return;
  }
  if (!S_ISFIFO(st.st_mode)) return;
  // Opening a pipe again gives a description of our own; with no reader left
  // the open fails (ENXIO), and the write through fd then fails as it should.
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  const int own = ::open(self.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (own < 0) return;
  struct stat again {};
  if (::fstat(own, &again) != 0 || again.st_dev != st.st_dev || again.st_ino != st.st_ino) {
    ::close(own);
    return;
  }
  own_fd_ = own;
  fd_ = own;
  wake_fd_ = wake_fd;
}

StopAwareWriter::~StopAwareWriter() {
  if (own_fd_ >= 0) ::close(own_fd_);
}

ssize_t StopAwareWriter::Put(const std::uint8_t* buf, std::size_t n) {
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
    if (p[1].revents != 0) return Finish(buf, done, unit);
    const ssize_t put = Put(buf + done, n - done);
    if (put < 0) {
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
  const std::size_t begun = unit == 0 ? 0 : done % unit;
  std::size_t rest = begun == 0 ? 0 : unit - begun;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  while (rest > 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    pollfd p{fd_, POLLOUT, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    const ssize_t put = Put(buf + done, rest);
    if (put < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      break;
    }
    done += static_cast<std::size_t>(put);
    rest -= static_cast<std::size_t>(put);
  }
  errno = ECANCELED;
  return false;
}

}  // namespace wav
