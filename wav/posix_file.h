#pragma once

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

}  // namespace wav
