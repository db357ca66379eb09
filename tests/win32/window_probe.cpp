// Reads and drives the running window from outside, as a test under Wine
// does: every control of the program's forms and of the system's dialogs
// and message boxes in front of them, read with WM_GETTEXT and the controls'
// own queries, and buttons pressed and file names typed by message.
//
//   window_probe list              every visible form and dialog, one line
//                                  per control: kind, id, enabled, text
//   window_probe memo              the memo's lines, one per line
//   window_probe click TEXT        presses the button whose text is TEXT
//                                  (its "&" marks ignored), in a dialog first
//   window_probe answer ID         presses button ID (1 OK, 6 Yes, 7 No) of
//                                  the dialog in front
//   window_probe name TEXT         types TEXT into the file dialog's name
//                                  field and presses its OK button
//   window_probe places            the form's client size, then one line per
//                                  control: kind, id, left, top, width, height
//                                  in the client area's pixels
//   window_probe focus             the control that has the keyboard focus:
//                                  kind, id, text
//   window_probe resize W H        makes the form's client area W by H pixels
//
// Output is UTF-8. Exit status 0 when the thing asked for was found, 1 when
// not, 2 for a wrong command line.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

constexpr const wchar_t* kFormClass = L"wavwiden.TForm";
constexpr const wchar_t* kDialogClass = L"#32770";

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

void Print(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
}

// WM_GETTEXT works across processes (the system copies the text).
std::wstring Text(HWND hwnd) {
  const auto length = SendMessageW(hwnd, WM_GETTEXTLENGTH, 0, 0);
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  const auto copied =
      SendMessageW(hwnd, WM_GETTEXT, static_cast<WPARAM>(text.size()), reinterpret_cast<LPARAM>(text.data()));
  text.resize(static_cast<std::size_t>(copied));
  return text;
}

std::wstring ClassOf(HWND hwnd) {
  wchar_t name[256] = {};
  GetClassNameW(hwnd, name, 256);
  return name;
}

// Without the "&" that marks a button's access key.
std::wstring Plain(const std::wstring& text) {
  std::wstring out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == L'&' && i + 1 < text.size()) ++i;
    out.push_back(text[i]);
  }
  return out;
}

std::vector<HWND> TopWindows(const wchar_t* window_class) {
  struct Search {
    const wchar_t* window_class;
    std::vector<HWND> found;
  } search{window_class, {}};
  EnumWindows(
      [](HWND hwnd, LPARAM data) -> BOOL {
        auto& s = *reinterpret_cast<Search*>(data);
        if (IsWindowVisible(hwnd) && ClassOf(hwnd) == s.window_class) s.found.push_back(hwnd);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

std::vector<HWND> Children(HWND parent) {
  std::vector<HWND> children;
  EnumChildWindows(
      parent,
      [](HWND hwnd, LPARAM data) -> BOOL {
        reinterpret_cast<std::vector<HWND>*>(data)->push_back(hwnd);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&children));
  return children;
}

// What a control is, as the test names it.
std::string Kind(HWND hwnd) {
  const std::wstring name = ClassOf(hwnd);
  if (_wcsicmp(name.c_str(), L"Button") == 0) {
    const LONG style = GetWindowLongW(hwnd, GWL_STYLE) & BS_TYPEMASK;
    if (style == BS_AUTOCHECKBOX || style == BS_CHECKBOX) {
      return SendMessageW(hwnd, BM_GETCHECK, 0, 0) == BST_CHECKED ? "checkbox+" : "checkbox-";
    }
    return "button";
  }
  if (_wcsicmp(name.c_str(), L"Static") == 0) return "label";
  if (_wcsicmp(name.c_str(), L"Edit") == 0) return "edit";
  if (_wcsicmp(name.c_str(), PROGRESS_CLASSW) == 0) {
    return "progress" + std::to_string(SendMessageW(hwnd, PBM_GETPOS, 0, 0));
  }
  return Utf8(name);
}

void List(HWND top, const char* what) {
  Print(std::string(what) + "\t" + Utf8(Text(top)));
  for (HWND child : Children(top)) {
    if (!IsWindowVisible(child)) continue;
    std::wstring text = Text(child);
    for (auto& c : text) {
      if (c == L'\r') c = L'\\';
      if (c == L'\n') c = L'n';
    }
    Print(Kind(child) + "\t" + std::to_string(GetDlgCtrlID(child)) + "\t" + (IsWindowEnabled(child) ? "1" : "0") +
          "\t" + Utf8(text));
  }
}

HWND FrontDialog() {
  const auto dialogs = TopWindows(kDialogClass);
  return dialogs.empty() ? nullptr : dialogs.front();
}

int Click(const std::wstring& wanted) {
  std::vector<HWND> tops = TopWindows(kDialogClass);
  for (HWND form : TopWindows(kFormClass)) tops.push_back(form);
  for (HWND top : tops) {
    for (HWND child : Children(top)) {
      if (_wcsicmp(ClassOf(child).c_str(), L"Button") != 0 || !IsWindowVisible(child)) continue;
      if (Plain(Text(child)) != wanted && Text(child) != wanted) continue;
      if (!IsWindowEnabled(child)) return 1;
      // Posted: a button that opens a modal box must not hold the probe. A
      // check box toggles itself on the click.
      PostMessageW(child, BM_CLICK, 0, 0);
      return 0;
    }
  }
  return 1;
}

int Answer(int id) {
  HWND dialog = FrontDialog();
  if (dialog == nullptr) return 1;
  HWND button = GetDlgItem(dialog, id);
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(button));
  return 0;
}

int Name(const std::wstring& name) {
  HWND dialog = FrontDialog();
  if (dialog == nullptr) return 1;
  for (HWND child : Children(dialog)) {
    if (_wcsicmp(ClassOf(child).c_str(), L"Edit") != 0 || !IsWindowVisible(child) || !IsWindowEnabled(child)) continue;
    SendMessageW(child, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(name.c_str()));
    return Answer(IDOK);
  }
  return 1;
}

HWND Form() {
  const auto forms = TopWindows(kFormClass);
  return forms.empty() ? nullptr : forms.front();
}

int Places() {
  HWND form = Form();
  if (form == nullptr) return 1;
  RECT client{};
  GetClientRect(form, &client);
  Print("form\t" + std::to_string(client.right) + "\t" + std::to_string(client.bottom));
  for (HWND child : Children(form)) {
    RECT at{};
    GetWindowRect(child, &at);
    MapWindowPoints(nullptr, form, reinterpret_cast<POINT*>(&at), 2);
    Print(Kind(child) + "\t" + std::to_string(GetDlgCtrlID(child)) + "\t" + std::to_string(at.left) + "\t" +
          std::to_string(at.top) + "\t" + std::to_string(at.right - at.left) + "\t" +
          std::to_string(at.bottom - at.top));
  }
  return 0;
}

int Focus() {
  HWND form = Form();
  if (form == nullptr) return 1;
  GUITHREADINFO info{};
  info.cbSize = sizeof(info);
  if (!GetGUIThreadInfo(GetWindowThreadProcessId(form, nullptr), &info) || info.hwndFocus == nullptr) return 1;
  Print(Kind(info.hwndFocus) + "\t" + std::to_string(GetDlgCtrlID(info.hwndFocus)) + "\t" + Utf8(Text(info.hwndFocus)));
  return 0;
}

int Resize(int width, int height) {
  HWND form = Form();
  if (form == nullptr) return 1;
  RECT outer{0, 0, width, height};
  AdjustWindowRectEx(&outer, static_cast<DWORD>(GetWindowLongW(form, GWL_STYLE)), FALSE,
                     static_cast<DWORD>(GetWindowLongW(form, GWL_EXSTYLE)));
  SetWindowPos(form, nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  const std::wstring command = argv[1];
  if (command == L"list") {
    bool any = false;
    for (HWND dialog : TopWindows(kDialogClass)) List(dialog, "dialog"), any = true;
    for (HWND form : TopWindows(kFormClass)) List(form, "form"), any = true;
    return any ? 0 : 1;
  }
  if (command == L"memo") {
    for (HWND form : TopWindows(kFormClass)) {
      for (HWND child : Children(form)) {
        if (_wcsicmp(ClassOf(child).c_str(), L"Edit") != 0) continue;
        std::wstring text = Text(child);
        std::size_t at = 0;
        while (at <= text.size() && !text.empty()) {
          const std::size_t end = text.find(L"\r\n", at);
          Print(Utf8(text.substr(at, end == std::wstring::npos ? std::wstring::npos : end - at)));
          if (end == std::wstring::npos) break;
          at = end + 2;
        }
        return 0;
      }
    }
    return 1;
  }
  if (command == L"places") return Places();
  if (command == L"focus") return Focus();
  if (command == L"resize") return argc == 4 ? Resize(_wtoi(argv[2]), _wtoi(argv[3])) : 2;
  if (argc < 3) return 2;
  if (command == L"click") return Click(argv[2]);
  if (command == L"answer") return Answer(_wtoi(argv[2]));
  if (command == L"name") return Name(argv[2]);
  return 2;
}
