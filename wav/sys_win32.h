#pragma once

// What the Windows implementations of the system layer share (sys_win32.cpp
// and cli/'s *_win32.cpp): names as the W calls take them, and Windows'
// errors as errno values. Windows only.

#include <cstdint>
#include <string>

namespace wav::win32 {

// UTF-8 to UTF-16 and back (invalid sequences become U+FFFD).
std::wstring Widen(const std::string& utf8);
std::string Narrow(const std::wstring& utf16);

// A UTF-8 name as the W calls take it: either slash, and a name too long
// for MAX_PATH made absolute with the \\?\ prefix (which takes no '/'), so
// that folders of any depth are reached.
std::wstring WideName(const std::string& name);

// The errno that stands for a Windows error code (GetLastError()).
int ErrnoOf(unsigned long error);
// errno set from GetLastError(); returns false, for `return Failed();`.
bool Failed();

// The Windows HANDLE under a C runtime descriptor, as an integer, or -1.
std::intptr_t HandleOf(int fd);

}  // namespace wav::win32
