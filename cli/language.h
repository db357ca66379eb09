#pragma once

// wavwiden-cli in the user's language: GNU gettext of the C library, with
// the catalogue wavwiden-cli.mo (po/ in the sources). English is the
// catalogue's key, so the C locale, and any language without a catalogue,
// reads the program's own English texts unchanged.

#ifndef _WIN32
#include <libintl.h>
#endif

#include <functional>
#include <string>

namespace cli {

// The catalogue's name, and the file name of its .mo.
inline constexpr const char* kTextDomain = "wavwiden-cli";

// A message in the user's language. The name is gettext's own convention,
// which xgettext is told to look for (po/CMakeLists.txt).
// On Windows, which has no gettext, the program speaks its own English.
#ifdef _WIN32
[[gnu::format_arg(1)]] inline const char* _(const char* msgid) { return msgid; }
#else
[[gnu::format_arg(1)]] inline const char* _(const char* msgid) { return ::gettext(msgid); }
#endif

// Marks a message for xgettext where it is looked up later, through _().
constexpr const char* N_(const char* msgid) { return msgid; }

// The singular or the plural after n, in the user's language: languages
// count in other ways than English (Japanese has one form).
[[gnu::format_arg(1), gnu::format_arg(2)]] inline const char* P_(const char* singular, const char* plural,
                                                                 unsigned long n) {
#ifdef _WIN32
  return n == 1 ? singular : plural;
#else
  return ::ngettext(singular, plural, n);
#endif
}

// printf into a string: the word order of a translation may move the values
// about (%2$s before %1$s), which a format string allows.
// (gnu_printf: what mingw's printf family, the one Windows builds use, takes.)
#ifdef _WIN32
[[gnu::format(gnu_printf, 1, 2)]] std::string Format(const char* format, ...);
#else
[[gnu::format(printf, 1, 2)]] std::string Format(const char* format, ...);
#endif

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
