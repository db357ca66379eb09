// Messages in the user's language, by gettext and the catalogues of po/.
#include <libintl.h>
#include <locale.h>

#include <clocale>
#include <string>

#include "cli/language.h"
#include "wav/sys.h"

#if !defined(WAVWIDEN_LOCALEDIR) || !defined(WAVWIDEN_LOCALEDIR_FROM_BINDIR)
#error "WAVWIDEN_LOCALEDIR and WAVWIDEN_LOCALEDIR_FROM_BINDIR must name the catalogues' folder"
#endif

namespace cli {

namespace {

// The folder of the running program, from /proc/self/exe (links resolved);
// empty where it cannot be told.
std::string ProgramFolder() {
  const std::string exe = wav::ProgramPath();
  const std::size_t slash = exe.find_last_of('/');
  return slash == std::string::npos || slash == 0 ? std::string() : exe.substr(0, slash);
}

}  // namespace

const char* _(const char* msgid) { return ::gettext(msgid); }

const char* P_(const char* singular, const char* plural, unsigned long n) { return ::ngettext(singular, plural, n); }

void UseTheUsersLanguage() {
  std::setlocale(LC_ALL, "");
  // printf's decimal point: the progress line's megabytes and --json's
  // seconds are written the same in every language.
  std::setlocale(LC_NUMERIC, "C");
  // Beside the program first: a program run from its build tree, or
  // installed under another prefix as a whole, uses its own catalogue, never
  // one that an installed package left in the configured folder.
  std::string folder = ProgramFolder();
  if (!folder.empty()) folder += "/" WAVWIDEN_LOCALEDIR_FROM_BINDIR;
  if (folder.empty() || !wav::IsFolder(folder)) folder = WAVWIDEN_LOCALEDIR;
  ::bindtextdomain(kTextDomain, folder.c_str());
  ::textdomain(kTextDomain);
}

std::string InEnglish(const std::function<std::string()>& compose) {
  // gettext answers with the key itself under the C locale, whatever
  // LANGUAGE says, and so does strerror; uselocale changes this thread's
  // locale alone, so jobs on other threads go on in the user's language.
  static const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", nullptr);
  if (c_locale == nullptr) return compose();
  struct Restore {
    locale_t was;
    ~Restore() { ::uselocale(was); }
  } const restore{::uselocale(c_locale)};
  return compose();
}

}  // namespace cli
