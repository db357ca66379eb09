#include "platform/language.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QString>
#include <QTranslator>
#include <memory>

namespace platform {
namespace {

// The program's translations, compiled in by the build (qt_add_translations).
constexpr const char* kProgramEnglish = ":/i18n/wavwiden_en.qm";

Language current = Language::Japanese;
std::unique_ptr<QTranslator> program_translator;
std::unique_ptr<QTranslator> qt_translator;

void Remove(std::unique_ptr<QTranslator>& translator) {
  if (translator != nullptr && QCoreApplication::instance() != nullptr) {
    QCoreApplication::removeTranslator(translator.get());
  }
  translator.reset();
}

// Loads a translation and installs it; false when the file is missing.
bool Install(std::unique_ptr<QTranslator>& slot, const QString& file, const QString& directory = {}) {
  auto translator = std::make_unique<QTranslator>();
  if (!translator->load(file, directory)) return false;
  QCoreApplication::installTranslator(translator.get());
  slot = std::move(translator);
  return true;
}

}  // namespace

Language LanguageFor(const std::vector<std::string>& ui_languages) {
  for (const std::string& tag : ui_languages) {
    // Qt lists "C" for the C and POSIX locales: no language set.
    if (tag == "C" || tag == "POSIX") return Language::Japanese;
    const QString language =
        QString::fromStdString(tag).section(QLatin1Char('-'), 0, 0).section(QLatin1Char('_'), 0, 0).toLower();
    if (language == QLatin1String("ja")) return Language::Japanese;
    if (language == QLatin1String("en")) return Language::English;
  }
  return ui_languages.empty() ? Language::Japanese : Language::English;
}

Language UserLanguage() {
  std::vector<std::string> tags;
  for (const QString& tag : QLocale::system().uiLanguages()) tags.push_back(tag.toStdString());
  return LanguageFor(tags);
}

bool SetLanguage(Language language) {
  RemoveTranslations();
  current = language;
  if (QCoreApplication::instance() == nullptr) return false;
  const QString qt_dir = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  if (language == Language::Japanese) {
    // The window's own texts are Japanese already; Qt's buttons and dialogs
    // need Qt's Japanese (in the C locale they would be English otherwise).
    return Install(qt_translator, QStringLiteral("qtbase_ja"), qt_dir);
  }
  // Qt's own texts are English already.
  return Install(program_translator, QString::fromLatin1(kProgramEnglish));
}

Language CurrentLanguage() { return current; }

void RemoveTranslations() {
  Remove(program_translator);
  Remove(qt_translator);
}

std::string Tr(const char* context, std::string_view text) {
  const std::string source(text);
  return QCoreApplication::translate(context, source.c_str()).toStdString();
}

std::string Tr(const char* context, std::string_view text, long long number) {
  std::string line = Tr(context, text);
  const std::size_t at = line.find("%1");
  if (at != std::string::npos) line.replace(at, 2, std::to_string(number));
  return line;
}

}  // namespace platform
