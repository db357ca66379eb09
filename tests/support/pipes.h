#pragma once

// Pipes as the programs of a shell pipeline use them, for the tests of
// streams: a producer thread writing bytes into one, a consumer thread
// keeping what comes out of another.

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <thread>
#include <utility>

#include "tests/support/files.h"
#include "tests/support/wav_bytes.h"

namespace testing_support {

// Bytes coming down a pipe, as a producer in a shell pipeline sends them: a
// thread writes them in pieces of the given size and then closes its end.
// A reader that stops early closes the other end; the writer then gives up
// (SIGPIPE is ignored in this process for that).
class PipeFeed {
 public:
  explicit PipeFeed(Bytes bytes, std::size_t piece = 65536) : bytes_(std::move(bytes)) {
    ::signal(SIGPIPE, SIG_IGN);
    int fds[2];
    if (::pipe(fds) != 0) FixtureFailed("cannot make a pipe");
    read_ = fds[0];
    writer_ = std::thread([this, fd = fds[1], piece] {
      for (std::size_t at = 0; at < bytes_.size();) {
        const ssize_t put = ::write(fd, bytes_.data() + at, std::min(piece, bytes_.size() - at));
        if (put <= 0) break;
        at += static_cast<std::size_t>(put);
      }
      ::close(fd);
    });
  }
  ~PipeFeed() {
    CloseReadEnd();
    writer_.join();
  }
  PipeFeed(const PipeFeed&) = delete;
  PipeFeed& operator=(const PipeFeed&) = delete;

  int fd() const { return read_; }
  void CloseReadEnd() {
    if (read_ >= 0) ::close(read_);
    read_ = -1;
  }

 private:
  Bytes bytes_;
  int read_ = -1;
  std::thread writer_;
};

// A pipe whose reader keeps everything written into it, as the next program
// of a pipeline would read it.
class PipeDrain {
 public:
  PipeDrain() {
    int fds[2];
    if (::pipe(fds) != 0) FixtureFailed("cannot make a pipe");
    write_ = fds[1];
    reader_ = std::thread([this, fd = fds[0]] {
      std::uint8_t buf[65536];
      for (;;) {
        const ssize_t got = ::read(fd, buf, sizeof buf);
        if (got <= 0) break;
        got_.insert(got_.end(), buf, buf + got);
      }
      ::close(fd);
    });
  }
  ~PipeDrain() { Finish(); }
  PipeDrain(const PipeDrain&) = delete;
  PipeDrain& operator=(const PipeDrain&) = delete;

  int fd() const { return write_; }
  // Closes the writing end and returns all that came through.
  const Bytes& Finish() {
    if (write_ >= 0) ::close(write_);
    write_ = -1;
    if (reader_.joinable()) reader_.join();
    return got_;
  }

 private:
  int write_ = -1;
  std::thread reader_;
  Bytes got_;
};

}  // namespace testing_support
