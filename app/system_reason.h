#pragma once

#include <string>

// The system's reason for a failed open, read or write (an errno value), in
// the window's language. The English window takes the C library's words
// (strerror, in the user's locale). The Japanese window is Japanese also in
// the C locale, where the C library speaks English: for the reasons a file's
// open, read or write gives it has the C library's own Japanese words, and
// strerror's for the rest.
std::string SystemReason(int error);
