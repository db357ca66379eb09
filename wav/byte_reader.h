#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace wav {

// What the header walk reads through: the input front to back, whether it is
// a file that could be read anywhere or a stream that only moves forward.
class ByteReader {
 public:
  virtual ~ByteReader() = default;
  // Up to n bytes into dst; fewer only at the end of the input (or after a
  // read error). Returns the count delivered.
  virtual std::size_t Read(void* dst, std::size_t n) = 0;
  // Passes over n bytes as if they were read.
  virtual void Skip(std::int64_t n) = 0;
  // Bytes read and passed over so far.
  virtual std::int64_t Position() const = 0;

  // The walk looks ahead along the chunk sizes and may come back: Mark keeps
  // every byte from the current position on, Seek moves to any position at or
  // after the mark (back over kept bytes, or on by reading), and Unmark stops
  // keeping (bytes kept but not yet delivered are still delivered first).
  // Seek is false where the reader cannot get there: a stream that has
  // dropped what it kept, or that ended before the position.
  virtual void Mark() = 0;
  virtual bool Seek(std::int64_t position) = 0;
  virtual void Unmark() = 0;
};

// A regular file, read with pread(2) through a buffer so that the byte-wise
// scans cost no system call a byte. The descriptor's own offset is left
// alone; Position says where the reads got to, and a skip may take it past
// the end of the file (reads there deliver nothing).
class FileReader final : public ByteReader {
 public:
  explicit FileReader(int fd);
  std::size_t Read(void* dst, std::size_t n) override;
  void Skip(std::int64_t n) override { pos_ += n; }
  std::int64_t Position() const override { return pos_; }
  // A file is read anywhere: nothing needs keeping.
  void Mark() override {}
  bool Seek(std::int64_t position) override {
    pos_ = position;
    return true;
  }
  void Unmark() override {}

  // Up to n bytes into dst, fewer only at the end of the file, for a run
  // that reads on from where the walk left off: what the buffer holds at
  // the position first, the rest read straight into dst. -1 with errno set
  // where a read failed.
  std::int64_t ReadBulk(std::uint8_t* dst, std::size_t n);
  // The errno of the latest read that failed (not one at the end of the
  // file), or 0: reads after it deliver nothing, as at the end.
  int error() const { return error_; }

 private:
  bool Fill();
  int error_ = 0;

  int fd_;
  std::unique_ptr<std::uint8_t[]> buffer_;
  int fills_ = 0;
  std::int64_t pos_ = 0;
  std::int64_t start_ = 0;
  std::size_t filled_ = 0;
};

// A stream that only moves forward (a pipe, a socket): read(2) through a
// buffer, never a seek. A skip reads and throws away, and stops at the end
// of the stream. Whatever was read beyond Position() stays in the buffer and
// is the first thing the next Read delivers, so a run that goes on reading
// from the reader after the walk loses no sample byte. While marked it keeps
// what it delivers, up to kMaxKept bytes; past that it can no longer go
// back. The descriptor is not the reader's: it is never closed here.
//
// wake_fd, when given, is a descriptor that turns readable when the reading
// is to stop (a stop request): a read waiting for the producer gives up
// then, and the stream counts as ended, stopped() true.
class StreamReader final : public ByteReader {
 public:
  explicit StreamReader(int fd, int wake_fd = -1);
  std::size_t Read(void* dst, std::size_t n) override;
  void Skip(std::int64_t n) override;
  std::int64_t Position() const override { return pos_; }
  void Mark() override;
  bool Seek(std::int64_t position) override;
  void Unmark() override;

  // What a mark keeps at most: far more than any header's chunks before the
  // samples (sector padding, a reserve for a 64-bit header, tags and cover
  // art), and little beside the run's buffers.
  static constexpr std::size_t kMaxKept = std::size_t{16} << 20;

  // What has come, up to n bytes, without waiting for more once anything
  // has: the bytes left in the buffer, else one read(2). Fewer than n is no
  // sign of the end; 0 is (or of an error, or of a stop).
  std::size_t ReadAvailable(void* dst, std::size_t n);

  int fd() const { return fd_; }
  // The errno of a read that failed, or 0; the stream counts as ended then.
  int error() const { return error_; }
  // A stop request ended a read that was waiting.
  bool stopped() const { return stopped_; }

 private:
  // One read(2) into dst; 0 at the end of the stream, after an error or a stop.
  std::size_t ReadSome(std::uint8_t* dst, std::size_t n);
  // Read without the kept bytes: from the buffer and the descriptor.
  std::size_t ReadFresh(std::uint8_t* dst, std::size_t n);
  // Up to n of the kept bytes not yet delivered again; drops them once all
  // are delivered and no mark holds them.
  std::size_t TakeKept(std::uint8_t* out, std::size_t n);

  int fd_;
  int wake_fd_;
  std::vector<std::uint8_t> buffer_;
  std::size_t next_ = 0;    // the first byte of buffer_ not yet delivered
  std::size_t filled_ = 0;  // bytes of buffer_ holding stream data
  std::int64_t pos_ = 0;
  bool ended_ = false;
  bool stopped_ = false;
  int error_ = 0;

  std::vector<std::uint8_t> kept_;  // bytes delivered since the mark
  std::size_t replay_ = 0;          // the next byte of kept_ to deliver; kept_.size() when none is due
  std::int64_t mark_ = -1;          // the position of kept_[0] while marked
  bool marked_ = false;
  bool dropped_ = false;  // kept more than kMaxKept: the mark cannot be returned to
};

}  // namespace wav
