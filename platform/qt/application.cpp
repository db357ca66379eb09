#include "platform/application.h"

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QPixmap>

#include "platform/forms.h"
#include "platform/language.h"
#include "platform/qt/widgets.h"
#include "platform/questions.h"

namespace platform {
struct NativeApplication {
  NativeApplication(int& argc, char** argv) : app(argc, argv) {}
  QApplication app;
};
}  // namespace platform

TApplication* Application = nullptr;

TApplication::TApplication() : TComponent(nullptr) {
  if (Application == nullptr) Application = this;
}

TApplication::~TApplication() {
  DestroyForms();
  platform::RemoveTranslations();
  app_.reset();
  if (Application == this) Application = nullptr;
}

void TApplication::Initialize() {
  // Where no command line is given, Qt gets this fixed one. Qt keeps a
  // reference to both for the life of the application object.
  static int argc = 1;
  static char program_name[] = "wavwiden";
  static char* argv[] = {program_name, nullptr};
  Initialize(argc, argv);
}

void TApplication::Initialize(int& argc, char** argv) {
  if (QApplication::instance() != nullptr) return;
  app_ = std::make_unique<platform::NativeApplication>(argc, argv);
  // Only the main form ends the loop, not the last window to close: a
  // message box closing before the main window is shown must not end it.
  QApplication::setQuitOnLastWindowClosed(false);
  platform::SetLanguage(platform::UserLanguage());
}

void TApplication::Run() {
  if (main_form_ == nullptr || QApplication::instance() == nullptr) return;
  main_form_->Show();
  QApplication::exec();
}

void TApplication::Terminate() {
  if (QCoreApplication::instance() != nullptr) QCoreApplication::quit();
}

void TApplication::ShowException(const std::exception& E) { platform::CurrentQuestions().ShowException(E.what()); }

int TApplication::MessageBox(std::string_view Text, std::string_view Caption, int Flags) {
  return platform::CurrentQuestions().AskMessageBox(Text, Caption, Flags);
}

void TApplication::SetIcon(const TIcon& Icon) {
  QApplication::setWindowIcon(QIcon(QPixmap::fromImage(platform::QtImage(Icon))));
}

void TApplication::DestroyForms() {
  DestroyComponents();
  main_form_ = nullptr;
}

void TApplication::FormDestroyed(TForm* form) {
  if (main_form_ == form) main_form_ = nullptr;
}
