#pragma once

// wavwiden-cli in the user's language: GNU gettext of the C library, with
// the catalogue wavwiden-cli.mo (po/ in the sources). English is the
// catalogue's key, so the C locale, and any language without a catalogue,
// reads the program's own English texts unchanged.

#include <functional>
#include <string>

namespace cli {

// The catalogue's name, and the file name of its .mo.
inline constexpr const char* kTextDomain = "wavwiden-cli";

// A message in the user's language. The name is gettext's own convention,
// which xgettext is told to look for (po/CMakeLists.txt).
// On Windows, which has no gettext, the program speaks its own English
// (language_gettext.cpp and language_win32.cpp).
[[gnu::format_arg(1)]] const char* _(const char* msgid);

// Marks a message for xgettext where it is looked up later, through _().
constexpr const char* N_(const char* msgid) { return msgid; }

// The singular or the plural after n, in the user's language: languages
// count in other ways than English (Japanese has one form).
[[gnu::format_arg(1), gnu::format_arg(2)]] const char* P_(const char* singular, const char* plural, unsigned long n);

// printf into a string: the word order of a translation may move the values
// about (%2$s before %1$s), which a format string allows.
// (WAVWIDEN_PRINTF: the printf family the build's C library has, gnu_printf
// for mingw's on Windows; set by cli/CMakeLists.txt.)
#ifndef WAVWIDEN_PRINTF
#define WAVWIDEN_PRINTF printf
#endif
[[gnu::format(WAVWIDEN_PRINTF, 1, 2)]] std::string Format(const char* format, ...);

// Takes the language from the environment (LANGUAGE, LC_ALL, LC_MESSAGES,
// LANG, as gettext reads them) and finds the catalogue: beside the program
// (`<bin>/../share/locale`, as installed, and in the build tree, which is
// laid out the same way), or else in the folder it was configured for.
// Numbers stay in the C locale's form: "12.6 MB", never "12,6 MB".
void UseTheUsersLanguage();

// Runs compose with the messages in English (the C locale, on this thread
// only), as --json carries them whatever the user's language.
std::string InEnglish(const std::function<std::string()>& compose);

}  // namespace cli
