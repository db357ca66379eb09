#pragma once

#include <string>
#include <string_view>
#include <vector>

// Marks a text for lupdate, which finds the mark in the sources; the program
// translates it later with Tr. Qt spells its own definition the same way,
// so that either may come first.
#ifndef QT_TRANSLATE_NOOP
#define QT_TRANSLATE_NOOP(scope, x) x
#endif

// The language the window speaks. Its texts are written in Japanese; English
// comes from the program's translation, compiled from a .ts file into the
// program, and Qt's own dialogs and buttons follow with Qt's translations.
namespace platform {

enum class Language { Japanese, English };

// The window's language for the user's UI languages, most wanted first, as Qt
// reads them from LANGUAGE, LC_ALL, LC_MESSAGES and LANG: the first of them
// that is Japanese or English decides; Japanese where no language is set (the
// C or POSIX locale); English where none of them is either (a German or
// French reader reads English sooner than Japanese).
Language LanguageFor(const std::vector<std::string>& ui_languages);

// LanguageFor of the languages the system lists for its user.
Language UserLanguage();

// Installs the program's translation and Qt's own for language, in place of
// the ones installed before. False when a translation that language needs
// could not be loaded (the texts then stay Japanese, or Qt's English).
bool SetLanguage(Language language);
Language CurrentLanguage();

// Removes the translations; due before the toolkit's application object goes.
void RemoveTranslations();

// text (Japanese, as marked with QT_TRANSLATE_NOOP(context, text)) in the
// window's language.
std::string Tr(const char* context, std::string_view text);

// The same with "%1" replaced by number.
std::string Tr(const char* context, std::string_view text, long long number);

}  // namespace platform
