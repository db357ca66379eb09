#pragma once

// The Win32 implementation of the widget layer, as its own sources and the
// tests that drive it see it: the window behind each control and form, and
// the conversions between our UTF-8 texts and the system's UTF-16. Nothing
// outside the Win32 implementation and its tests includes this.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/controls.h"
#include "platform/forms.h"
#include "platform/graphics.h"
#include "platform/questions.h"

namespace platform {

// A control's or a form's window, with what the layer keeps beside it. Sizes
// and positions are kept in the units the window is designed in (pixels at
// 96 dots per inch) and put on the screen scaled to the monitor's DPI.
struct NativeWidget {
  HWND hwnd = nullptr;
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  // Its own font (a control's), or the one its controls share (a form's).
  std::optional<TFont> font;
  HFONT hfont = nullptr;  // owned
  // A control's form; a form's own controls, in the order created.
  NativeWidget* form = nullptr;
  std::vector<NativeWidget*> children;
  // A control's handler for the notification codes of WM_COMMAND.
  std::function<void(int code)> command;

  // A form's: its object, its icon, the methods queued from other threads,
  // and the control that had the keyboard focus when the form was last left.
  TForm* owner = nullptr;
  HICON icon = nullptr;  // owned
  HWND last_focus = nullptr;
  std::mutex queue_mutex;
  std::deque<std::function<void()>> queue;
};

inline HWND Hwnd(const TControl& control) { return control.Handle()->hwnd; }
inline HWND Hwnd(const TForm& form) { return form.Handle()->hwnd; }

// Our texts are UTF-8; the system's are UTF-16.
std::wstring Wide(std::string_view text);
std::string Utf8(std::wstring_view text);

// A window's text, as UTF-8.
std::string WindowText(HWND hwnd);

// The DPI the window is shown at (the screen's where the system does not
// tell it per window).
int DpiOf(HWND hwnd);

// The system's calls for per-monitor DPI came with Windows 10; on an older
// system (or a Wine without them) the program runs at the screen's DPI, with
// the older calls. Each of these takes the newer one where there is one.
void EnablePerMonitorDpi();
RECT OuterRect(const RECT& client, DWORD style, DWORD ex_style, int dpi);
int SystemMetric(int index, int dpi);
LOGFONTW MessageFont(int dpi);
inline int Scaled(int design, int dpi) { return MulDiv(design, dpi, 96); }
inline int Unscaled(int pixels, int dpi) { return MulDiv(pixels, 96, dpi); }

// A font of the first family in Font.Names that the system has, or, where
// it has none of them, the family it uses for message boxes; PixelSize is the
// characters' height at 96 DPI. The caller owns the result.
HFONT CreateFontFor(const TFont& Font, int dpi);

// The size that text takes in hwnd's font, in pixels of hwnd's DPI.
SIZE TextExtent(HWND hwnd, std::wstring_view text);

// The icon as a Win32 icon (32 bits with alpha); the caller owns it.
HICON CreateIconFrom(const TIcon& Icon);

// The window class of the forms, registered on first use.
const wchar_t* FormClassName();

// Where a window of frame's size and position goes to lie within available:
// moved left and up as far as it reaches past the right and bottom edges,
// then right and down onto the left and top edges, so that a window larger
// than the area keeps its title bar and left edge on it.
POINT PlaceWithin(const RECT& frame, const RECT& available);

// The system's own dialogs: GetOpenFileNameW, GetSaveFileNameW, MessageBoxW.
Questions& Win32Questions();

// "wav|*.wav|all|*.*" as the common dialogs take it: the pieces separated
// and ended by NUL characters, the whole ended by a second NUL.
std::wstring Win32Filter(std::string_view filter);

// The program's icon for the forms that have none of their own (owned by the
// application; nullptr when none was given).
HICON ApplicationIcon();

}  // namespace platform
