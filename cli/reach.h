#pragma once

#include <optional>
#include <string>

#include "wav/sys.h"

namespace cli {

// A folder tree can go deeper than one name the system takes (PATH_MAX, 4096
// bytes): 22 nested folders of 200-byte names do. (On Windows a name of any
// length is taken whole, as a \\?\ name: there a Reach is the name itself.) A name that long is reached
// through its folder, opened a piece at a time with openat(2); the *at calls
// then take its last part. A shorter name is used as it is, as before.
class Reach {
 public:
  explicit Reach(const std::string& name);
  ~Reach();
  Reach(const Reach&) = delete;
  Reach& operator=(const Reach&) = delete;

  // The folder for the *at calls: AT_FDCWD, or the folder's descriptor.
  int dir() const { return dir_; }
  // The name for the *at calls: the name whole, or its last part.
  const char* last() const { return last_.c_str(); }
  // A name that calls taking whole names accept (the engine opens its
  // inputs by name): the name itself, or its last part below the folder's
  // descriptor in /proc/self/fd.
  const std::string& name() const { return name_; }
  // Why the folder could not be opened (errno), or 0 when it is open.
  int error() const { return error_; }

 private:
  int dir_;
  std::string last_;
  std::string name_;
  int error_ = 0;
};

// The calls the command line makes on names, for names of any length. Each
// fails as its system call does, with errno set.
int StatName(const std::string& name, wav::FileStatus& st);   // stat(2): follows a link
int LStatName(const std::string& name, wav::FileStatus& st);  // lstat(2)
// The file a name stands for, through links; none where it is not there.
inline std::optional<wav::FileId> IdOf(const std::string& name) {
  wav::FileStatus st;
  if (StatName(name, st) != 0) return std::nullopt;
  return st.id;
}
// True when writing output_name would write over the input: the same file by
// device and inode, also through links. A name that is not there is not it.
inline bool IsInput(std::optional<wav::FileId> input, const std::string& output_name) {
  if (!input) return false;
  const std::optional<wav::FileId> output = IdOf(output_name);
  return output && *output == *input;
}

}  // namespace cli
