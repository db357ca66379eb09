// What a Linux desktop user expects of the window: Enter presses the focused
// button, the window opens on the screen, a file named on the command line
// is taken as the input, and a failure the system reports comes with its
// reason.

#include <sys/resource.h>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QRect>
#include <QTest>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>

#include "app/arguments.h"
#include "app/system_reason.h"
#include "platform/forms.h"
#include "platform/language.h"
#include "platform/qt/widgets.h"
#include "tests/support/files.h"
#include "tests/support/wav_bytes.h"
#include "tests/support/window.h"

using platform::QtWidget;

namespace window_test {
namespace {

using testing_support::Asked;
using testing_support::CanonicalWav;
using testing_support::Click;
using testing_support::MemoLines;
using testing_support::Ramp;
using testing_support::WindowTest;
using testing_support::WriteFile;

// --- Enter

TEST_F(WindowTest, EnterAndKeypadEnterPressTheFocusedButtonAsSpaceDoes) {
  const std::string in = dir_.File("in.wav");
  // Ramp(24) gives 24 bytes of samples, which is 4 stereo frames of 6 bytes: a small input, but
  // one that step (1) supports.
  WriteFile(in, CanonicalWav(2, 48000, 24, Ramp(24)));
  struct Key {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
  };
  // Qt reports the keypad's Enter as a key of its own, together with the keypad modifier. That
  // modifier must not count as one that blocks the press, unlike Ctrl in the next test.
  const Key keys[] = {{"Space", Qt::Key_Space, Qt::NoModifier},
                      {"Enter", Qt::Key_Return, Qt::NoModifier},
                      {"keypad Enter", Qt::Key_Enter, Qt::KeypadModifier}};
  for (const Key& k : keys) {
    SCOPED_TRACE(k.name);
    // All keys press the same button of one window, so the questions are counted from before each
    // press and not from zero.
    const std::size_t asked = questions_->asked().size();
    // The answer is queued before the key is sent, because the dialog is asked while the key event
    // is still being handled.
    questions_->OpenFile(in);
    QWidget* button = QtWidget(form_->Button1);
    button->setFocus();
    QTest::keyClick(button, k.key, k.modifiers);
    // keyClick sends a press and a release, so exactly one more question also shows that the two
    // together make a single click.
    ASSERT_EQ(questions_->asked().size(), asked + 1) << "step (1) did not open its dialog";
    EXPECT_EQ(questions_->asked().back().kind, Asked::kOpen);
    EXPECT_TRUE(form_->Button2->Enabled());
  }
}

TEST_F(WindowTest, EnterDoesNothingOnADisabledButtonOrWithAModifierOrHeldDown) {
  QWidget* button4 = QtWidget(form_->Button4);
  // The precondition for the next line: until an output is chosen Button4 is disabled, and Enter
  // has to respect that.
  ASSERT_FALSE(form_->Button4->Enabled());
  QTest::keyClick(button4, Qt::Key_Return);

  QWidget* button1 = QtWidget(form_->Button1);
  button1->setFocus();
  QTest::keyClick(button1, Qt::Key_Return, Qt::ControlModifier);
  // A key held down repeats its press: one click came from the first press,
  // none from the repeats.
  QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QString(), /*autorep=*/true);
  // sendEvent delivers at once and does not take ownership, so the event may live on the stack.
  QCoreApplication::sendEvent(button1, &repeat);
  // The single question was asked while the fixture's form was built. Any of the three key events
  // getting through to step (1) would make it two.
  EXPECT_EQ(questions_->asked().size(), 1u) << "only the warning box was asked";
}

// --- where the window opens

TEST(WindowPlace, ThePlaceMovesOntoTheFreeAreaAsLittleAsItTakes) {
  struct Case {
    const char* what;
    QRect frame, available;
    QPoint expected;
  };
  const QRect screen(0, 0, 1280, 1024);
  // Scaled screen: the frame's bottom would be at 160 + 286 = 446, past 400, so top becomes 400 -
  // 286 = 114. Narrow screen: 204 + 381 = 585 is past 500, so left becomes 500 - 381 = 119.
  // Negative coordinates are valid, as a screen may lie to the left of the first.
  const Case cases[] = {
      {"fits: stays", QRect(204, 160, 381, 286), screen, QPoint(204, 160)},
      // QT_SCALE_FACTOR=2 on a 1280x800 screen: 640x400 of the window's pixels.
      {"scaled screen: moved up", QRect(204, 160, 381, 286), QRect(0, 0, 640, 400), QPoint(204, 114)},
      {"narrow screen: moved left", QRect(204, 160, 381, 286), QRect(0, 0, 500, 600), QPoint(119, 160)},
      {"a panel on top", QRect(204, 10, 381, 286), QRect(0, 32, 1280, 992), QPoint(204, 32)},
      {"a panel on the left", QRect(20, 160, 381, 286), QRect(48, 0, 1232, 1024), QPoint(48, 160)},
      {"second screen to the left", QRect(-600, 100, 381, 286), QRect(-1024, 0, 1024, 768), QPoint(-600, 100)},
      {"larger than the screen: title bar and left edge kept", QRect(204, 160, 800, 600), QRect(0, 0, 640, 400),
       QPoint(0, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // When the frame is too large, left and top win over right and bottom: fitting the right edge
    // alone would give 640 - 800 = -160, yet 0 is expected.
    EXPECT_EQ(platform::PlaceWithin(c.frame, c.available), c.expected);
  }
}

TEST_F(WindowTest, TheWindowCannotBeMadeSmallerThanItsControls) {
  QWidget* w = QtWidget(*form_);
  w->resize(100, 60);
  QCoreApplication::processEvents();
  const QRect controls = w->childrenRect();
  // QRect::right() is left + width - 1, the last column covered, so the window must be strictly
  // wider to contain it. The same goes for bottom().
  EXPECT_GT(w->width(), controls.right());
  EXPECT_GT(w->height(), controls.bottom());
  EXPECT_TRUE(w->rect().contains(QtWidget(form_->CheckBox1)->geometry())) << "the half-rate box is out of reach";
}

// --- wavwiden FILE

TEST(CommandLine, TheFirstArgumentThatIsNoOptionNamesTheInput) {
  struct Case {
    const char* what;
    std::vector<const char*> argv;
    std::optional<std::string> file;
  };
  // The first entry is the program's own name and never the input. A lone -- ends the options
  // without being a name itself, and an empty argument is passed over, so that the search goes on
  // behind it.
  const Case cases[] = {
      {"none", {"wavwiden"}, std::nullopt},
      {"a file", {"wavwiden", "/music/take 1.wav"}, "/music/take 1.wav"},
      {"a relative name", {"wavwiden", "録音.wav"}, "録音.wav"},
      {"options are ignored", {"wavwiden", "--verbose", "-x", "in.wav"}, "in.wav"},
      {"only options", {"wavwiden", "--help"}, std::nullopt},
      {"further files are ignored", {"wavwiden", "a.wav", "b.wav"}, "a.wav"},
      {"after -- a dash starts a name", {"wavwiden", "--", "-odd.wav"}, "-odd.wav"},
      {"an empty argument names nothing", {"wavwiden", "", "in.wav"}, "in.wav"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A copy gets the closing null pointer that argv has in a C program. The count below comes
    // from the original list, so the null is not counted.
    std::vector<const char*> argv = c.argv;
    argv.push_back(nullptr);
    EXPECT_EQ(FileArgument(static_cast<int>(c.argv.size()), argv.data()), c.file);
  }
}

TEST_F(WindowTest, AFileNamedAtStartIsTakenAsIfChosenInStepOne) {
  const std::string in = dir_.File("in.wav");
  WriteFile(in, CanonicalWav(2, 48000, 24, Ramp(24)));
  // Called directly, with no dialog in between; the state checked below is the one step (1) leaves
  // after a supported input.
  form_->ChooseInputFile(in);
  const auto memo = MemoLines(*form_->Memo1);
  // Fatal, because front() and back() of an empty vector are undefined.
  ASSERT_FALSE(memo.empty());
  EXPECT_EQ(memo.front(), "RIFF");
  EXPECT_EQ(memo.back(), "チャンネル数は、2ビットです。 ");
  EXPECT_EQ(form_->OpenDialog1->FileName(), in);
  EXPECT_EQ(form_->SaveDialog1->FileName(), dir_.File("in_LE.wav"));
  EXPECT_TRUE(form_->Button2->Enabled());
  EXPECT_EQ(questions_->asked().size(), 1u) << "no dialog: only the warning box was asked";
}

// --- the system's reason

TEST(SystemReason, TheJapaneseWindowGivesItInJapaneseTheEnglishInTheCLibrarysWords) {
  struct Case {
    int error;
    const char* japanese;
  };
  const Case cases[] = {
      {ENOSPC, "デバイスに空き領域がありません"},
      {EACCES, "許可がありません"},
      {ENOENT, "そのようなファイルやディレクトリはありません"},
      {EROFS, "読み込み専用ファイルシステムです"},
      {EIO, "入力/出力エラーです"},
      {EDQUOT, "ディスク使用量制限を超過しました"},
      {EFBIG, "ファイルが大きすぎます"},
  };
  // SystemReason takes just the error number, so the language has to be set before each call.
  // Every number is tried in both languages.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    ASSERT_TRUE(platform::SetLanguage(platform::Language::Japanese));
    EXPECT_EQ(SystemReason(c.error), c.japanese);
    ASSERT_TRUE(platform::SetLanguage(platform::Language::English));
    EXPECT_EQ(SystemReason(c.error), std::strerror(c.error));
  }
  // A reason that no file operation gives: the C library's words in either language.
  ASSERT_TRUE(platform::SetLanguage(platform::Language::Japanese));
  EXPECT_EQ(SystemReason(EHOSTDOWN), std::strerror(EHOSTDOWN));
}

TEST_F(WindowTest, AWriteThatFailsIsFollowedByTheSystemsReason) {
  // A file size limit makes the output's writes fail (EFBIG) past 200 bytes,
  // as a full disk would at its own point; SIGXFSZ would end the tests.
  const std::string in = dir_.File("in.wav");
  const std::string out = dir_.File("out.wav");
  // 600 bytes are 100 stereo frames of 3-byte samples. Widened to 4 bytes they make 800, well past
  // the limit. The input itself is also over 200 bytes, so it has to be written before the limit
  // applies.
  WriteFile(in, CanonicalWav(2, 48000, 24, Ramp(600)));
  questions_->OpenFile(in).SaveFile(out);
  Click(form_->Button1);
  Click(form_->Button2);
  ASSERT_TRUE(form_->Button4->Enabled());
  // The old limit is kept to be put back, since it holds for the whole process and would break
  // later tests that write files.
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  const auto previous_handler = ::signal(SIGXFSZ, SIG_IGN);
  // Lowers just the soft limit. The hard one stays as it was, because an ordinary process cannot
  // raise it again.
  const rlimit limit{200, before.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  // The limit and the signal handler are put back right after this click, before any check that
  // could leave the function.
  Click(form_->Button4);
  ::setrlimit(RLIMIT_FSIZE, &before);
  ::signal(SIGXFSZ, previous_handler);

  const auto memo = MemoLines(*form_->Memo1);
  // Guards the index below, where size() - 2 would wrap around for a shorter memo.
  ASSERT_GE(memo.size(), 2u);
  EXPECT_EQ(memo[memo.size() - 2], "出力ファイルの書き込みに失敗しました。エラー");
  EXPECT_EQ(memo.back(), "ファイルが大きすぎます");
}

}  // namespace
}  // namespace window_test
