#include "wav/byte_reader.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace wav {
namespace {

constexpr std::size_t kChunk = 65536;

}  // namespace

FileReader::FileReader(int fd) : fd_(fd), buffer_(kChunk) {}

std::size_t FileReader::Read(void* dst, std::size_t n) {
  auto* out = static_cast<std::uint8_t*>(dst);
  std::size_t done = 0;
  while (done < n) {
    if (pos_ < start_ || pos_ >= start_ + static_cast<std::int64_t>(filled_)) {
      if (!Fill()) break;
    }
    const std::size_t offset = static_cast<std::size_t>(pos_ - start_);
    const std::size_t take = std::min(n - done, filled_ - offset);
    std::memcpy(out + done, buffer_.data() + offset, take);
    done += take;
    pos_ += static_cast<std::int64_t>(take);
  }
  return done;
}

bool FileReader::Fill() {
  start_ = pos_;
  filled_ = 0;
  for (;;) {
    const ssize_t got = ::pread(fd_, buffer_.data(), buffer_.size(), pos_);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    filled_ = static_cast<std::size_t>(got);
    return true;
  }
}

StreamReader::StreamReader(int fd, int wake_fd) : fd_(fd), wake_fd_(wake_fd), buffer_(kChunk) {}

std::size_t StreamReader::ReadSome(std::uint8_t* dst, std::size_t n) {
  if (ended_) return 0;
  for (;;) {
    if (wake_fd_ >= 0) {
      // Waits in poll(2) rather than in read(2): a stop request wakes it
      // whichever thread the signal was delivered to. Once the stream has
      // bytes (or its end) the read below does not wait.
      pollfd p[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
      if (::poll(p, 2, -1) < 0) {
        if (errno == EINTR) continue;
        error_ = errno;
        ended_ = true;
        return 0;
      }
      if (p[1].revents != 0) {
        stopped_ = true;
        ended_ = true;
        return 0;
      }
    }
    const ssize_t got = ::read(fd_, dst, n);
    if (got > 0) return static_cast<std::size_t>(got);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A descriptor left non-blocking by whoever made it: wait for bytes
      // instead of taking "none yet" for the end.
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, -1) >= 0 || errno == EINTR) continue;
    }
    if (got < 0) error_ = errno;
    ended_ = true;
    return 0;
  }
}

std::size_t StreamReader::Read(void* dst, std::size_t n) {
  auto* out = static_cast<std::uint8_t*>(dst);
  std::size_t done = 0;
  while (done < n) {
    if (next_ < filled_) {
      const std::size_t take = std::min(n - done, filled_ - next_);
      std::memcpy(out + done, buffer_.data() + next_, take);
      next_ += take;
      done += take;
    } else if (n - done >= buffer_.size()) {
      // A run's whole block: straight into the caller's memory, no copy.
      const std::size_t got = ReadSome(out + done, n - done);
      if (got == 0) break;
      done += got;
    } else {
      next_ = 0;
      filled_ = ReadSome(buffer_.data(), buffer_.size());
      if (filled_ == 0) break;
    }
  }
  pos_ += static_cast<std::int64_t>(done);
  return done;
}

std::size_t StreamReader::ReadAvailable(void* dst, std::size_t n) {
  auto* out = static_cast<std::uint8_t*>(dst);
  std::size_t done = 0;
  if (next_ < filled_) {
    done = std::min(n, filled_ - next_);
    std::memcpy(out, buffer_.data() + next_, done);
    next_ += done;
  } else if (n > 0) {
    done = ReadSome(out, n);
  }
  pos_ += static_cast<std::int64_t>(done);
  return done;
}

void StreamReader::Skip(std::int64_t n) {
  while (n > 0) {
    if (next_ == filled_) {
      next_ = 0;
      filled_ = ReadSome(buffer_.data(), buffer_.size());
      if (filled_ == 0) return;
    }
    const std::size_t take =
        static_cast<std::size_t>(std::min<std::int64_t>(n, static_cast<std::int64_t>(filled_ - next_)));
    next_ += take;
    pos_ += static_cast<std::int64_t>(take);
    n -= static_cast<std::int64_t>(take);
  }
}

}  // namespace wav
