/*
 * Answers the window's questions from a queue and works its controls with mouse events. A scripted
 * instance takes the place of the installed question handler when built and puts the old one back
 * when destroyed. Each question is recorded, then matched by kind against the front of the queue;
 * a mismatch fails the test but still yields an answer, so the window runs on. A click that starts
 * a conversion pumps events until it ends. The fixtures need the script in place before the form,
 * because building the form already asks a question.
 */
#include "tests/support/window.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QEventLoop>
#include <QPoint>
#include <QString>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include "platform/application.h"
#include "platform/language.h"
#include "platform/qt/widgets.h"

using platform::QtWidget;

namespace testing_support {
namespace {

const char* KindName(Asked::Kind kind) {
  switch (kind) {
    case Asked::kOpen:
      return "open dialog";
    case Asked::kSave:
      return "save dialog";
    case Asked::kMessage:
      return "message box";
    case Asked::kException:
      return "exception box";
  }
  return "?";
}

}  // namespace

// --- ScriptedQuestions

ScriptedQuestions::ScriptedQuestions() : previous_(platform::SetQuestions(this)) {}

// Instances have to go in the reverse order of their making, or a handler that no longer exists
// would be put back. ADD_FAILURE does not stop the loop, so each leftover answer gets its own
// report.
ScriptedQuestions::~ScriptedQuestions() {
  platform::SetQuestions(previous_);
  for (const Answer& a : script_) ADD_FAILURE() << "the window never asked the scripted " << KindName(a.kind);
}

ScriptedQuestions& ScriptedQuestions::OpenFile(const std::string& name) {
  script_.push_back({Asked::kOpen, name, 0});
  return *this;
}
ScriptedQuestions& ScriptedQuestions::CancelOpen() {
  // An absent name is what marks a cancel; the button is not read for dialogs.
  script_.push_back({Asked::kOpen, std::nullopt, 0});
  return *this;
}
ScriptedQuestions& ScriptedQuestions::SaveFile(const std::string& name) {
  script_.push_back({Asked::kSave, name, 0});
  return *this;
}
ScriptedQuestions& ScriptedQuestions::CancelSave() {
  script_.push_back({Asked::kSave, std::nullopt, 0});
  return *this;
}
ScriptedQuestions& ScriptedQuestions::Press(int button) {
  script_.push_back({Asked::kMessage, std::nullopt, button});
  return *this;
}
ScriptedQuestions& ScriptedQuestions::DismissException() {
  script_.push_back({Asked::kException, std::nullopt, 0});
  return *this;
}

// Takes the front answer only when its kind fits. On a mismatch the answer stays queued: with open
// then message scripted, a message box asked first fails, and an open dialog asked after it still
// gets its name.
std::optional<ScriptedQuestions::Answer> ScriptedQuestions::Next(Asked::Kind kind, const std::string& what) {
  if (script_.empty()) {
    ADD_FAILURE() << "unscripted " << KindName(kind) << ": " << what;
    return std::nullopt;
  }
  Answer a = script_.front();
  if (a.kind != kind) {
    ADD_FAILURE() << "the window asked a " << KindName(kind) << " (" << what << ") where the script has a "
                  << KindName(a.kind);
    return std::nullopt;
  }
  script_.pop_front();
  return a;
}

std::optional<std::string> ScriptedQuestions::AskOpenFile(const platform::FileQuestion& question) {
  // Recorded before matching, so asked() also holds the questions that had no answer. Flags of -1
  // mean the question carries none.
  asked_.push_back({Asked::kOpen, question, {}, {}, -1});
  const auto a = Next(Asked::kOpen, question.file_name);
  // A scripted cancel and a failed match both come out as no name.
  return a ? a->name : std::nullopt;
}

std::optional<std::string> ScriptedQuestions::AskSaveFile(const platform::FileQuestion& question) {
  asked_.push_back({Asked::kSave, question, {}, {}, -1});
  const auto a = Next(Asked::kSave, question.file_name);
  return a ? a->name : std::nullopt;
}

int ScriptedQuestions::AskMessageBox(std::string_view text, std::string_view caption, int flags) {
  asked_.push_back({Asked::kMessage, {}, std::string(text), std::string(caption), flags});
  const auto a = Next(Asked::kMessage, std::string(text));
  if (a) return a->button;
  // With no matching answer the caller still needs a button to go on with.
  return flags == MB_YESNO ? IDNO : IDOK;
}

void ScriptedQuestions::ShowException(std::string_view message) {
  asked_.push_back({Asked::kException, {}, std::string(message), {}, -1});
  // The result is dropped because this box returns nothing; the call checks the order and uses up
  // the entry.
  Next(Asked::kException, std::string(message));
}

// --- RefusingQuestions

std::optional<std::string> RefusingQuestions::AskOpenFile(const platform::FileQuestion& question) {
  ADD_FAILURE() << "open dialog asked with no script: " << question.file_name;
  return std::nullopt;
}
std::optional<std::string> RefusingQuestions::AskSaveFile(const platform::FileQuestion& question) {
  ADD_FAILURE() << "save dialog asked with no script: " << question.file_name;
  return std::nullopt;
}
int RefusingQuestions::AskMessageBox(std::string_view text, std::string_view, int flags) {
  ADD_FAILURE() << "message box asked with no script: " << text;
  return flags == MB_YESNO ? IDNO : IDOK;
}
void RefusingQuestions::ShowException(std::string_view message) {
  ADD_FAILURE() << "exception box shown with no script: " << message;
}

// --- the form

std::vector<std::string> MemoLines(const TMemo& memo) {
  std::vector<std::string> lines;
  for (int i = 0; i < memo.Lines->Count(); ++i) lines.push_back(memo.Lines->Strings(i));
  return lines;
}

void Click(TControl* control) {
  // A check box reacts only over its indicator and text, so the centre of a wide one could miss.
  QWidget* w = QtWidget(control);
  // On the check box's indicator; a button anywhere.
  const QPoint where = qobject_cast<QAbstractButton*>(w) != nullptr && w->inherits("QCheckBox")
                           ? QPoint(6, w->height() / 2)
                           : w->rect().center();
  auto* form = dynamic_cast<TForm1*>(control->Owner());
  // Read before the click, so that only a click that starts a run waits; one made during a run
  // returns at once.
  const bool converting = form != nullptr && form->Converting();
  QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, where);
  if (form != nullptr && !converting && form->Converting()) WaitForConversion(*form);
}

void WaitForConversion(TForm1& form) {
  // The event loop waits for work as the program's does, so that the
  // window's timers and the run's queued reports come when they are due; the
  // run's end is itself an event, which wakes it.
  QTimer deadline;
  // Being single-shot, the timer turns inactive once it fires, which is what ends the loop below
  // after 60 seconds.
  deadline.setSingleShot(true);
  deadline.start(60000);
  QTimer wake;  // so that the deadline is looked at even when nothing comes
  wake.start(100);
  while (form.Converting() && deadline.isActive()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  EXPECT_FALSE(form.Converting()) << "the conversion never ended";
}

// --- WindowTest

void WindowTest::SetUp() {
  questions_ = std::make_unique<ScriptedQuestions>();
  questions_->Press(IDOK);
  form_ = std::make_unique<TForm1>(Application);
  // A fatal failure here leaves the form unshown and skips the test's body; TearDown still runs.
  ASSERT_EQ(questions_->pending(), 0u) << "the warning box was not shown";
  form_->Show();
}

void WindowTest::TearDown() {
  // The form goes first, so anything it asks while closing still meets the script.
  form_.reset();
  questions_.reset();
}

void EnglishWindowTest::SetUp() {
  // Set before the base SetUp so that the form is built in English. If this fails there is no
  // form, and the resets in TearDown do nothing.
  ASSERT_TRUE(platform::SetLanguage(platform::Language::English)) << "the English translation is not in the program";
  WindowTest::SetUp();
}

void EnglishWindowTest::TearDown() {
  WindowTest::TearDown();
  platform::SetLanguage(platform::Language::Japanese);
}

bool HasJapanese(const std::string& text) {
  for (const QChar c : QString::fromStdString(text)) {
    // Compares UTF-16 units: あ (U+3042) and the full-width （ (U+FF08) count, é (U+00E9) does not.
    if (c.unicode() >= 0x3000) return true;
  }
  return false;
}

}  // namespace testing_support
