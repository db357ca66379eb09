#include "platform/win32/win32.h"
// After windows.h: the layer's own names for the message box and its codes.
#include <commctrl.h>

#include "platform/application.h"
#include "platform/forms.h"
#include "platform/language.h"
#include "platform/questions.h"

// Ours, not windows.h's MessageBoxW.
#undef MessageBox

namespace platform {
struct NativeApplication {
  HICON icon = nullptr;  // owned
  ~NativeApplication() {
    if (icon != nullptr) DestroyIcon(icon);
  }
};

namespace {
NativeApplication* native_application = nullptr;
}  // namespace

HICON ApplicationIcon() { return native_application != nullptr ? native_application->icon : nullptr; }

}  // namespace platform

TApplication* Application = nullptr;

TApplication::TApplication() : TComponent(nullptr) {
  if (Application == nullptr) Application = this;
}

TApplication::~TApplication() {
  DestroyForms();
  platform::RemoveTranslations();
  if (platform::native_application == app_.get()) platform::native_application = nullptr;
  app_.reset();
  if (Application == this) Application = nullptr;
}

void TApplication::Initialize() {
  if (app_ != nullptr) return;
  app_ = std::make_unique<platform::NativeApplication>();
  platform::native_application = app_.get();
  // The program's manifest asks for per-monitor DPI awareness; where it was
  // not read (a program that links the layer without the manifest, such as
  // a test), the process asks for itself before it opens a window.
  platform::EnablePerMonitorDpi();
  INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&controls);
  platform::SetLanguage(platform::UserLanguage());
}

// The command line stays the program's: Windows takes no options out of it.
void TApplication::Initialize(int&, char**) { Initialize(); }

void TApplication::Run() {
  if (main_form_ == nullptr || app_ == nullptr) return;
  main_form_->Show();
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    // Tab, Shift+Tab and Enter move between and press the controls of the
    // form the message is for, as in a dialog.
    HWND top = msg.hwnd != nullptr ? GetAncestor(msg.hwnd, GA_ROOT) : nullptr;
    if (top != nullptr && GetWindowLongPtrW(top, GWLP_USERDATA) != 0 && IsDialogMessageW(top, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

void TApplication::Terminate() {
  if (app_ != nullptr) PostQuitMessage(0);
}

void TApplication::ShowException(const std::exception& E) { platform::CurrentQuestions().ShowException(E.what()); }

int TApplication::MessageBox(std::string_view Text, std::string_view Caption, int Flags) {
  return platform::CurrentQuestions().AskMessageBox(Text, Caption, Flags);
}

void TApplication::SetIcon(const TIcon& Icon) {
  if (app_ == nullptr) return;
  if (app_->icon != nullptr) DestroyIcon(app_->icon);
  app_->icon = platform::CreateIconFrom(Icon);
}

void TApplication::DestroyForms() {
  DestroyComponents();
  main_form_ = nullptr;
}

void TApplication::FormDestroyed(TForm* form) {
  if (main_form_ == form) main_form_ = nullptr;
}
