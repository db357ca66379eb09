#pragma once

// Driving the window on Qt's offscreen platform: answers to its questions
// from a script, clicks as a user makes them, the memo's lines, and a fresh
// shown TForm1 for each test. Linked with window_main.cpp, which sets up the
// one application object every test that drives the window runs under.

#include <gtest/gtest.h>

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/Main1.h"
#include "platform/questions.h"
#include "tests/support/files.h"

namespace testing_support {

// One question the window put to the user.
struct Asked {
  enum Kind { kOpen, kSave, kMessage, kException };
  Kind kind;
  platform::FileQuestion file;  // dialogs
  std::string text;             // message and exception boxes
  std::string caption;          // message box
  int flags = -1;               // message box
};

// Answers the window's questions in the order scripted, while installed (from
// construction to destruction). A question that is not scripted, or not the
// one scripted next, fails the test and is answered as a cancel would be, so
// nothing ever waits for a person. Answers left over at the end fail the test
// too: a question the test expected was never asked.
class ScriptedQuestions final : public platform::Questions {
 public:
  ScriptedQuestions();
  ~ScriptedQuestions() override;

  ScriptedQuestions& OpenFile(const std::string& name);
  ScriptedQuestions& CancelOpen();
  ScriptedQuestions& SaveFile(const std::string& name);
  ScriptedQuestions& CancelSave();
  ScriptedQuestions& Press(int button);  // the next message box
  ScriptedQuestions& DismissException();

  const std::vector<Asked>& asked() const { return asked_; }
  std::size_t pending() const { return script_.size(); }

  std::optional<std::string> AskOpenFile(const platform::FileQuestion& question) override;
  std::optional<std::string> AskSaveFile(const platform::FileQuestion& question) override;
  int AskMessageBox(std::string_view text, std::string_view caption, int flags) override;
  void ShowException(std::string_view message) override;

 private:
  struct Answer {
    Asked::Kind kind;
    std::optional<std::string> name;
    int button = 0;
  };
  std::optional<Answer> Next(Asked::Kind kind, const std::string& what);

  platform::Questions* previous_;
  std::deque<Answer> script_;
  std::vector<Asked> asked_;
};

// Fails the test at any question: installed for the whole run, so that a test
// that forgot its script fails instead of opening a real dialog.
class RefusingQuestions final : public platform::Questions {
 public:
  std::optional<std::string> AskOpenFile(const platform::FileQuestion& question) override;
  std::optional<std::string> AskSaveFile(const platform::FileQuestion& question) override;
  int AskMessageBox(std::string_view text, std::string_view caption, int flags) override;
  void ShowException(std::string_view message) override;
};

std::vector<std::string> MemoLines(const TMemo& memo);

// Clicks a control with the mouse, as a user would: a disabled one ignores it.
// A click that starts a conversion returns once it has ended, as a user who
// waits for it would go on (see WaitForConversion).
void Click(TControl* control);

// Lets the event loop run until the form's conversion has ended and the
// window has taken its end; fails the test after a minute.
void WaitForConversion(TForm1& form);

// A fresh TForm1, shown, for each test; its warning box answered with OK.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  TempDir dir_;
  std::unique_ptr<ScriptedQuestions> questions_;
  std::unique_ptr<TForm1> form_;
};

// The same in English, as on an English desktop; Japanese again afterwards.
class EnglishWindowTest : public WindowTest {
 protected:
  void SetUp() override;
  void TearDown() override;
};

// True when text holds a Japanese character (kana, kanji or a full-width form).
bool HasJapanese(const std::string& text);

}  // namespace testing_support
