#include "platform/forms.h"

#include "platform/win32/win32.h"
// After windows.h, which they need.
#include <shellapi.h>

#include <algorithm>
#include <memory>

#include "platform/application.h"

using platform::NativeWidget;

namespace {

#ifndef WM_DPICHANGED
#define WM_DPICHANGED 0x02E0
#endif

// Tells the form's window that methods are queued (Queue).
constexpr UINT kQueued = WM_APP + 1;

constexpr DWORD kFormStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
constexpr DWORD kFormExStyle = WS_EX_CONTROLPARENT;

NativeWidget* NativeOf(HWND hwnd) { return reinterpret_cast<NativeWidget*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA)); }

// The outer size of a window whose client area is width by height pixels.
SIZE OuterSize(HWND hwnd, int width, int height) {
  const RECT rect = platform::OuterRect(RECT{0, 0, width, height}, kFormStyle, kFormExStyle, platform::DpiOf(hwnd));
  return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

// Puts every control of the form at its bounds and in its font, at the DPI the
// form now has.
void ScaleControls(NativeWidget& form) {
  const int dpi = platform::DpiOf(form.hwnd);
  if (form.font) {
    HFONT old = form.hfont;
    form.hfont = platform::CreateFontFor(*form.font, dpi);
    if (old != nullptr) DeleteObject(old);
  }
  for (NativeWidget* child : form.children) {
    if (child->font) {
      HFONT old = child->hfont;
      child->hfont = platform::CreateFontFor(*child->font, dpi);
      if (old != nullptr) DeleteObject(old);
    }
    HFONT font = child->hfont != nullptr ? child->hfont : form.hfont;
    if (font != nullptr) SendMessageW(child->hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    SetWindowPos(child->hwnd, nullptr, platform::Scaled(child->left, dpi), platform::Scaled(child->top, dpi),
                 platform::Scaled(child->width, dpi), platform::Scaled(child->height, dpi),
                 SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

// Gives the keyboard focus to the form's control that had it when the form
// was last left, or, the first time, to the first control that Tab reaches:
// the form itself takes no keys.
void FocusControl(NativeWidget& form) {
  HWND target = form.last_focus;
  if (target == nullptr || !IsWindow(target) || !IsChild(form.hwnd, target) || !IsWindowVisible(target) ||
      !IsWindowEnabled(target)) {
    target = GetNextDlgTabItem(form.hwnd, nullptr, FALSE);
  }
  if (target != nullptr) SetFocus(target);
}

}  // namespace

// The forms' window procedure, which tells the form of its window's events.
class FormWidget final {
 public:
  static LRESULT CALLBACK Proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    NativeWidget* native = NativeOf(hwnd);
    if (native == nullptr || native->owner == nullptr) return DefWindowProcW(hwnd, message, wparam, lparam);
    TForm& form = *native->owner;
    switch (message) {
      case WM_COMMAND:
        if (lparam != 0) {
          NativeWidget* control = NativeOf(reinterpret_cast<HWND>(lparam));
          if (control != nullptr && control->command) control->command(HIWORD(wparam));
        }
        return 0;
      case WM_CLOSE: {
        bool can_close = true;
        if (form.OnCloseQuery) Dispatch([&] { form.OnCloseQuery(&form, can_close); });
        if (!can_close) return 0;
        // A closed form is hidden; its window lives as long as the form.
        ShowWindow(hwnd, SW_HIDE);
        form.Closed();
        return 0;
      }
      case WM_DROPFILES:
        Dropped(form, reinterpret_cast<HDROP>(wparam));
        return 0;
      case kQueued:
        RunQueued(*native);
        return 0;
      case WM_SIZE:
        form.PlaceControls();
        return 0;
      case WM_ACTIVATE:
        // As in a dialog: the focus goes back to the control that had it,
        // not to the window itself, which is where the system would put it.
        if (LOWORD(wparam) == WA_INACTIVE) {
          HWND focus = GetFocus();
          if (focus != nullptr && IsChild(hwnd, focus)) native->last_focus = focus;
        } else if (HIWORD(wparam) == 0) {  // not minimized
          FocusControl(*native);
        }
        return 0;
      case WM_SETFOCUS:
        FocusControl(*native);
        return 0;
      case WM_ENABLE:
        // A disabled window's controls take no focus: a window activated
        // while a dialog of its own still held it off gives the focus on
        // once it is enabled again.
        if (wparam != 0 && GetActiveWindow() == hwnd) {
          HWND focus = GetFocus();
          if (focus == nullptr || focus == hwnd) FocusControl(*native);
        }
        return 0;
      case WM_GETMINMAXINFO: {
        auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
        const int dpi = platform::DpiOf(hwnd);
        const SIZE least = OuterSize(hwnd, platform::Scaled(form.min_client_width_, dpi),
                                     platform::Scaled(form.min_client_height_, dpi));
        info->ptMinTrackSize.x = std::max<LONG>(info->ptMinTrackSize.x, least.cx);
        info->ptMinTrackSize.y = std::max<LONG>(info->ptMinTrackSize.y, least.cy);
        return 0;
      }
      case WM_DPICHANGED: {
        // Moved onto a monitor of another DPI: the controls and fonts follow,
        // and the window takes the size and place the system suggests.
        ScaleControls(*native);
        const auto* suggested = reinterpret_cast<const RECT*>(lparam);
        SetWindowPos(hwnd, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
      }
      default:
        return DefWindowProcW(hwnd, message, wparam, lparam);
    }
  }

 private:
  // One method per message, so that the methods run in the order queued,
  // also when one of them waits in a message box of its own.
  static void RunQueued(NativeWidget& native) {
    std::function<void()> method;
    {
      std::lock_guard lock(native.queue_mutex);
      if (native.queue.empty()) return;
      method = std::move(native.queue.front());
      native.queue.pop_front();
    }
    Dispatch(method);
  }

  // A single file, not a folder, dropped anywhere on the window.
  static void Dropped(TForm& form, HDROP drop) {
    std::wstring name;
    if (DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0) == 1) {
      name.resize(DragQueryFileW(drop, 0, nullptr, 0) + 1);
      name.resize(DragQueryFileW(drop, 0, name.data(), static_cast<UINT>(name.size())));
    }
    DragFinish(drop);
    if (name.empty() || !form.OnDropFile || !form.AcceptDrops()) return;
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return;
    const std::string file = platform::Utf8(name);
    Dispatch([&] { form.OnDropFile(file); });
  }
};

namespace platform {

const wchar_t* FormClassName() {
  static const wchar_t* const name = [] {
    constexpr const wchar_t* kName = L"wavwiden.TForm";
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = FormWidget::Proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    // The program's icon from its resources, where it has one.
    wc.hIcon = LoadIconW(wc.hInstance, MAKEINTRESOURCEW(1));
    wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = kName;
    RegisterClassExW(&wc);
    return kName;
  }();
  return name;
}

POINT PlaceWithin(const RECT& frame, const RECT& available) {
  const LONG width = frame.right - frame.left;
  const LONG height = frame.bottom - frame.top;
  LONG x = std::min(frame.left, available.right - width);
  LONG y = std::min(frame.top, available.bottom - height);
  x = std::max(x, available.left);
  y = std::max(y, available.top);
  return POINT{x, y};
}

}  // namespace platform

TForm::TForm(TComponent* Owner) : TComponent(Owner), widget_(new NativeWidget) {
  widget_->owner = this;
  widget_->hwnd =
      CreateWindowExW(kFormExStyle, platform::FormClassName(), L"", kFormStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                      CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  SetWindowLongPtrW(widget_->hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(widget_));
  DragAcceptFiles(widget_->hwnd, TRUE);
}

TForm::~TForm() {
  // The controls' windows are children of the form's: they go first.
  DestroyComponents();
  // Queued methods that have not run go with the window.
  SetWindowLongPtrW(widget_->hwnd, GWLP_USERDATA, 0);
  DestroyWindow(widget_->hwnd);
  if (widget_->hfont != nullptr) DeleteObject(widget_->hfont);
  if (widget_->icon != nullptr) DestroyIcon(widget_->icon);
  delete widget_;
  if (Application != nullptr) Application->FormDestroyed(this);
}

std::string TForm::Caption() const { return platform::WindowText(widget_->hwnd); }

void TForm::SetCaption(std::string_view Caption) { SetWindowTextW(widget_->hwnd, platform::Wide(Caption).c_str()); }

void TForm::SetBounds(int Left, int Top, int Width, int Height) {
  outer_width_ = Width;
  outer_height_ = Height;
  outer_size_fitted_ = false;
  // The frame is the system's, known at once: the outer size is scaled to
  // the monitor's DPI as the controls are; the position is the screen's.
  const int dpi = platform::DpiOf(widget_->hwnd);
  SetWindowPos(widget_->hwnd, nullptr, Left, Top, platform::Scaled(Width, dpi), platform::Scaled(Height, dpi),
               SWP_NOZORDER | SWP_NOACTIVATE);
  // The controls are laid out for the client area this size gives.
  RECT client{};
  GetClientRect(widget_->hwnd, &client);
  LayOutFor(platform::Unscaled(client.right, dpi), platform::Unscaled(client.bottom, dpi));
  PlaceControls();
}

void TForm::LayOutFor(int Width, int Height) {
  laid_out_width_ = Width;
  laid_out_height_ = Height;
}

int TForm::GrowthX() const {
  RECT client{};
  GetClientRect(widget_->hwnd, &client);
  return std::max(0, platform::Unscaled(client.right, platform::DpiOf(widget_->hwnd)) - laid_out_width_);
}

int TForm::GrowthY() const {
  RECT client{};
  GetClientRect(widget_->hwnd, &client);
  return std::max(0, platform::Unscaled(client.bottom, platform::DpiOf(widget_->hwnd)) - laid_out_height_);
}

void TForm::PlaceControls() {
  for (TControl* control : controls_) control->Place();
}

// The outer size is the form's own from the start: nothing waits for a frame.
void TForm::FitOuterSize() { outer_size_fitted_ = true; }

void TForm::FitControls() {
  // To the right and below, the controls keep the room they have to the left
  // (at least a few pixels), so that a text longer than designed (an English
  // caption) does not run into the window's edge. The room is what they take
  // at the laid-out size, however large the window has been made since.
  constexpr int kMargin = 4;
  int left = -1;
  int right = 0;
  int bottom = 0;
  for (const TControl* control : controls_) {
    const platform::Bounds& b = control->laid_out_;
    left = left < 0 ? b.Left : std::min(left, b.Left);
    right = std::max(right, b.Left + b.Width);
    bottom = std::max(bottom, b.Top + b.Height);
  }
  min_client_width_ = right + std::max(kMargin, left);
  min_client_height_ = bottom + kMargin;
  const int dpi = platform::DpiOf(widget_->hwnd);
  RECT client{};
  GetClientRect(widget_->hwnd, &client);
  const int need_width = platform::Scaled(min_client_width_, dpi);
  const int need_height = platform::Scaled(min_client_height_, dpi);
  if (client.right >= need_width && client.bottom >= need_height) return;
  const SIZE outer =
      OuterSize(widget_->hwnd, std::max<int>(client.right, need_width), std::max<int>(client.bottom, need_height));
  SetWindowPos(widget_->hwnd, nullptr, 0, 0, outer.cx, outer.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  // Enlarged to hold the controls, the client area is the size they are laid
  // out for.
  GetClientRect(widget_->hwnd, &client);
  LayOutFor(std::max(laid_out_width_, platform::Unscaled(client.right, dpi)),
            std::max(laid_out_height_, platform::Unscaled(client.bottom, dpi)));
  PlaceControls();
}

void TForm::KeepOnScreen() {
  RECT frame{};
  GetWindowRect(widget_->hwnd, &frame);
  HMONITOR monitor = MonitorFromRect(&frame, MONITOR_DEFAULTTONEAREST);
  MONITORINFO info{};
  info.cbSize = sizeof(info);
  if (!GetMonitorInfoW(monitor, &info)) return;
  const POINT at = platform::PlaceWithin(frame, info.rcWork);
  if (at.x != frame.left || at.y != frame.top) {
    SetWindowPos(widget_->hwnd, nullptr, at.x, at.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

void TForm::SetFont(const TFont& Font) {
  widget_->font = Font;
  HFONT old = widget_->hfont;
  widget_->hfont = platform::CreateFontFor(Font, platform::DpiOf(widget_->hwnd));
  // Controls without a font of their own take the form's.
  for (NativeWidget* child : widget_->children) {
    if (!child->font) SendMessageW(child->hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(widget_->hfont), TRUE);
  }
  if (old != nullptr) DeleteObject(old);
}

void TForm::SetIcon(const TIcon& Icon) {
  HICON old = widget_->icon;
  widget_->icon = platform::CreateIconFrom(Icon);
  SendMessageW(widget_->hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(widget_->icon));
  SendMessageW(widget_->hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(widget_->icon));
  if (old != nullptr) DestroyIcon(old);
}

void TForm::SetTabOrder(std::initializer_list<TControl*> Controls) {
  // Tab walks the controls in the order of their windows.
  HWND previous = HWND_TOP;
  for (TControl* control : Controls) {
    HWND hwnd = control->Handle()->hwnd;
    SetWindowPos(hwnd, previous, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    previous = hwnd;
  }
}

void TForm::Show() {
  FitControls();
  KeepOnScreen();
  if (widget_->icon == nullptr && platform::ApplicationIcon() != nullptr) {
    SendMessageW(widget_->hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(platform::ApplicationIcon()));
    SendMessageW(widget_->hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(platform::ApplicationIcon()));
  }
  ShowWindow(widget_->hwnd, SW_SHOW);
  SetForegroundWindow(widget_->hwnd);
  // The first control that Tab reaches has the focus, as in a dialog; the
  // window's activation, which may come later, keeps it there.
  FocusControl(*widget_);
}

bool TForm::Visible() const { return IsWindowVisible(widget_->hwnd) != FALSE; }

void TForm::Close() { SendMessageW(widget_->hwnd, WM_CLOSE, 0, 0); }

bool TForm::AcceptDrops() const { return (GetWindowLongPtrW(widget_->hwnd, GWL_EXSTYLE) & WS_EX_ACCEPTFILES) != 0; }

void TForm::SetAcceptDrops(bool Accept) { DragAcceptFiles(widget_->hwnd, Accept ? TRUE : FALSE); }

void TForm::Queue(std::function<void()> Method) {
  if (std::this_thread::get_id() == thread_) {
    Dispatch(Method);
    return;
  }
  {
    std::lock_guard lock(widget_->queue_mutex);
    widget_->queue.push_back(std::move(Method));
  }
  PostMessageW(widget_->hwnd, kQueued, 0, 0);
}

void TForm::Closed() {
  if (Application != nullptr && Application->MainForm() == this) Application->Terminate();
}
