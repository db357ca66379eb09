// Messages on Windows: English only (no gettext there).
#include <windows.h>

#include <clocale>
#include <cstdlib>

#include "cli/language.h"

namespace cli {

namespace {

UINT console_output_page = 0;  // the console's own, put back at the end

void PutBackConsoleOutputPage() { SetConsoleOutputCP(console_output_page); }

}  // namespace

const char* _(const char* msgid) { return msgid; }

const char* P_(const char* singular, const char* plural, unsigned long n) { return n == 1 ? singular : plural; }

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

}  // namespace cli
