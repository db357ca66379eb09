// The parts of the system layer (sys.h) that are the same on every system.
#include "wav/sys.h"

namespace wav {

int OpenInput(const std::string& name) {
  FileStatus st;
  return OpenInput(name, st);
}

std::optional<FileId> FileIdOf(const std::string& name) {
  FileStatus st;
  if (!StatusOfName(name, st)) return std::nullopt;
  return st.id;
}

std::optional<FileId> FileIdOf(int fd) {
  FileStatus st;
  if (fd < 0 || !StatusOf(fd, st)) return std::nullopt;
  return st.id;
}

bool OutputIsInput(std::optional<FileId> input, const std::string& output_name) {
  if (!input) return false;
  const std::optional<FileId> output = FileIdOf(output_name);
  return output && *output == *input;
}

void WidenPipe(int fd) {
  FileStatus st;
  if (StatusOf(fd, st)) WidenPipe(fd, st);
}

}  // namespace wav
