#pragma once

#include <string>
#include <utility>

#include "wav/byte_reader.h"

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

  const std::string& name() const { return name_; }
  wav::StreamReader* stream() const { return stream_; }

 private:
  Source() = default;
  std::string name_;
  wav::StreamReader* stream_ = nullptr;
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

  const std::string& name() const { return name_; }
  int fd() const { return fd_; }  // -1 for a named file

 private:
  Sink() = default;
  std::string name_;
  int fd_ = -1;
};

}  // namespace convert
