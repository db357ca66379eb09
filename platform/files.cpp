/*
 * Both functions ask lstat about the name first, and any failure of it, not just a missing file,
 * gives false.
 */
#include "platform/files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

bool FileExists(const std::string& FileName) {
  struct stat st {};
  if (::lstat(FileName.c_str(), &st) != 0) return false;
  return !S_ISDIR(st.st_mode);
}

bool DeleteFile(const std::string& FileName) {
  struct stat st {};
  if (::lstat(FileName.c_str(), &st) != 0) return false;
  if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
    // No system call failed here, so errno is set by hand for the caller.
    errno = EPERM;
    return false;
  }
  return ::unlink(FileName.c_str()) == 0;
}
