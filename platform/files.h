#pragma once

#include <string>

// True when a file of that name exists: anything but a folder, a symbolic
// link counted as itself (also one that leads nowhere).
bool FileExists(const std::string& FileName);

// windows.h defines DeleteFile as a macro: a Win32 implementation that
// includes it first gets our name here.
#pragma push_macro("DeleteFile")
#undef DeleteFile

// Deletes a regular file or a symbolic link (never what the link leads to).
// Anything else, a device, a FIFO, a socket or a folder, is left alone and
// the result is false, as it is when the deletion fails.
bool DeleteFile(const std::string& FileName);

#pragma pop_macro("DeleteFile")
