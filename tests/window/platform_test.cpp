// Our widget layer on its own: file utilities, the memo's lines, the check
// box's event, and the real Qt dialogs behind the user questions.

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>

#include "platform/application.h"
#include "platform/controls.h"
#include "platform/files.h"
#include "platform/forms.h"
#include "platform/qt/widgets.h"
#include "tests/support/files.h"
#include "tests/support/window.h"

using platform::QtWidget;

namespace window_test {
namespace {

using testing_support::Click;
using testing_support::MemoLines;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

// Runs both file utilities over one entry of each kind in a scratch folder. FileExists and
// DeleteFile may disagree: a fifo exists but is refused, while a folder does not even count as an
// existing file.
TEST(FileUtilities, DeleteOnlyFilesAndLinksNeverDevicesFifosOrFolders) {
  TempDir dir;
  const std::string file = dir.File("file.wav");
  const std::string target = dir.File("target.wav");
  const std::string link = dir.File("link.wav");
  const std::string dangling = dir.File("dangling.wav");
  const std::string fifo = dir.File("fifo.wav");
  const std::string folder = dir.File("folder.wav");
  WriteFile(file, {1, 2, 3});
  WriteFile(target, {4, 5, 6});
  std::filesystem::create_symlink(target, link);
  // The link's target is never made, so a FileExists that followed links would answer false here.
  // The table wants true, and wants the link itself removed.
  std::filesystem::create_symlink(dir.File("nowhere.wav"), dangling);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_directory(folder);

  struct Case {
    std::string name;
    bool exists;   // as FileExists tells
    bool deleted;  // as DeleteFile tells
    bool there_after;
  };
  // The target of the link is kept out of the table on purpose: nothing here deletes it, so its
  // bytes can be checked after the loop. The last row has no entry on disk at all, and deleting it
  // must answer false.
  const Case cases[] = {
      {file, true, true, false}, {link, true, true, false},    {dangling, true, true, false},
      {fifo, true, false, true}, {folder, false, false, true}, {dir.File("missing.wav"), false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FileExists(c.name), c.exists);
    EXPECT_EQ(DeleteFile(c.name), c.deleted);
    struct stat st {};
    // lstat looks at the entry itself. With stat, a dangling link left behind would look the same
    // as one that was deleted.
    EXPECT_EQ(::lstat(c.name.c_str(), &st) == 0, c.there_after);
  }
  EXPECT_EQ(ReadFile(target), (std::vector<std::uint8_t>{4, 5, 6})) << "deleting a link touched its target";
  EXPECT_TRUE(std::filesystem::is_directory(folder));
}

TEST(FileUtilities, ADeviceNodeIsNeverDeleted) {
  TempDir dir;
  const std::string device = dir.File("null.wav");
  // The same device as /dev/null, made where deleting it would do no harm.
  if (::mknod(device.c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0) {
    // Making a device node usually takes a privilege that a normal user or a container lacks, so a
    // refusal skips the test instead of failing it.
    GTEST_SKIP() << "cannot make a device node here (errno " << errno << ")";
  }
  EXPECT_TRUE(FileExists(device));
  EXPECT_FALSE(DeleteFile(device));
  struct stat st {};
  ASSERT_EQ(::lstat(device.c_str(), &st), 0);
  // Still being there is not enough: the entry must still be a character device, not a plain file
  // put in its place.
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST(QtFilters, EachEntryBecomesANameFilterAndStarDotStarListsEverything) {
  // The input alternates description and pattern, separated by bars, so four parts give two
  // filters. "*.*" has to become "*", because Qt would match it literally and hide names without a
  // dot.
  EXPECT_EQ(platform::QtNameFilters("wav|*.wav|all|*.*"), (std::vector<std::string>{"wav (*.wav)", "all (*)"}));
  // Several patterns of one entry are split by semicolons on our side and by spaces inside Qt's
  // parentheses. Case is kept, so both spellings survive.
  EXPECT_EQ(platform::QtNameFilters("audio|*.wav;*.WAV"), (std::vector<std::string>{"audio (*.wav *.WAV)"}));
  // An empty filter gives an empty list, not one filter with an empty name.
  EXPECT_EQ(platform::QtNameFilters(""), std::vector<std::string>{});
}

// A bare form with one memo and one check box.
class Controls : public ::testing::Test {
 protected:
  // Must stay the first member: members are initialised in the order declared, and the two
  // controls below are built with the address of this form.
  TForm form_{nullptr};
  TMemo* memo_ = new TMemo(&form_);
  TCheckBox* box_ = new TCheckBox(&form_);
};

TEST_F(Controls, TheMemoCountsItsLinesAsItShowsThem) {
  EXPECT_EQ(memo_->Lines->Count(), 0);
  // A QPlainTextEdit without text still holds one empty block, so its text cannot tell no lines
  // from one empty line. The count has to go from 0 to 1 here all the same.
  memo_->Lines->Add("");
  EXPECT_EQ(MemoLines(*memo_), std::vector<std::string>{""});
  memo_->Lines->Add("ファイル");
  memo_->Lines->Add("");
  EXPECT_EQ(MemoLines(*memo_), (std::vector<std::string>{"", "ファイル", ""}));
  memo_->Lines->Clear();
  EXPECT_EQ(memo_->Lines->Count(), 0);
  memo_->Lines->Add("first");
  EXPECT_EQ(MemoLines(*memo_), std::vector<std::string>{"first"}) << "no empty line before the first after Clear";
  EXPECT_EQ(static_cast<QPlainTextEdit*>(QtWidget(memo_))->toPlainText(), QStringLiteral("first"));
}

// Anchors as the form is made larger and smaller than it opened: stretched
// between two edges, moved with the far one, kept half-way with neither; bounds
// given while the form is larger hold at that size and go back with the form.
TEST_F(Controls, AnchoredControlsFollowTheFormAndStayAsLaidOutBelowItsSize) {
  // The memo is tied to all four edges, the box to right and bottom, the bar to the top only, and
  // the button keeps the anchors it was created with. Together they cover stretching, moving,
  // centring and staying put.
  form_.SetBounds(100, 100, 300, 200);
  memo_->SetBounds(10, 20, 100, 50);
  memo_->SetAnchors({akLeft, akTop, akRight, akBottom});
  box_->SetBounds(200, 150, 90, 17);
  box_->SetAnchors({akRight, akBottom});
  auto* bar = new TProgressBar(&form_);
  bar->SetBounds(120, 20, 60, 16);
  bar->SetAnchors({akTop});
  auto* button = new TButton(&form_);
  button->SetBounds(10, 100, 80, 25);
  form_.Show();
  QCoreApplication::processEvents();
  QWidget* window = QtWidget(form_);
  const QSize opened = window->size();
  // The box's right edge lies at 200 + 90 = 290. A window opened narrower than that would make the
  // expected geometry below meaningless, so the test stops here.
  ASSERT_GE(opened.width(), 290) << "the form is smaller than its controls";
  // The box and the button are compared with where they stood on opening, so the table needs only
  // the box's shift and nothing for the button.
  const QRect box_at = QtWidget(box_)->geometry();
  const QRect button_at = QtWidget(button)->geometry();
  // Only the top left corner of box_moved_by is used, as an offset; its size stays 0.
  struct Case {
    QSize grow;
    QRect memo, box_moved_by, bar;
  };
  // Growing by 100 widens the memo from 100 to 200, shifts the box by 100 and the bar by half,
  // from 120 to 170. Growing by 31 shifts the bar by 15, the half rounded down. At -6 nothing
  // moves, since the opening size is the lower limit, and the last row shows that no drift is left
  // after the earlier resizes.
  const Case cases[] = {
      {{0, 0}, {10, 20, 100, 50}, {0, 0, 0, 0}, {120, 20, 60, 16}},
      {{100, 0}, {10, 20, 200, 50}, {100, 0, 0, 0}, {170, 20, 60, 16}},
      {{0, 40}, {10, 20, 100, 90}, {0, 40, 0, 0}, {120, 20, 60, 16}},
      {{31, 7}, {10, 20, 131, 57}, {31, 7, 0, 0}, {135, 20, 60, 16}},
      {{-6, -6}, {10, 20, 100, 50}, {0, 0, 0, 0}, {120, 20, 60, 16}},
      {{0, 0}, {10, 20, 100, 50}, {0, 0, 0, 0}, {120, 20, 60, 16}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "grown by " << c.grow.width() << "x" << c.grow.height());
    // Each size is taken from the opening size, not from the row before, so the rows do not add
    // up. The events must then be processed before the geometry is read.
    window->resize(opened + c.grow);
    QCoreApplication::processEvents();
    EXPECT_EQ(QtWidget(memo_)->geometry(), c.memo);
    // The position our control reports has to follow the resize as well, not just the Qt widget
    // behind it.
    EXPECT_EQ(QRect(memo_->Left(), memo_->Top(), memo_->Width(), memo_->Height()), c.memo);
    EXPECT_EQ(QtWidget(box_)->geometry(), box_at.translated(c.box_moved_by.topLeft()));
    EXPECT_EQ(QtWidget(bar)->geometry(), c.bar);
    EXPECT_EQ(QtWidget(button)->geometry(), button_at) << "a control anchored left and top stays";
  }
  // Bounds given to a grown form hold there; the form shrinking takes the
  // growth off again.
  window->resize(opened + QSize(50, 20));
  QCoreApplication::processEvents();
  memo_->SetBounds(12, 22, 150, 80);
  EXPECT_EQ(QtWidget(memo_)->geometry(), QRect(12, 22, 150, 80));
  window->resize(opened);
  QCoreApplication::processEvents();
  // Growth of 50 by 20 comes off the size given while grown: 150 - 50 = 100 and 80 - 20 = 60. The
  // corner stays at 12, 22 because the memo is also tied to the left and top edges.
  EXPECT_EQ(QtWidget(memo_)->geometry(), QRect(12, 22, 100, 60));
}

// The three events are the mouse click, the change to unchecked made by code, and the space key. A
// change made by code counts like one made by the user; setting the state it already has does not.
TEST_F(Controls, TheCheckBoxReportsEveryChangeOfState) {
  int clicks = 0;
  box_->OnClick = [&clicks](TObject*) { ++clicks; };
  form_.Show();
  Click(box_);
  EXPECT_TRUE(box_->Checked());
  box_->SetChecked(true);  // no change, no event
  box_->SetChecked(false);
  QTest::keyClick(QtWidget(box_), Qt::Key_Space);
  EXPECT_TRUE(box_->Checked());
  EXPECT_EQ(clicks, 3);
}

// --- Qt's own dialogs, answered by a timer as a user would answer them

// Runs act on the modal window once it is up; fails the test and closes it if
// it is not the kind expected, and fails if none came within the bound.
template <class W>
void WhenShown(std::function<void(W*)> act) {
  // Call this before the question, which blocks in its own event loop; the timer ticks inside that
  // loop. It lives on the heap because it outlasts this function, and it disposes of itself.
  auto* timer = new QTimer;
  // Only a guard against a dialog that never comes, by the clock: a busy
  // machine delivers the timer's ticks late, never the dialog too soon.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  QObject::connect(timer, &QTimer::timeout, [timer, deadline, act] {
    QWidget* modal = QApplication::activeModalWidget();
    // No modal window yet, or one not yet visible, means waiting for the next tick, until the
    // deadline passes.
    if (modal == nullptr || !modal->isVisible()) {
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "no dialog came up within 30 s";
        timer->deleteLater();
        timer->stop();
      }
      return;
    }
    // Stopped before act runs, so that events processed during act cannot start it a second time.
    // The timer is deleted later because this code is running from its own signal.
    timer->stop();
    timer->deleteLater();
    if (auto* w = qobject_cast<W*>(modal)) {
      act(w);
    } else {
      ADD_FAILURE() << "an unexpected window came up: " << modal->metaObject()->className();
      // Closing the window lets the blocked question return, so the test fails instead of hanging.
      modal->close();
    }
  });
  timer->start(10);
}

// The field where the user types a file name.
QLineEdit* NameField(QFileDialog* d) {
  // Found by the object name Qt gives the field in its own dialog; a native dialog has no such
  // child.
  auto* edit = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  EXPECT_NE(edit, nullptr) << "Qt's file dialog has no name field";
  return edit != nullptr ? edit : new QLineEdit(d);
}

void Type(QFileDialog* d, const QString& name) {
  // As an input method delivers it: Qt's key simulation knows only ASCII.
  NameField(d)->setText(name);
}

TEST(QtQuestions, TheOpenDialogListsWavFilesFirstUnderItsTitle) {
  TempDir dir;
  WriteFile(dir.File("song.wav"), {1});
  WhenShown<QFileDialog>([&dir](QFileDialog* d) {
    EXPECT_EQ(d->windowTitle(), QStringLiteral("Open a wav file"));
    EXPECT_EQ(d->acceptMode(), QFileDialog::AcceptOpen);
    EXPECT_EQ(d->nameFilters(), (QStringList{QStringLiteral("wav (*.wav)"), QStringLiteral("all (*)")}));
    EXPECT_EQ(d->selectedNameFilter(), QStringLiteral("wav (*.wav)"));
    EXPECT_EQ(d->defaultSuffix(), QStringLiteral("wav"));
    // The folder comes from the proposed file name, though earlier.wav itself does not exist. Both
    // sides are made canonical because the temporary folder may be reached through a link.
    EXPECT_EQ(QDir(d->directory()).canonicalPath(), QDir(QString::fromStdString(dir.File(""))).canonicalPath());
    Type(d, QStringLiteral("song.wav"));
    // QFileDialog makes accept protected, while QDialog has it public. The call is virtual, so the
    // file dialog's own version still runs.
    static_cast<QDialog*>(d)->accept();
  });
  const auto chosen =
      platform::QtQuestions().AskOpenFile({"Open a wav file", "wav|*.wav|all|*.*", "wav", dir.File("earlier.wav")});
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(std::filesystem::canonical(*chosen), std::filesystem::canonical(dir.File("song.wav")));

  // Cancelling must give no value, not an empty name.
  WhenShown<QFileDialog>([](QFileDialog* d) { d->reject(); });
  EXPECT_FALSE(platform::QtQuestions().AskOpenFile({"Open a wav file", "wav|*.wav|all|*.*", "wav", ""}).has_value());
}

TEST(QtQuestions, TheSaveDialogAddsWavAndNeverAsksAboutAnExistingFile) {
  TempDir dir;
  WriteFile(dir.File("taken.wav"), {1});
  struct Case {
    QString typed;
    std::string expected;
  };
  // The first name has no suffix and must come back with .wav added; the second names an existing
  // file and must come back unchanged.
  const Case cases[] = {
      {QStringLiteral("音声"), dir.File("音声.wav")},
      {QStringLiteral("taken.wav"), dir.File("taken.wav")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    // Holding c by reference relies on AskSaveFile blocking until this handler has run, while the
    // loop is still on the same row.
    WhenShown<QFileDialog>([&c](QFileDialog* d) {
      EXPECT_EQ(d->acceptMode(), QFileDialog::AcceptSave);
      EXPECT_TRUE(d->testOption(QFileDialog::DontConfirmOverwrite));
      EXPECT_EQ(d->selectedNameFilter(), QStringLiteral("wav (*.wav)"));
      EXPECT_EQ(NameField(d)->text(), QStringLiteral("in_LE.wav")) << "the dialog starts on the proposed name";
      Type(d, c.typed);
      static_cast<QDialog*>(d)->accept();
      // An overwrite question would be up now, and the dialog still open.
      if (d->isVisible()) {
        ADD_FAILURE() << "the save dialog asked something";
        if (QWidget* box = QApplication::activeModalWidget(); box != nullptr && box != d) box->close();
        d->reject();
      }
    });
    const auto chosen = platform::QtQuestions().AskSaveFile({"", "wav|*.wav|all|*.*", "wav", dir.File("in_LE.wav")});
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(*chosen, c.expected);
  }
}

TEST(QtQuestions, TheMessageBoxShowsItsTextAndReturnsTheButtonPressed) {
  struct Case {
    int flags;
    std::function<void(QMessageBox*)> answer;
    int expected;
  };
  // Escape needs an answer for both button sets: OK where that is the only button, and No where
  // there is a choice, so dismissing the box never counts as agreeing.
  const Case cases[] = {
      {MB_OK, [](QMessageBox* b) { b->button(QMessageBox::Ok)->click(); }, IDOK},
      {MB_OK, [](QMessageBox* b) { QTest::keyClick(b, Qt::Key_Escape); }, IDOK},
      {MB_YESNO, [](QMessageBox* b) { b->button(QMessageBox::Yes)->click(); }, IDYES},
      {MB_YESNO, [](QMessageBox* b) { b->button(QMessageBox::No)->click(); }, IDNO},
      {MB_YESNO, [](QMessageBox* b) { QTest::keyClick(b, Qt::Key_Escape); }, IDNO},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    WhenShown<QMessageBox>([&c](QMessageBox* b) {
      EXPECT_EQ(b->windowTitle(), QStringLiteral("確認"));
      EXPECT_EQ(b->text(), QStringLiteral("既に同一名のファイルが存在します。"));
      const auto buttons = c.flags == MB_YESNO ? (QMessageBox::Yes | QMessageBox::No) : QMessageBox::Ok;
      EXPECT_EQ(b->standardButtons(), buttons);
      c.answer(b);
    });
    EXPECT_EQ(platform::QtQuestions().AskMessageBox("既に同一名のファイルが存在します。", "確認", c.flags), c.expected);
  }
}

TEST(QtQuestions, AnExceptionIsShownInAnErrorBox) {
  WhenShown<QMessageBox>([](QMessageBox* b) {
    EXPECT_EQ(b->icon(), QMessageBox::Critical);
    EXPECT_EQ(b->text(), QStringLiteral("書き込めません"));
    b->button(QMessageBox::Ok)->click();
  });
  // Nothing is returned, so the checks sit in the handler, and the click on OK there is what lets
  // this call come back.
  platform::QtQuestions().ShowException("書き込めません");
}

}  // namespace
}  // namespace window_test
