/*
 * Stands in for the user in the window tests and supplies their files and clicks. Scripted answers
 * wait in a queue; each question is first recorded, then matched by kind against the front of the
 * queue, and a mismatch fails the test but still returns an answer, so the window under test goes
 * on. Installing a script replaces the current question handler, and destroying it puts the
 * previous one back, so scripts must end in the reverse order of their start. The fixture relies
 * on this by installing its script before the form is built and removing it after the form is
 * gone.
 */
#include "support.h"

#include <QAbstractButton>
#include <QPoint>
#include <QTest>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "platform/application.h"

namespace window_test {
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
  // Reached only by a value outside the enumeration.
  return "?";
}

// Low byte first by shifting, whatever the byte order of the machine: 0x1234 becomes 34 12.
void PutLe16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void PutLe32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Reads exactly four characters and writes no terminator, so shorter identifiers need their
// padding, as in "fmt ".
void PutId(std::vector<std::uint8_t>& out, const char* id) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(id[i]));
}

}  // namespace

// --- ScriptedQuestions

ScriptedQuestions::ScriptedQuestions() : previous_(platform::SetQuestions(this)) {}

// The previous handler is back in place before leftovers are reported, one failure for each answer
// not used.
ScriptedQuestions::~ScriptedQuestions() {
  platform::SetQuestions(previous_);
  for (const Answer& a : script_) ADD_FAILURE() << "the window never asked the scripted " << KindName(a.kind);
}

ScriptedQuestions& ScriptedQuestions::OpenFile(const std::string& name) {
  script_.push_back({Asked::kOpen, name, 0});
  return *this;
}
ScriptedQuestions& ScriptedQuestions::CancelOpen() {
  // An answer without a name stands for cancel; a scripted name, even an empty one, is passed on
  // as chosen.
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

// An answer is used up only when its kind matches. After a mismatch it stays at the front, so it
// can still serve a later question or be reported at the end.
std::optional<ScriptedQuestions::Answer> ScriptedQuestions::Next(Asked::Kind kind, const std::string& what) {
  if (script_.empty()) {
    ADD_FAILURE() << "unscripted " << KindName(kind) << ": " << what;
    return std::nullopt;
  }
  // Copied, because pop_front destroys the element before it is returned.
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
  // Recorded before the script is consulted, so asked() also shows questions that had no answer.
  // The -1 fills the flags, which only a message box has.
  asked_.push_back({Asked::kOpen, question, {}, {}, -1});
  const auto a = Next(Asked::kOpen, question.file_name);
  // A scripted cancel and a missing answer look the same to the window: no name.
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
  // Without a matching answer the box is declined: No where there is a choice, otherwise OK.
  return flags == MB_YESNO ? IDNO : IDOK;
}

void ScriptedQuestions::ShowException(std::string_view message) {
  asked_.push_back({Asked::kException, {}, std::string(message), {}, -1});
  // Called only for its check of the script; an exception box has no answer to return.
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

// --- files

ScratchDir::ScratchDir() {
  // mkdtemp writes the unique name over the X's in place, so it needs this writable string, which
  // afterwards holds the real path.
  std::string templ = (std::filesystem::temp_directory_path() / "wavwiden-window-XXXXXX").string();
  if (::mkdtemp(templ.data()) == nullptr) {
    ADD_FAILURE() << "cannot make a scratch folder";
  }
  root_ = templ;
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  // The overload with an error code does not throw on a file system error, which matters in a
  // destructor.
  std::filesystem::remove_all(root_, ignored);
}

std::vector<std::uint8_t> PcmWav(std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
                                 std::uint16_t block_align, const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> out;
  PutId(out, "RIFF");
  // The RIFF size leaves out its own 8 bytes of identifier and length: 44 - 8 = 36 header bytes
  // plus the data. With 4 data bytes it is 40, in a file of 48.
  PutLe32(out, static_cast<std::uint32_t>(36 + data.size()));
  PutId(out, "WAVE");
  PutId(out, "fmt ");
  PutLe32(out, 16);
  // Format tag 1 is uncompressed PCM.
  PutLe16(out, 1);
  PutLe16(out, channels);
  PutLe32(out, rate);
  // Bytes per second, from the block size as given: 44100 * 4 = 176400. Nothing checks block_align
  // against channels and bits, so a test can also build a header that contradicts itself.
  PutLe32(out, rate * block_align);
  PutLe16(out, block_align);
  PutLe16(out, bits);
  PutId(out, "data");
  PutLe32(out, static_cast<std::uint32_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

void WriteFile(const std::string& name, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A failed ASSERT leaves only this function; the calling test runs on, already marked as failed.
  ASSERT_TRUE(out.good()) << "cannot write " << name;
}

// A file that cannot be opened gives an empty vector and no failure, the same as an empty file.
// The stream buffer iterators keep whitespace bytes.
std::vector<std::uint8_t> ReadFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::uint8_t> Ramp(std::size_t n, std::uint8_t first) {
  std::vector<std::uint8_t> out(n);
  // The cast wraps at 256: Ramp(4, 254) gives 254, 255, 0, 1.
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(first + i);
  return out;
}

std::vector<std::string> MemoLines(const TMemo& memo) {
  std::vector<std::string> lines;
  for (int i = 0; i < memo.Lines->Count(); ++i) lines.push_back(memo.Lines->Strings(i));
  return lines;
}

void Click(TControl* control) {
  QWidget* w = control->Widget();
  // On the check box's indicator; a button anywhere.
  const QPoint where = qobject_cast<QAbstractButton*>(w) != nullptr && w->inherits("QCheckBox")
                           ? QPoint(6, w->height() / 2)
                           : w->rect().center();
  // A check box takes the mouse only over its indicator and label, so the centre of a wide one
  // could miss both.
  QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, where);
}

// --- WindowTest

void WindowTest::SetUp() {
  // The script and its OK must be ready before the form is built, because the warning box is
  // expected during construction. The pending count is checked before Show for the same reason.
  questions_ = std::make_unique<ScriptedQuestions>();
  questions_->Press(IDOK);
  form_ = std::make_unique<TForm1>(Application);
  ASSERT_EQ(questions_->pending(), 0u) << "the warning box was not shown";
  form_->Show();
}

void WindowTest::TearDown() {
  // The form goes first, while the script is still installed, so a question asked on closing still
  // reaches it. Destroying the script then reports unused answers.
  form_.reset();
  questions_.reset();
}

}  // namespace window_test
