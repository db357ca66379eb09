#include "platform/language.h"

#include <cctype>
#include <string>

#include "platform/win32/win32.h"

namespace platform {
namespace {

struct Translation {
  const char* context;
  const char* source;
  const char* english;
};

// The program's English, from the same .ts file as the Qt window's
// (made at build time by ts_table.py).
constexpr Translation kEnglish[] = {
#include "wavwiden_en_table.inc"
};

Language current = Language::Japanese;

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

Language LanguageFor(const std::vector<std::string>& ui_languages) {
  for (const std::string& tag : ui_languages) {
    if (tag == "C" || tag == "POSIX") return Language::Japanese;
    const std::string language = Lower(tag.substr(0, tag.find_first_of("-_")));
    if (language == "ja") return Language::Japanese;
    if (language == "en") return Language::English;
  }
  return ui_languages.empty() ? Language::Japanese : Language::English;
}

// The user's UI language as Windows names it ("ja-JP", "en-US").
Language UserLanguage() {
  const LANGID language = GetUserDefaultUILanguage();
  wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
  if (LCIDToLocaleName(MAKELCID(language, SORT_DEFAULT), name, LOCALE_NAME_MAX_LENGTH, 0) == 0) {
    return PRIMARYLANGID(language) == LANG_JAPANESE ? Language::Japanese : Language::English;
  }
  return LanguageFor({Utf8(name)});
}

// The table is part of the program: nothing to load, nothing that can fail.
// The system's own dialogs and buttons speak the system's language.
bool SetLanguage(Language language) {
  current = language;
  return true;
}

Language CurrentLanguage() { return current; }

void RemoveTranslations() {}

std::string Tr(const char* context, std::string_view text) {
  if (current == Language::English) {
    const std::string_view scope = context != nullptr ? context : "";
    for (const Translation& t : kEnglish) {
      if (scope == t.context && text == t.source) return t.english;
    }
  }
  return std::string(text);
}

std::string Tr(const char* context, std::string_view text, long long number) {
  std::string line = Tr(context, text);
  const std::size_t at = line.find("%1");
  if (at != std::string::npos) line.replace(at, 2, std::to_string(number));
  return line;
}

}  // namespace platform
