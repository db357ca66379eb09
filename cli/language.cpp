#include "cli/language.h"

#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <string>

#ifdef _WIN32
#include <windows.h>

#include <cstdlib>
#else
#include <locale.h>

#include "wav/sys.h"

#if !defined(WAVWIDEN_LOCALEDIR) || !defined(WAVWIDEN_LOCALEDIR_FROM_BINDIR)
#error "WAVWIDEN_LOCALEDIR and WAVWIDEN_LOCALEDIR_FROM_BINDIR must name the catalogues' folder"
#endif
#endif

namespace cli {

#ifndef _WIN32
namespace {

// The folder of the running program, from /proc/self/exe (links resolved);
// empty where it cannot be told.
std::string ProgramFolder() {
  const std::string exe = wav::ProgramPath();
  const std::size_t slash = exe.find_last_of('/');
  return slash == std::string::npos || slash == 0 ? std::string() : exe.substr(0, slash);
}

}  // namespace
#endif

std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text;
  if (n > 0) {
    text.resize(static_cast<std::size_t>(n) + 1);
    std::vsnprintf(text.data(), text.size(), format, again);
    text.resize(static_cast<std::size_t>(n));
  }
  va_end(again);
  return text;
}

#ifdef _WIN32

namespace {

UINT console_output_page = 0;  // the console's own, put back at the end

void PutBackConsoleOutputPage() { SetConsoleOutputCP(console_output_page); }

}  // namespace

// English only, in the C locale's numbers. The lines are UTF-8 (a file's
// name in them may be in any language): a console shows them as such only
// in its UTF-8 code page, which it is set to while the program runs.
void UseTheUsersLanguage() {
  std::setlocale(LC_ALL, "C");
  console_output_page = GetConsoleOutputCP();
  if (console_output_page != 0 && console_output_page != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) {
    std::atexit(PutBackConsoleOutputPage);
  }
}

std::string InEnglish(const std::function<std::string()>& compose) { return compose(); }

#else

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

#endif

}  // namespace cli
