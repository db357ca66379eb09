#pragma once

#include <exception>
#include <memory>
#include <string_view>

#include "platform/classes.h"
#include "platform/graphics.h"

class TForm;

namespace platform {
// What the toolkit needs for the application's life: Qt's application
// object in the Qt implementation.
struct NativeApplication;
}  // namespace platform

// windows.h defines MessageBox and the box's codes below as macros: a Win32
// implementation that includes it before this header gets our names here,
// and its own again after it.
#pragma push_macro("MessageBox")
#pragma push_macro("MB_OK")
#pragma push_macro("MB_YESNO")
#pragma push_macro("IDOK")
#pragma push_macro("IDCANCEL")
#pragma push_macro("IDYES")
#pragma push_macro("IDNO")
#undef MessageBox
#undef MB_OK
#undef MB_YESNO
#undef IDOK
#undef IDCANCEL
#undef IDYES
#undef IDNO

// Buttons of a message box, and the codes of the button pressed (the values
// are Win32's).
namespace platform {
inline constexpr int MB_OK = 0;
inline constexpr int MB_YESNO = 4;
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;
}  // namespace platform
using platform::IDCANCEL;
using platform::IDNO;
using platform::IDOK;
using platform::IDYES;
using platform::MB_OK;
using platform::MB_YESNO;

// The application object: it sets up Qt, owns the forms it creates (the first
// of them is the main form), runs the message loop until the main form is
// closed, and puts the program's questions and error boxes to the user.
class TApplication : public TComponent {
 public:
  TApplication();
  ~TApplication() override;

  // Sets Qt up with a fixed argument list, and the window's language: the
  // user's (platform/language.h), with the program's translation and Qt's own.
  void Initialize();

  // The same with the program's command line. Qt takes the options it knows
  // (-platform, -style, -display and the like) out of argc and argv and
  // leaves the rest to the program; both must outlive the application.
  void Initialize(int& argc, char** argv);

  // Creates a form of class F, owned by the application, into Reference.
  // The first form created becomes the main form.
  template <class F>
  void CreateForm(F*& Reference) {
    F* form = new F(this);
    if (main_form_ == nullptr) main_form_ = form;
    Reference = form;
  }

  TForm* MainForm() const { return main_form_; }

  // Shows the main form and dispatches messages until it has been closed.
  void Run();

  // Ends the message loop.
  void Terminate();

  // Shows the exception's message in a modal error box.
  void ShowException(const std::exception& E);

  // A modal message box with the buttons that Flags names; returns the code
  // of the button pressed.
  int MessageBox(std::string_view Text, std::string_view Caption, int Flags);

  // The program's icon, shown by every window of it that has none of its own.
  void SetIcon(const TIcon& Icon);

  // Destroys every form the application created; the next form created
  // becomes the main form.
  void DestroyForms();

 private:
  friend class TForm;
  void FormDestroyed(TForm* form);

  std::unique_ptr<platform::NativeApplication> app_;
  TForm* main_form_ = nullptr;
};

// The one application object, from its construction to its destruction.
extern TApplication* Application;

#pragma pop_macro("IDNO")
#pragma pop_macro("IDYES")
#pragma pop_macro("IDCANCEL")
#pragma pop_macro("IDOK")
#pragma pop_macro("MB_YESNO")
#pragma pop_macro("MB_OK")
#pragma pop_macro("MessageBox")
