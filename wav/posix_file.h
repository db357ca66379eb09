#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace wav {

// The size of a file in bytes, or 0 when it cannot be measured.
std::int64_t MeasureFileSize(const std::string& name);

// Opens an input read-only and close-on-exec. Only a regular file (or a link
// to one) is an input: a FIFO would block the program and a device or a
// folder holds no WAV file, so those fail with errno set. Returns -1 on failure.
int OpenInput(const std::string& name);
// The same, with what fstat(2) said of the file put in st.
int OpenInput(const std::string& name, struct stat& st);

// A file as the system knows it: device and inode, the same for every name
// of it (hard links) and every link to it.
struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  friend auto operator<=>(const FileId&, const FileId&) = default;
};

std::optional<FileId> FileIdOf(const std::string& name);  // follows symbolic links
std::optional<FileId> FileIdOf(int fd);

// True when writing output_name would write over the input: the same file by
// device and inode, also through hard and symbolic links. An output that does
// not exist yet is never the input.
bool OutputIsInput(std::optional<FileId> input, const std::string& output_name);
inline bool OutputIsInput(const std::string& input_name, const std::string& output_name) {
  return OutputIsInput(FileIdOf(input_name), output_name);
}

// Opens /dev/null onto whichever of the descriptors 0, 1 and 2 is closed, so
// that no file the program opens later can take one of them: a summary line
// printed to a closed standard output would otherwise land in an output file
// that got descriptor 1. Each is opened the other way round from its stream
// (0 for writing, 1 and 2 for reading), so that reading a closed standard
// input or writing a closed standard output still fails with EBADF, as it
// did. Call it first in main, before any thread or file. False with errno set
// when one of them could not be filled.
bool FillClosedStandardDescriptors();

// Reads until n bytes are in or the file ends; a read(2) may deliver less
// than asked without being at the end. -1 on a read error.
ssize_t ReadFull(int fd, std::uint8_t* buf, std::size_t n);

// Writes all n bytes; false with errno set when the file takes no more.
bool WriteFull(int fd, const std::uint8_t* buf, std::size_t n);

// Writes to a descriptor that someone else gave us and that may make a write
// wait for its reader (a pipe, a FIFO, a socket), in a way that a stop request
// ends: wake_fd turns readable then. A pipe's write(2) of a whole block waits
// in the kernel until the reader has taken all but the last page of it, and
// no poll(2) can end that; so the writer writes through a non-blocking open
// file description of its own (the pipe opened again through /proc/self/fd,
// which leaves the flags of the one the caller shares with other programs
// alone), or send(2) with MSG_DONTWAIT on a socket, and waits in poll(2) on
// both descriptors. Anything else (a regular file, a device), or no wake_fd,
// is written as WriteFull does.
class StopAwareWriter {
 public:
  StopAwareWriter(int fd, int wake_fd);
  // The same where the caller has just fstat(2)ed fd: st is what it said.
  StopAwareWriter(int fd, int wake_fd, const struct stat& st);
  ~StopAwareWriter();
  StopAwareWriter(const StopAwareWriter&) = delete;
  StopAwareWriter& operator=(const StopAwareWriter&) = delete;

  // Writes all n bytes, or fails with errno set: ECANCELED when a stop came
  // first. A stop never leaves the reader a piece of a unit: what was begun
  // of one is finished first (a frame is a few bytes, waited for at most half
  // a second, in case the reader has stopped reading), so that the output
  // ends on a multiple of unit bytes from buf.
  bool Write(const std::uint8_t* buf, std::size_t n, std::size_t unit);

 private:
  bool Finish(const std::uint8_t* buf, std::size_t done, std::size_t unit);
  // Takes wake_fd for a pipe or a socket (st: fd_'s status).
  void Watch(int wake_fd, const struct stat& st);
  ssize_t Put(const std::uint8_t* buf, std::size_t n);

  int fd_;
  int wake_fd_ = -1;     // -1: written as WriteFull does
  int own_fd_ = -1;      // our non-blocking description of a pipe, or -1
  bool socket_ = false;  // send(2) with MSG_DONTWAIT
};

}  // namespace wav
