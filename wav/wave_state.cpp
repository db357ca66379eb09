#include "wav/wave_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace wav {

SampleFormat SupportedInput(std::int16_t NBit, std::int16_t NBlock, std::int16_t Channel) {
  // A channel count of 0 has no bytes per sample, and one of 32768 or more
  // reads negative in the 16-bit field and would make every block size
  // negative: neither is an input.
  if (Channel <= 0) return SampleFormat::Unsupported;
  const std::int32_t per_sample = std::int32_t{NBlock} / std::int32_t{Channel};
  if (NBit == 24 && per_sample == 3) return SampleFormat::S24_3LE;
  if (NBit == 16 && per_sample == 2) return SampleFormat::S16_LE;
  return SampleFormat::Unsupported;
}

int SampleBytes(SampleFormat format) {
  switch (format) {
    case SampleFormat::S24_3LE:
      return 3;
    case SampleFormat::S16_LE:
      return 2;
    case SampleFormat::Unsupported:
      break;
  }
  return 0;
}

std::int64_t MeasureFileSize(const std::string& name) {
  struct stat st {};
  if (::stat(name.c_str(), &st) != 0) return 0;
  return static_cast<std::int64_t>(st.st_size);
}

int OpenInput(const std::string& name) {
  // Non-blocking for the open alone, so that a FIFO cannot hold the program
  // until some writer comes along; cleared again once we know it is a file.
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    ::close(fd);
    errno = err;
    return -1;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {};
  struct stat sb {};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace wav
