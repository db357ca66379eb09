#include "platform/files.h"

#include "platform/win32/win32.h"

// Ours, not windows.h's DeleteFileW.
#undef DeleteFile

// A symbolic link (a reparse point) counts as itself, as on Linux: a link to
// a file is a file; a folder, or a link made for one, is not.
bool FileExists(const std::string& FileName) {
  const DWORD attributes = GetFileAttributesW(platform::Wide(FileName).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// DeleteFileW removes a file or a file's symbolic link (never what the link
// leads to), and refuses a folder and a device.
bool DeleteFile(const std::string& FileName) {
  const std::wstring name = platform::Wide(FileName);
  const DWORD attributes = GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return false;
  return DeleteFileW(name.c_str()) != FALSE;
}
