#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Every question the program puts to the user passes through one object of
// this interface: the file-open and file-save dialogs, the message box and the
// box that shows an exception. The window's default shows the toolkit's own
// dialogs (Qt's: platform/qt/widgets.h);
// the tests put in one that answers from a script, so that no test ever waits
// for a person.
namespace platform {

// What a file dialog is asked with. The texts are UTF-8; file_name is the name
// the dialog starts on, as the file system spells it (empty for none).
struct FileQuestion {
  std::string title;        // empty: the system's own title for the dialog
  std::string filter;       // "description|patterns|description|patterns"
  std::string default_ext;  // appended, after a dot, to a name typed without one
  std::string file_name;
};

// A filter's (description, patterns) pairs, in order; an odd last piece is
// left out. A pair's patterns are separated by ';' (SplitAt).
std::vector<std::pair<std::string_view, std::string_view>> FilterPairs(std::string_view filter);

// The pieces of text between the separators.
std::vector<std::string_view> SplitAt(std::string_view text, char separator);

class Questions {
 public:
  virtual ~Questions() = default;

  // The chosen file's name as the file system spells it, or nothing when the
  // user cancelled.
  virtual std::optional<std::string> AskOpenFile(const FileQuestion& question) = 0;
  virtual std::optional<std::string> AskSaveFile(const FileQuestion& question) = 0;

  // A modal message box with the buttons that flags name (MB_OK, MB_YESNO);
  // returns the code of the button pressed (IDOK, IDYES, IDNO).
  virtual int AskMessageBox(std::string_view text, std::string_view caption, int flags) = 0;

  // A modal error box with an exception's message; returns once dismissed.
  virtual void ShowException(std::string_view message) = 0;
};

// The object that answers now: the one installed last, or the toolkit's dialogs.
Questions& CurrentQuestions();

// Installs questions (not owned; nullptr puts the toolkit's dialogs back) and
// returns the one it replaces, or nullptr when that was the toolkit's.
Questions* SetQuestions(Questions* questions);

}  // namespace platform
