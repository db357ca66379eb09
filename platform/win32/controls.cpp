#include "platform/controls.h"

#include "platform/win32/win32.h"
// After windows.h, which it needs.
#include <commctrl.h>

#include <algorithm>

#include "platform/forms.h"

using platform::NativeWidget;
using platform::Wide;

namespace {

// The parts of a control beside its text, at 96 DPI: a push button's frame
// and the room around its text, a check box's box and the gap after it.
constexpr int kButtonPadding = 16;
constexpr int kCheckGap = 6;

// Creates a control's window on its form, hidden behind nothing: it shows with
// the form. The control takes the form's font until it is given its own.
NativeWidget* CreateChild(TForm* form, const wchar_t* window_class, DWORD style, DWORD ex_style = 0) {
  NativeWidget* parent = form->Handle();
  auto* native = new NativeWidget;
  native->form = parent;
  // Each control has an id of its own, clear of the ids the dialog keys
  // send (IDOK for Enter where no button has the focus, IDCANCEL for Esc).
  constexpr int kFirstId = 100;
  const auto id = static_cast<INT_PTR>(kFirstId + parent->children.size());
  native->hwnd = CreateWindowExW(ex_style, window_class, L"", WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, parent->hwnd,
                                 reinterpret_cast<HMENU>(id), GetModuleHandleW(nullptr), nullptr);
  SetWindowLongPtrW(native->hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(native));
  if (parent->hfont != nullptr) SendMessageW(native->hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(parent->hfont), FALSE);
  parent->children.push_back(native);
  return native;
}

HWND Hwnd(NativeWidget* native) { return native->hwnd; }

// The width, at 96 DPI, of the control's text in its font.
int TextWidth(HWND hwnd, std::wstring_view text) {
  return platform::Unscaled(platform::TextExtent(hwnd, text).cx, platform::DpiOf(hwnd));
}
int TextHeight(HWND hwnd, std::wstring_view text) {
  return platform::Unscaled(platform::TextExtent(hwnd, text).cy, platform::DpiOf(hwnd));
}

void SetText(HWND hwnd, std::string_view text) { SetWindowTextW(hwnd, Wide(text).c_str()); }

// A multi-line edit takes Tab as a character; the memo leaves it to move on
// to the next control, as the form's other controls do.
LRESULT CALLBACK MemoProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR, DWORD_PTR) {
  if (message == WM_GETDLGCODE) {
    LRESULT code = DefSubclassProc(hwnd, message, wparam, lparam);
    const auto* msg = reinterpret_cast<const MSG*>(lparam);
    if (msg != nullptr && msg->message == WM_KEYDOWN && msg->wParam == VK_TAB)
      code &= ~(DLGC_WANTALLKEYS | DLGC_WANTTAB);
    return code & ~DLGC_WANTTAB;
  }
  // Ctrl+A selects the whole report, to copy it (the edit control of older
  // systems has no such key).
  if (message == WM_CHAR && wparam == 1) {
    SendMessageW(hwnd, EM_SETSEL, 0, -1);
    return 0;
  }
  return DefSubclassProc(hwnd, message, wparam, lparam);
}

}  // namespace

// --- TControl

TControl::TControl(TForm* Owner, platform::NativeWidget* widget) : TComponent(Owner), form_(Owner), widget_(widget) {
  form_->controls_.push_back(this);
}

// The form's window is still there: the form destroys its controls first.
TControl::~TControl() {
  std::erase(form_->controls_, this);
  NativeWidget* form = widget_->form;
  if (form != nullptr) std::erase(form->children, widget_);
  DestroyWindow(widget_->hwnd);
  if (widget_->hfont != nullptr) DeleteObject(widget_->hfont);
  delete widget_;
}

void TControl::SetBounds(int Left, int Top, int Width, int Height) {
  laid_out_ = platform::Unanchored({Left, Top, Width, Height}, anchors_, form_->GrowthX(), form_->GrowthY());
  designed_width_ = laid_out_.Width;
  designed_height_ = laid_out_.Height;
  Place();
  LayoutChanged();
}

void TControl::SetAnchors(TAnchors Anchors) {
  // The control stays where it stands; its anchors take over from here.
  const platform::Bounds laid_out = platform::Unanchored(Placed(), Anchors, form_->GrowthX(), form_->GrowthY());
  designed_width_ += laid_out.Width - laid_out_.Width;
  designed_height_ += laid_out.Height - laid_out_.Height;
  laid_out_ = laid_out;
  anchors_ = Anchors;
  Place();
}

void TControl::SetLaidOutSize(int Width, int Height) {
  laid_out_.Width = Width;
  laid_out_.Height = Height;
  Place();
}

platform::Bounds TControl::Placed() const {
  return platform::Anchored(laid_out_, anchors_, form_->GrowthX(), form_->GrowthY());
}

// At its bounds in design units, in pixels of the form's DPI. A control that
// moves is drawn anew where it lands: what lay at its old place may already
// be another control's, grown over it.
void TControl::Place() {
  const platform::Bounds at = Placed();
  widget_->left = at.Left;
  widget_->top = at.Top;
  widget_->width = at.Width;
  widget_->height = at.Height;
  const int dpi = platform::DpiOf(widget_->hwnd);
  SetWindowPos(widget_->hwnd, nullptr, platform::Scaled(at.Left, dpi), platform::Scaled(at.Top, dpi),
               platform::Scaled(at.Width, dpi), platform::Scaled(at.Height, dpi),
               SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOCOPYBITS);
}

int TControl::Left() const { return widget_->left; }
int TControl::Top() const { return widget_->top; }
int TControl::Width() const { return widget_->width; }
int TControl::Height() const { return widget_->height; }

bool TControl::Enabled() const { return IsWindowEnabled(widget_->hwnd) != FALSE; }
void TControl::SetEnabled(bool Enabled) { EnableWindow(widget_->hwnd, Enabled ? TRUE : FALSE); }

void TControl::SetFont(const TFont& Font) {
  widget_->font = Font;
  HFONT old = widget_->hfont;
  widget_->hfont = platform::CreateFontFor(Font, platform::DpiOf(widget_->hwnd));
  SendMessageW(widget_->hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(widget_->hfont), TRUE);
  if (old != nullptr) DeleteObject(old);
  LayoutChanged();
}

// --- TButton

TButton::TButton(TForm* Owner) : TControl(Owner, CreateChild(Owner, L"BUTTON", BS_PUSHBUTTON | WS_TABSTOP)) {
  Handle()->command = [this](int code) {
    if (code == BN_CLICKED) Dispatch(OnClick, this);
  };
}

std::string TButton::Caption() const { return platform::WindowText(Hwnd(Handle())); }

void TButton::SetCaption(std::string_view Caption) {
  SetText(Hwnd(Handle()), Caption);
  LayoutChanged();
}

int TButton::WidthFor(std::string_view Caption) const {
  return std::max(DesignedWidth(), TextWidth(Hwnd(Handle()), Wide(Caption)) + kButtonPadding);
}

void TButton::LayoutChanged() { SetLaidOutSize(WidthFor(Caption()), DesignedHeight()); }

// --- TLabel

TLabel::TLabel(TForm* Owner) : TControl(Owner, CreateChild(Owner, L"STATIC", SS_LEFT | SS_NOPREFIX)) {}

std::string TLabel::Caption() const { return platform::WindowText(Hwnd(Handle())); }

void TLabel::SetCaption(std::string_view Caption) {
  SetText(Hwnd(Handle()), Caption);
  LayoutChanged();
}

void TLabel::LayoutChanged() {
  const std::wstring text = Wide(Caption());
  SetLaidOutSize(std::max(DesignedWidth(), TextWidth(Hwnd(Handle()), text)),
                 std::max(DesignedHeight(), TextHeight(Hwnd(Handle()), text)));
}

// --- TCheckBox

TCheckBox::TCheckBox(TForm* Owner) : TControl(Owner, CreateChild(Owner, L"BUTTON", BS_AUTOCHECKBOX | WS_TABSTOP)) {
  // The box changes by the user's click (BN_CLICKED) or by SetChecked.
  Handle()->command = [this](int code) {
    if (code == BN_CLICKED) Dispatch(OnClick, this);
  };
}

std::string TCheckBox::Caption() const { return platform::WindowText(Hwnd(Handle())); }

void TCheckBox::SetCaption(std::string_view Caption) {
  SetText(Hwnd(Handle()), Caption);
  LayoutChanged();
}

bool TCheckBox::Checked() const { return SendMessageW(Hwnd(Handle()), BM_GETCHECK, 0, 0) == BST_CHECKED; }

void TCheckBox::SetChecked(bool Checked) {
  if (Checked == this->Checked()) return;
  SendMessageW(Hwnd(Handle()), BM_SETCHECK, Checked ? BST_CHECKED : BST_UNCHECKED, 0);
  Dispatch(OnClick, this);
}

void TCheckBox::LayoutChanged() {
  const int dpi = platform::DpiOf(Hwnd(Handle()));
  const int box = platform::Unscaled(platform::SystemMetric(SM_CXMENUCHECK, dpi), dpi);
  SetLaidOutSize(std::max(DesignedWidth(), box + kCheckGap + TextWidth(Hwnd(Handle()), Wide(Caption()))),
                 DesignedHeight());
}

// --- TStrings

TStrings::TStrings(platform::NativeWidget* edit) : edit_(edit) {}

void TStrings::Add(std::string_view S) {
  HWND edit = edit_->hwnd;
  const int length = GetWindowTextLengthW(edit);
  std::wstring text;
  if (!(empty_ && length == 0)) text = L"\r\n";
  text += Wide(S);
  SendMessageW(edit, EM_SETSEL, static_cast<WPARAM>(length), static_cast<LPARAM>(length));
  SendMessageW(edit, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
  empty_ = false;
  // Like a memo that is written to, it shows its newest line, from its start.
  SendMessageW(edit, EM_SCROLLCARET, 0, 0);
  SendMessageW(edit, WM_HSCROLL, SB_LEFT, 0);
}

void TStrings::Clear() {
  SetWindowTextW(edit_->hwnd, L"");
  empty_ = true;
}

int TStrings::Count() const {
  if (empty_ && GetWindowTextLengthW(edit_->hwnd) == 0) return 0;
  return static_cast<int>(SendMessageW(edit_->hwnd, EM_GETLINECOUNT, 0, 0));
}

std::string TStrings::Strings(int Index) const {
  if (Index < 0 || Index >= Count()) return {};
  // The memo does not wrap: its lines are the paragraphs.
  const LRESULT start = SendMessageW(edit_->hwnd, EM_LINEINDEX, static_cast<WPARAM>(Index), 0);
  if (start < 0) return {};
  const LRESULT length = SendMessageW(edit_->hwnd, EM_LINELENGTH, static_cast<WPARAM>(start), 0);
  // EM_GETLINE takes the buffer's size in its first character, and needs
  // room for at least that one.
  std::wstring line(static_cast<std::size_t>(std::max<LRESULT>(length, 1)), L'\0');
  line[0] = static_cast<wchar_t>(line.size());
  const LRESULT copied =
      SendMessageW(edit_->hwnd, EM_GETLINE, static_cast<WPARAM>(Index), reinterpret_cast<LPARAM>(line.data()));
  line.resize(static_cast<std::size_t>(std::clamp<LRESULT>(copied, 0, length)));
  return platform::Utf8(line);
}

// --- TMemo

TMemo::TMemo(TForm* Owner)
    : TControl(Owner, CreateChild(Owner, L"EDIT",
                                  ES_MULTILINE | ES_AUTOVSCROLL | ES_AUTOHSCROLL | ES_NOHIDESEL | WS_VSCROLL |
                                      WS_HSCROLL | WS_TABSTOP,
                                  WS_EX_CLIENTEDGE)) {
  // The edit's own limit is 32,767 characters; a long report goes past it.
  SendMessageW(Hwnd(Handle()), EM_SETLIMITTEXT, 0, 0);
  SetWindowSubclass(Hwnd(Handle()), MemoProc, 1, 0);
  Lines = new TStrings(Handle());
}

TMemo::~TMemo() {
  RemoveWindowSubclass(Hwnd(Handle()), MemoProc, 1);
  delete Lines;
}

// --- TProgressBar

TProgressBar::TProgressBar(TForm* Owner) : TControl(Owner, CreateChild(Owner, PROGRESS_CLASSW, 0)) {
  SendMessageW(Hwnd(Handle()), PBM_SETRANGE32, 0, 100);
  SendMessageW(Hwnd(Handle()), PBM_SETPOS, 0, 0);
}

int TProgressBar::Position() const { return static_cast<int>(SendMessageW(Hwnd(Handle()), PBM_GETPOS, 0, 0)); }

void TProgressBar::SetPosition(int Position) {
  if (Position != this->Position()) SendMessageW(Hwnd(Handle()), PBM_SETPOS, static_cast<WPARAM>(Position), 0);
}
