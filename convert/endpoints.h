#pragma once

#include <string>
#include <utility>

#include "wav/byte_reader.h"
#include "wav/sys.h"

namespace convert {

// Where a run reads the input WAV from.
class Source {
 public:
  // The file of that name: the run opens it, walks its header again and
  // converts up to the end of its data chunk, or of the file.
  static Source File(std::string name) {
    Source s;
    s.name_ = std::move(name);
    return s;
  }
  // A stream whose header has been walked already (wav::ChooseStream), its
  // reader standing at the first sample byte. The run reads on from the
  // reader and never seeks; it converts up to the data size the header
  // declared or to the end of the stream, whichever comes first.
  static Source Stream(wav::StreamReader& reader) {
    Source s;
    s.stream_ = &reader;
    return s;
  }

  // The file of that name, open already as fd (wav::ChooseOpenInput leaves
  // it so) and still the caller's to close: the run walks its header again
  // through fd rather than opening the name once more, and converts as for
  // File. id is the file's device and inode.
  static Source Opened(std::string name, int fd, wav::FileId id) {
    Source s;
    s.name_ = std::move(name);
    s.fd_ = fd;
    s.id_ = id;
    return s;
  }

  const std::string& name() const { return name_; }
  wav::StreamReader* stream() const { return stream_; }
  int fd() const { return fd_; }  // -1 unless Opened
  const wav::FileId& id() const { return id_; }

 private:
  Source() = default;
  std::string name_;
  wav::StreamReader* stream_ = nullptr;
  int fd_ = -1;
  wav::FileId id_;
};

// How a run opens its output.
enum class OutputOpen {
  CreateOrTruncate,  // the window's way: an existing file of the name is emptied and rewritten
  CreateNew,         // the name must be free (O_EXCL): a file or a link found there fails the open
};

// Where a run writes the output WAV.
class Sink {
 public:
  // A file created, or truncated, by name; its header is kept current after
  // every block.
  static Sink File(std::string name) {
    Sink s;
    s.name_ = std::move(name);
    return s;
  }
  // A descriptor that is open already and stays open (the standard output).
  // A regular file is written from where the descriptor stands and its
  // header kept current, as a named file's is. What cannot be rewritten (a
  // pipe, a socket, a character device, a file open for appending) gets a
  // header whose sizes say "unknown" and no rewrites; it has no 4 GiB limit
  // either, since its header counts nothing.
  static Sink Descriptor(int fd) {
    Sink s;
    s.fd_ = fd;
    return s;
  }

  // A regular file that the caller has just created, empty and open for
  // reading and writing at its start, and keeps open: written as a
  // Descriptor, without asking the system what the caller knows. st is what
  // fstat(2) said of it.
  static Sink Created(int fd, const wav::FileStatus& st) {
    Sink s;
    s.fd_ = fd;
    s.created_ = true;
    s.created_stat_ = st;
    return s;
  }

  const std::string& name() const { return name_; }
  int fd() const { return fd_; }  // -1 for a named file
  bool created() const { return created_; }
  const wav::FileStatus& created_stat() const { return created_stat_; }

 private:
  Sink() = default;
  std::string name_;
  int fd_ = -1;
  bool created_ = false;
  wav::FileStatus created_stat_;
};

}  // namespace convert
