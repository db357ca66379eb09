#include "platform/questions.h"

#include "platform/win32/win32.h"
// After windows.h, which it needs.
#include <commdlg.h>

#include <algorithm>

#include "platform/application.h"
#include "platform/forms.h"

// The layer's own names for the box's buttons and answers, which have the
// system's values.
#undef MB_OK
#undef MB_YESNO
#undef IDOK
#undef IDCANCEL
#undef IDYES
#undef IDNO

namespace platform {
namespace {

// Long enough for a \\?\ name of the longest length the system allows.
constexpr DWORD kNameCapacity = 32768;

// The window a dialog or a box belongs to, and which it holds while it is
// open: the one the user works in, or, where the program has no active
// window (the desktop gave the focus elsewhere), its main form when shown.
HWND DialogOwner() {
  if (HWND active = GetActiveWindow()) return active;
  if (Application != nullptr && Application->MainForm() != nullptr && Application->MainForm()->Visible()) {
    return Application->MainForm()->Handle()->hwnd;
  }
  return nullptr;
}

class Win32Dialogs final : public Questions {
 public:
  std::optional<std::string> AskOpenFile(const FileQuestion& question) override { return AskFile(question, false); }

  std::optional<std::string> AskSaveFile(const FileQuestion& question) override { return AskFile(question, true); }

  int AskMessageBox(std::string_view text, std::string_view caption, int flags) override {
    const UINT buttons = flags == MB_YESNO ? MB_YESNO : MB_OK;
    const int answer = MessageBoxW(DialogOwner(), Wide(text).c_str(), Wide(caption).c_str(),
                                   buttons | MB_TASKMODAL | MB_SETFOREGROUND);
    if (answer == IDYES || answer == IDNO || answer == IDOK) return answer;
    // The close box or Esc: No where the box asks, OK where it tells.
    return flags == MB_YESNO ? IDNO : IDOK;
  }

  void ShowException(std::string_view message) override {
    MessageBoxW(DialogOwner(), Wide(message).c_str(), L"wavwiden", MB_OK | MB_ICONERROR | MB_TASKMODAL);
  }

 private:
  static std::optional<std::string> AskFile(const FileQuestion& question, bool save) {
    std::wstring name(kNameCapacity, L'\0');
    // The dialog opens in the folder of the name it starts on, with that
    // name in its field.
    const std::wstring start = Wide(question.file_name);
    start.copy(name.data(), std::min<std::size_t>(start.size(), kNameCapacity - 1));
    const std::wstring filter = Win32Filter(question.filter);
    const std::wstring title = Wide(question.title);
    const std::wstring ext = Wide(question.default_ext);
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof(dialog);
    dialog.hwndOwner = DialogOwner();
    dialog.lpstrFilter = filter.empty() ? nullptr : filter.c_str();
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = name.data();
    dialog.nMaxFile = kNameCapacity;
    dialog.lpstrTitle = title.empty() ? nullptr : title.c_str();
    dialog.lpstrDefExt = ext.empty() ? nullptr : ext.c_str();
    // The name need not exist, nor, for the save dialog, be asked about when
    // it does: the window asks that itself before it deletes anything.
    dialog.Flags = OFN_EXPLORER | OFN_ENABLESIZING | OFN_HIDEREADONLY | OFN_NOCHANGEDIR | OFN_LONGNAMES;
    const BOOL chosen = save ? GetSaveFileNameW(&dialog) : GetOpenFileNameW(&dialog);
    if (!chosen) return std::nullopt;
    name.resize(name.find(L'\0'));
    if (name.empty()) return std::nullopt;
    return Utf8(name);
  }
};

Questions* installed = nullptr;

}  // namespace

std::wstring Win32Filter(std::string_view filter) {
  std::wstring out;
  for (const auto& [description, patterns] : FilterPairs(filter)) {
    out += Wide(description);
    out.push_back(L'\0');
    out += Wide(patterns);
    out.push_back(L'\0');
  }
  if (!out.empty()) out.push_back(L'\0');
  return out;
}

Questions& Win32Questions() {
  static Win32Dialogs dialogs;
  return dialogs;
}

Questions& CurrentQuestions() { return installed != nullptr ? *installed : Win32Questions(); }

Questions* SetQuestions(Questions* questions) {
  Questions* previous = installed;
  installed = questions;
  return previous;
}

}  // namespace platform
