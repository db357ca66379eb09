#include "wav/byte_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "wav/sys.h"

namespace wav {
namespace {

constexpr std::size_t kChunk = 65536;

}  // namespace

// Most headers end within their first kilobytes: the first read takes no
// more, so that a short file is not read whole once for its header and again
// for its samples. Later reads (long metadata, a scan) take kChunk.
constexpr std::size_t kFirstChunk = 4096;

// The buffer is not cleared first: only the bytes a read put there are used.
FileReader::FileReader(int fd) : fd_(fd), buffer_(new std::uint8_t[kChunk]) {}

std::size_t FileReader::Read(void* dst, std::size_t n) {
  auto* out = static_cast<std::uint8_t*>(dst);
  std::size_t done = 0;
  while (done < n) {
    if (pos_ < start_ || pos_ >= start_ + static_cast<std::int64_t>(filled_)) {
      if (!Fill()) break;
    }
    const std::size_t offset = static_cast<std::size_t>(pos_ - start_);
    const std::size_t take = std::min(n - done, filled_ - offset);
    std::memcpy(out + done, buffer_.get() + offset, take);
    done += take;
    pos_ += static_cast<std::int64_t>(take);
  }
  return done;
}

std::int64_t FileReader::ReadBulk(std::uint8_t* dst, std::size_t n) {
  std::size_t done = 0;
  if (pos_ >= start_ && pos_ < start_ + static_cast<std::int64_t>(filled_)) {
    const auto offset = static_cast<std::size_t>(pos_ - start_);
    done = std::min(n, filled_ - offset);
    std::memcpy(dst, buffer_.get() + offset, done);
    pos_ += static_cast<std::int64_t>(done);
  }
  if (done == n) return static_cast<std::int64_t>(done);
  const std::int64_t got = ReadFullAt(fd_, dst + done, n - done, pos_);
  if (got < 0) return -1;
  pos_ += got;
  return static_cast<std::int64_t>(done) + got;
}

bool FileReader::Fill() {
  start_ = pos_;
  filled_ = 0;
  for (;;) {
    const std::size_t want = fills_++ == 0 ? kFirstChunk : kChunk;
    const std::int64_t got = ReadAt(fd_, buffer_.get(), want, pos_);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) error_ = errno;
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
      const Wait wait = WaitReadable(fd_, wake_fd_);
      if (wait == Wait::Failed) {
        error_ = errno;
        ended_ = true;
        return 0;
      }
      if (wait == Wait::Woken) {
        stopped_ = true;
        ended_ = true;
        return 0;
      }
    }
    const std::int64_t got = wav::ReadSome(fd_, dst, n);
    if (got > 0) return static_cast<std::size_t>(got);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A descriptor left non-blocking by whoever made it: wait for bytes
      // instead of taking "none yet" for the end.
      if (WaitReadable(fd_, -1) == Wait::Ready) continue;
    }
    if (got < 0) error_ = errno;
    ended_ = true;
    return 0;
  }
}

std::size_t StreamReader::ReadFresh(std::uint8_t* out, std::size_t n) {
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
  return done;
}

std::size_t StreamReader::TakeKept(std::uint8_t* out, std::size_t n) {
  const std::size_t take = std::min(n, kept_.size() - replay_);
  std::memcpy(out, kept_.data() + replay_, take);
  replay_ += take;
  if (!marked_ && replay_ == kept_.size()) {
    kept_.clear();
    kept_.shrink_to_fit();
    replay_ = 0;
  }
  return take;
}

std::size_t StreamReader::Read(void* dst, std::size_t n) {
  auto* out = static_cast<std::uint8_t*>(dst);
  std::size_t done = 0;
  if (replay_ < kept_.size()) done = TakeKept(out, n);
  if (done < n) {
    const std::size_t fresh = ReadFresh(out + done, n - done);
    if (marked_ && !dropped_) {
      if (kept_.size() + fresh > kMaxKept) {
        dropped_ = true;
        kept_.clear();
        kept_.shrink_to_fit();
      } else {
        kept_.insert(kept_.end(), out + done, out + done + fresh);
      }
      replay_ = kept_.size();
    }
    done += fresh;
  }
  pos_ += static_cast<std::int64_t>(done);
  return done;
}

void StreamReader::Mark() {
  // Bytes kept by an earlier mark and not yet delivered stay in front.
  kept_.erase(kept_.begin(), kept_.begin() + static_cast<std::ptrdiff_t>(replay_));
  replay_ = 0;
  mark_ = pos_;
  marked_ = true;
  dropped_ = false;
}

bool StreamReader::Seek(std::int64_t position) {
  if (!marked_ || position < mark_) return false;
  if (position <= mark_ + static_cast<std::int64_t>(kept_.size()) && !dropped_) {
    replay_ = static_cast<std::size_t>(position - mark_);
    pos_ = position;
    return true;
  }
  if (position < pos_) return false;
  Skip(position - pos_);
  return pos_ == position;
}

void StreamReader::Unmark() {
  marked_ = false;
  if (replay_ == kept_.size()) {
    kept_.clear();
    kept_.shrink_to_fit();
    replay_ = 0;
  }
}

std::size_t StreamReader::ReadAvailable(void* dst, std::size_t n) {
  auto* out = static_cast<std::uint8_t*>(dst);
  std::size_t done = 0;
  if (replay_ < kept_.size()) {
    // What the header walk read ahead and went back over comes first.
    done = TakeKept(out, n);
  } else if (next_ < filled_) {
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
  if (marked_ || replay_ < kept_.size()) {
    // Through Read, so that what is passed over is kept (or replayed).
    std::uint8_t scratch[4096];
    while (n > 0) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(n, sizeof scratch));
      const std::size_t got = Read(scratch, want);
      n -= static_cast<std::int64_t>(got);
      if (got < want) return;
    }
    return;
  }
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
