// The main window as it comes up: the warning box, the controls' texts,
// places, fonts, states and tab order, and the icon.

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QFont>
#include <QFontInfo>
#include <QFontMetrics>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QWidget>
#include <initializer_list>
#include <map>

#include "app/icon.h"
#include "platform/qt/widgets.h"
#include "tests/support/window.h"

using platform::QtWidget;

namespace window_test {
namespace {

using testing_support::Click;
using testing_support::EnglishWindowTest;
using testing_support::MemoLines;
using testing_support::WindowTest;

// Answers the warning box and notes which windows were on screen meanwhile.
class WatchingQuestions final : public platform::Questions {
 public:
  // Both file questions answer with no file and record nothing, because building the form is
  // expected to ask only through the message box.
  std::optional<std::string> AskOpenFile(const platform::FileQuestion&) override { return std::nullopt; }
  std::optional<std::string> AskSaveFile(const platform::FileQuestion&) override { return std::nullopt; }
  // Runs while the form's constructor waits for the answer, so it counts the windows a user would
  // see behind the box. The parameter hides the member of the same name, hence this->flags.
  int AskMessageBox(std::string_view text, std::string_view caption, int flags) override {
    texts.emplace_back(text);
    captions.emplace_back(caption);
    this->flags.push_back(flags);
    // topLevelWidgets() lists hidden windows too, so each is tested for visibility. The count adds
    // up over calls and describes one box only because the test also demands a single question.
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->isVisible()) ++windows_shown;
    }
    return answer;
  }
  void ShowException(std::string_view) override {}

  int answer = IDOK;
  std::vector<std::string> texts;
  std::vector<std::string> captions;
  std::vector<int> flags;
  int windows_shown = 0;
};

// Builds its own form instead of using the fixture, whose form already exists, with the warning
// answered, when a test body starts.
TEST(WindowStart, TheWarningBoxComesFirstAndAnyAnswerGoesOn) {
  // Esc or the close box of an OK box come back as a cancel on some systems:
  // start-up goes on all the same.
  for (int answer : {IDOK, IDCANCEL}) {
    SCOPED_TRACE(answer);
    WatchingQuestions watch;
    watch.answer = answer;
    // The constructor asks through the installed Questions object, so the watcher must be in place
    // before the form is made. The former one goes back right after, before a failing ASSERT can
    // leave the function with a pointer to the local watcher still installed.
    platform::Questions* previous = platform::SetQuestions(&watch);
    auto form = std::make_unique<TForm1>(Application);
    platform::SetQuestions(previous);

    // A fatal check, because the lines below index the first entry of each list.
    ASSERT_EQ(watch.texts.size(), 1u);
    EXPECT_EQ(watch.texts[0], "このプログラムは動作の保障はありません。データ損失など、使用者の責任でお使いください。");
    EXPECT_EQ(watch.captions[0], "ご注意");
    EXPECT_EQ(watch.flags[0], MB_OK);
    EXPECT_EQ(watch.windows_shown, 0) << "a window was on screen before the warning was dismissed";
    // Construction alone puts nothing on screen; a caller has to show the form. Button1 being
    // enabled after IDCANCEL too proves that the answer did not cut the set-up short.
    EXPECT_FALSE(form->Visible());
    EXPECT_TRUE(form->Button1->Enabled());
  }
}

TEST_F(WindowTest, StartsWithTheDesignedTextsAndStates) {
  TForm1& f = *form_;
  EXPECT_EQ(f.Caption(), " S24_3LE(3バイト) から S24_LE(4バイト)へ変換");
  EXPECT_EQ(f.Button1->Caption(), "(1) WAVファイル選ぶ");
  EXPECT_EQ(f.Button2->Caption(), "(2)出力ファイルの設定");
  // The numbers in the captions are the steps and do not follow the member names: Button4 converts
  // as step (3), Button3 ends the program as step (4).
  EXPECT_EQ(f.Button3->Caption(), "(4)終了");
  EXPECT_EQ(f.Button4->Caption(), "(3) S24_LEへ変換");
  EXPECT_EQ(f.Label1->Caption(), "S16_LEは下位に零データを追加して");
  EXPECT_EQ(f.Label2->Caption(), "S24_LEに変換する。");
  EXPECT_EQ(f.Label3->Caption(), "S24_3LE, S16_LEのWAVを入力とする。");
  EXPECT_EQ(f.CheckBox1->Caption(), "単にデータを読み飛ばして半分にする. フォーマット変換はしない");
  EXPECT_EQ(f.CheckBox2->Caption(), "S32_LEに変換する");

  // The buttons open one after the other. Button2 waits for a supported input and Button4 for an
  // output name, so both start disabled, while choosing an input and leaving are possible at once.
  EXPECT_TRUE(f.Button1->Enabled());
  EXPECT_FALSE(f.Button2->Enabled());
  EXPECT_TRUE(f.Button3->Enabled());
  EXPECT_FALSE(f.Button4->Enabled());
  EXPECT_TRUE(f.CheckBox1->Enabled());
  EXPECT_TRUE(f.CheckBox2->Enabled());
  EXPECT_FALSE(f.CheckBox1->Checked());
  EXPECT_FALSE(f.CheckBox2->Checked());
  EXPECT_EQ(f.ProgressBar1->Position(), 0);
  // An empty memo reads back as one empty line, not as no lines at all.
  EXPECT_EQ(MemoLines(*f.Memo1), std::vector<std::string>{""});

  // The cast is unchecked, so it relies on the memo being backed by a QPlainTextEdit.
  auto* memo = static_cast<QPlainTextEdit*>(QtWidget(f.Memo1));
  EXPECT_EQ(memo->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  EXPECT_EQ(memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  EXPECT_EQ(memo->lineWrapMode(), QPlainTextEdit::NoWrap);

  EXPECT_EQ(f.OpenDialog1->Title(), "Open a wav file");
  EXPECT_EQ(f.OpenDialog1->Filter(), "wav|*.wav|all|*.*");
  EXPECT_EQ(f.OpenDialog1->DefaultExt(), "wav");
  EXPECT_EQ(f.OpenDialog1->FileName(), "");
  EXPECT_EQ(f.SaveDialog1->Title(), "");
  EXPECT_EQ(f.SaveDialog1->Filter(), "wav|*.wav|all|*.*");
  EXPECT_EQ(f.SaveDialog1->DefaultExt(), "wav");
  EXPECT_EQ(f.SaveDialog1->FileName(), "");

  EXPECT_EQ(f.FileSize, 0);
  EXPECT_EQ(f.Freq, 0);
  EXPECT_EQ(f.NBlock, 0);
  EXPECT_EQ(f.NBit, 0);
  EXPECT_EQ(f.Channel, 0);
  EXPECT_EQ(f.NAvg, 0u);
  EXPECT_EQ(f.DataSize, 0u);
}

TEST_F(WindowTest, ControlsStandWhereTheWindowPlacesThem) {
  struct Place {
    const char* name;
    TControl* control;
    int left, top, width, height;
    bool fits_text;  // a label or check box: may grow to hold its text
  };
  TForm1& f = *form_;
  // Pixels relative to the window's client area. The buttons end at 16 + 129 = 145 and the texts
  // beside them start at 152, which leaves a gap of 7.
  const Place places[] = {
      {"Memo1", f.Memo1, 16, 160, 313, 65, false},        {"Button1", f.Button1, 16, 8, 129, 25, false},
      {"Button2", f.Button2, 16, 40, 129, 25, false},     {"Button3", f.Button3, 16, 104, 129, 25, false},
      {"Button4", f.Button4, 16, 72, 129, 25, false},     {"ProgressBar1", f.ProgressBar1, 16, 136, 313, 16, false},
      {"Label1", f.Label1, 152, 40, 167, 11, true},       {"Label2", f.Label2, 152, 56, 94, 11, true},
      {"Label3", f.Label3, 152, 16, 179, 11, true},       {"CheckBox1", f.CheckBox1, 16, 232, 329, 17, true},
      {"CheckBox2", f.CheckBox2, 152, 80, 121, 17, true},
  };
  // Holds the real rectangles for the second loop. The designed numbers would not do there, since
  // a label or check box may have grown into its neighbour.
  QRect taken[std::size(places)];
  for (std::size_t i = 0; i < std::size(places); ++i) {
    const Place& p = places[i];
    SCOPED_TRACE(p.name);
    // Left and top are exact for the growing controls as well, so growth may only go to the right
    // and downwards.
    EXPECT_EQ(p.control->Left(), p.left);
    EXPECT_EQ(p.control->Top(), p.top);
    if (p.fits_text) {
      EXPECT_GE(p.control->Width(), p.width);
      EXPECT_GE(p.control->Height(), p.height);
      // The whole text shows: the widget is at least as large as it asks.
      const QSize need = QtWidget(p.control)->sizeHint();
      EXPECT_GE(p.control->Width(), need.width());
      // Labels alone are held to the hint's height. A check box must reach the hint in width, but
      // in height just its designed 17 pixels.
      if (qobject_cast<QLabel*>(QtWidget(p.control)) != nullptr) {
        EXPECT_GE(p.control->Height(), need.height());
      }
    } else {
      EXPECT_EQ(p.control->Width(), p.width);
      EXPECT_EQ(p.control->Height(), p.height);
    }
    taken[i] = QtWidget(p.control)->geometry();
  }
  // Grown or not, no two controls overlap, and all of them are inside the window.
  const QRect client = QtWidget(f)->rect();
  for (std::size_t i = 0; i < std::size(places); ++i) {
    EXPECT_TRUE(client.contains(taken[i])) << places[i].name << " reaches outside the window";
    // Starting at i + 1 tests each pair once: 11 controls make 55 pairs.
    for (std::size_t j = i + 1; j < std::size(places); ++j) {
      EXPECT_FALSE(taken[i].intersects(taken[j])) << places[i].name << " overlaps " << places[j].name;
    }
  }
  // Once the frame is known, the window with its frame has the designed size.
  QCoreApplication::processEvents();
  // The designed 381 by 286 is the outer size, so the client area is smaller by what the frame
  // takes. The position is that of the frame's corner as well.
  EXPECT_EQ(QtWidget(f)->frameGeometry(), QRect(204, 160, 381, 286));
  // Without a frame both widths would be equal, and the check above could pass without the frame
  // ever having been allowed for.
  EXPECT_GT(QtWidget(f)->frameGeometry().width(), QtWidget(f)->width()) << "this platform draws no frame";
}

// Every control shows its whole text (the convert button its other caption
// too), no two overlap, all lie inside the window, and the window cannot be
// made smaller than that.
void ExpectEverythingShownWhole(TForm1& f) {
  struct Named {
    const char* name;
    TControl* control;
  };
  const Named controls[] = {
      {"Memo1", f.Memo1},         {"Button1", f.Button1},   {"Button2", f.Button2},
      {"Button3", f.Button3},     {"Button4", f.Button4},   {"ProgressBar1", f.ProgressBar1},
      {"Label1", f.Label1},       {"Label2", f.Label2},     {"Label3", f.Label3},
      {"CheckBox1", f.CheckBox1}, {"CheckBox2", f.CheckBox2},
  };
  // Measures everything anew on each call, since a changed caption or a resize makes earlier
  // rectangles and size hints stale.
  const auto check_all = [&](const char* when) {
    SCOPED_TRACE(when);
    const QRect client = QtWidget(f)->rect();
    for (std::size_t i = 0; i < std::size(controls); ++i) {
      QWidget* w = QtWidget(controls[i].control);
      SCOPED_TRACE(controls[i].name);
      // Push buttons and check boxes are both QAbstractButton. The memo and the bar are passed
      // over because they have no caption that could be cut.
      if (qobject_cast<QAbstractButton*>(w) != nullptr || qobject_cast<QLabel*>(w) != nullptr) {
        EXPECT_GE(w->width(), w->sizeHint().width()) << "its text is cut";
        // The height is held to the font's line height rather than to the size hint, which may
        // also count a style's margins around the text.
        EXPECT_GE(w->height(), w->fontMetrics().height()) << "its text is cut";
      }
      EXPECT_TRUE(client.contains(w->geometry())) << "it reaches outside the window";
      for (std::size_t j = i + 1; j < std::size(controls); ++j) {
        EXPECT_FALSE(w->geometry().intersects(QtWidget(controls[j].control)->geometry()))
            << "it overlaps " << controls[j].name;
      }
    }
  };
  check_all("as the window opens");
  // A copy taken before the click. Comparing against it proves that the caption changed; otherwise
  // the second round would merely repeat the first.
  const std::string caption = f.Button4->Caption();
  Click(f.CheckBox2);
  EXPECT_NE(f.Button4->Caption(), caption) << "the convert button was not relabelled";
  check_all("with the S32_LE box ticked");
  // The round after clearing catches a layout that copes with the change in one direction only.
  Click(f.CheckBox2);
  check_all("with the S32_LE box cleared");
  // Far below the minimum on purpose: Qt holds resize() to the widget's minimum size, so the
  // window stops there. The last round then measures against the size the window really has, not
  // against 40 by 40.
  QtWidget(f)->resize(40, 40);
  QCoreApplication::processEvents();
  check_all("after the window was made as small as it goes");
}

TEST_F(WindowTest, NothingIsCutOrOverlappingAndTheWindowHoldsItAll) { ExpectEverythingShownWhole(*form_); }

TEST_F(EnglishWindowTest, NothingIsCutOrOverlappingAndTheWindowHoldsItAll) {
  TForm1& f = *form_;
  // Longer captions widen the button column, all four alike; the texts to its
  // right keep their distance from it.
  const int column = f.Button1->Width();
  // Guards the test itself: if the captions fitted into 129 pixels, nothing would have to widen
  // and the checks below would prove nothing new.
  EXPECT_GT(column, 129) << "the English captions should not fit the designed width";
  for (TButton* b : {f.Button1, f.Button2, f.Button3, f.Button4}) {
    EXPECT_EQ(b->Left(), 16);
    EXPECT_EQ(b->Width(), column);
    EXPECT_EQ(b->Height(), 25);
  }
  // Widening is horizontal only. The rows keep the tops of the designed layout, with Button4 above
  // Button3.
  EXPECT_EQ(f.Button1->Top(), 8);
  EXPECT_EQ(f.Button2->Top(), 40);
  EXPECT_EQ(f.Button4->Top(), 72);
  EXPECT_EQ(f.Button3->Top(), 104);
  // The list type is spelled out because labels and a check box are different pointer types, from
  // which no common one can be deduced. CheckBox1 is left out since it stands below the memo, not
  // beside the buttons.
  for (TControl* c : std::initializer_list<TControl*>{f.Label1, f.Label2, f.Label3, f.CheckBox2}) {
    // The same gap of 7 as in the designed layout, where 16 + 129 + 7 = 152.
    EXPECT_EQ(c->Left(), 16 + column + 7);
  }
  EXPECT_EQ(f.Label3->Top(), 16);
  EXPECT_EQ(f.Label1->Top(), 40);
  EXPECT_EQ(f.Label2->Top(), 56);
  EXPECT_EQ(f.CheckBox2->Top(), 80);
  // The window opens where it is designed to, grown to hold the wider texts.
  QCoreApplication::processEvents();
  EXPECT_EQ(QtWidget(f)->frameGeometry().topLeft(), QPoint(204, 160));
  // The width may exceed the designed one, while the height must match exactly, because no row
  // moved.
  EXPECT_GE(QtWidget(f)->frameGeometry().width(), 381);
  EXPECT_EQ(QtWidget(f)->frameGeometry().height(), 286);
  // Comes last because it leaves the window at its smallest, and the checks above need the size it
  // opened with.
  ExpectEverythingShownWhole(f);
}

// The window made larger and smaller by the user: the memo takes the room
// that the window gains in width and height, the progress bar the width, the
// half-rate box stays below the memo, and every other control stays where it
// was laid out. Smaller than it opened, the window keeps the layout it opened
// with; back at that size, everything stands exactly where it stood.
void ExpectTheMemoFollowsTheWindow(TForm1& f) {
  // Handles pending events first, so that the size read next is the settled one all cases are
  // measured from.
  QCoreApplication::processEvents();
  QWidget* window = QtWidget(f);
  // The client size without the frame, which is also what resize() takes.
  const QSize opened = window->size();
  struct Named {
    const char* name;
    TControl* control;
  };
  const Named controls[] = {
      {"Memo1", f.Memo1},         {"Button1", f.Button1},   {"Button2", f.Button2},
      {"Button3", f.Button3},     {"Button4", f.Button4},   {"ProgressBar1", f.ProgressBar1},
      {"Label1", f.Label1},       {"Label2", f.Label2},     {"Label3", f.Label3},
      {"CheckBox1", f.CheckBox1}, {"CheckBox2", f.CheckBox2},
  };
  std::map<TControl*, QRect> laid_out;
  // The baseline has to be read before the first resize; controls without a column of their own in
  // the table below are compared with it.
  for (const Named& c : controls) laid_out[c.control] = QtWidget(c.control)->geometry();
  // The table holds absolute numbers, so the starting rectangles are pinned down first. A wrong
  // start then shows here and not just as a puzzling failure of the cases.
  EXPECT_EQ(laid_out[f.Memo1], QRect(16, 160, 313, 65));
  EXPECT_EQ(laid_out[f.ProgressBar1], QRect(16, 136, 313, 16));
  EXPECT_EQ(laid_out[f.CheckBox1].topLeft(), QPoint(16, 232));

  struct Case {
    const char* what;
    QSize size;  // the client area asked for
    QRect memo;
    QRect bar;
    int box_top;
  };
  // Measured instead of written down, since the box grows with its text, which differs between the
  // languages.
  const int box_width = laid_out[f.CheckBox1].width();
  // Room gained over the opened size goes to the memo pixel for pixel. With (1, 299) it becomes
  // 313 + 1 = 314 wide and 65 + 299 = 364 high, and the box moves to 232 + 299 = 531. Each
  // direction counts for itself: too narrow but 20 taller still gives a height of 85 and a box at
  // 252.
  const Case cases[] = {
      {"as it opened", opened, {16, 160, 313, 65}, {16, 136, 313, 16}, 232},
      {"wider", opened + QSize(200, 0), {16, 160, 513, 65}, {16, 136, 513, 16}, 232},
      {"taller", opened + QSize(0, 150), {16, 160, 313, 215}, {16, 136, 313, 16}, 382},
      {"wider and taller", opened + QSize(1, 299), {16, 160, 314, 364}, {16, 136, 314, 16}, 531},
      {"a little smaller", opened - QSize(8, 3), {16, 160, 313, 65}, {16, 136, 313, 16}, 232},
      {"as small as it goes", QSize(40, 40), {16, 160, 313, 65}, {16, 136, 313, 16}, 232},
      {"taller but narrower", QSize(40, opened.height() + 20), {16, 160, 313, 85}, {16, 136, 313, 16}, 252},
      {"back as it opened", opened, {16, 160, 313, 65}, {16, 136, 313, 16}, 232},
  };
  // The cases run in order on one window, each from the state the last one left. The final case
  // therefore shows that no rounding or drift has piled up.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    window->resize(c.size);
    QCoreApplication::processEvents();
    EXPECT_EQ(QtWidget(f.Memo1)->geometry(), c.memo);
    // The same rectangle read through the control's own properties, which must follow a resize
    // that Qt made and not keep the laid-out numbers.
    EXPECT_EQ(QRect(f.Memo1->Left(), f.Memo1->Top(), f.Memo1->Width(), f.Memo1->Height()), c.memo);
    EXPECT_EQ(QtWidget(f.ProgressBar1)->geometry(), c.bar);
    // The distance to the memo stays at 7: 160 + 65 + 7 = 232 as opened, 160 + 215 + 7 = 382 when
    // 150 taller.
    EXPECT_EQ(QtWidget(f.CheckBox1)->geometry(), QRect(16, c.box_top, box_width, 17));
    for (const Named& n : controls) {
      if (n.control == f.Memo1 || n.control == f.ProgressBar1 || n.control == f.CheckBox1) continue;
      EXPECT_EQ(QtWidget(n.control)->geometry(), laid_out[n.control]) << n.name << " moved";
    }
    // The window never gets smaller than its controls at their laid-out places.
    EXPECT_TRUE(window->rect().contains(QtWidget(f.Memo1)->geometry()));
    EXPECT_TRUE(window->rect().contains(QtWidget(f.CheckBox1)->geometry()));
  }
}

TEST_F(WindowTest, TheMemoAndTheBarFollowTheWindowsSize) { ExpectTheMemoFollowsTheWindow(*form_); }

TEST_F(EnglishWindowTest, TheMemoAndTheBarFollowTheWindowsSize) { ExpectTheMemoFollowsTheWindow(*form_); }

TEST_F(WindowTest, TextsUseAJapaneseFontAtTheDesignedSizes) {
  TForm1& f = *form_;
  struct Sized {
    const char* name;
    QWidget* widget;
    QString text;
    int pixel_size;
  };
  const auto text = [](TLabel* l) { return QString::fromStdString(l->Caption()); };
  // Works for push buttons and check boxes alike, as both are backed by a QAbstractButton; a label
  // is not, hence the separate lambda above.
  const auto button = [](TControl* c) { return static_cast<QAbstractButton*>(QtWidget(c))->text(); };
  // The memo has no text of its own yet, so its empty string skips the glyph check and leaves size
  // and family to be tested.
  const Sized sized[] = {
      {"form", QtWidget(f), QtWidget(f)->windowTitle(), 12},
      {"Button1", QtWidget(f.Button1), button(f.Button1), 12},
      {"Button2", QtWidget(f.Button2), button(f.Button2), 12},
      {"Button3", QtWidget(f.Button3), button(f.Button3), 12},
      {"Button4", QtWidget(f.Button4), button(f.Button4), 12},
      {"Memo1", QtWidget(f.Memo1), QString(), 12},
      {"CheckBox2", QtWidget(f.CheckBox2), button(f.CheckBox2), 12},
      {"Label1", QtWidget(f.Label1), text(f.Label1), 11},
      {"Label2", QtWidget(f.Label2), text(f.Label2), 11},
      {"Label3", QtWidget(f.Label3), text(f.Label3), 11},
      {"CheckBox1", QtWidget(f.CheckBox1), button(f.CheckBox1), 11},
  };
  for (const Sized& s : sized) {
    SCOPED_TRACE(s.name);
    const QFont font = s.widget->font();
    // pixelSize() is -1 for a font set in points, so this also demands sizes in pixels, which do
    // not vary with the screen's resolution.
    EXPECT_EQ(font.pixelSize(), s.pixel_size);
    // QFontInfo tells which font is really used. QFont::family() would repeat the requested name
    // even where another font was substituted.
    EXPECT_EQ(QFontInfo(font).family(), QStringLiteral("IPAPGothic")) << "the Japanese font is not installed";
    const QFontMetrics metrics(font);
    for (QChar c : s.text)
      EXPECT_TRUE(metrics.inFont(c)) << "no glyph for U+" << std::hex << static_cast<int>(c.unicode());
  }
}

TEST_F(WindowTest, TabWalksMemoButtonsInStepOrderBarAndBoxes) {
  TForm1& f = *form_;
  // The focus chain also runs through widgets that Tab does not stop at, such as labels and the
  // inner parts of the memo. Those missing from this map are skipped in the walk.
  const std::map<QWidget*, std::string> names = {
      {QtWidget(f.Memo1), "Memo1"},         {QtWidget(f.Button1), "Button1"},
      {QtWidget(f.Button2), "Button2"},     {QtWidget(f.Button3), "Button3"},
      {QtWidget(f.Button4), "Button4"},     {QtWidget(f.ProgressBar1), "ProgressBar1"},
      {QtWidget(f.CheckBox1), "CheckBox1"}, {QtWidget(f.CheckBox2), "CheckBox2"},
  };
  std::vector<std::string> order;
  QWidget* w = QtWidget(f.Memo1);
  // The chain is a ring, so the walk ends on coming back to the memo. The limit of 50 ends a walk
  // that keeps meeting named widgets without ever returning there.
  do {
    const auto it = names.find(w);
    if (it != names.end()) order.push_back(it->second);
    w = w->nextInFocusChain();
  } while (w != QtWidget(f.Memo1) && order.size() < 50);
  // The order follows the member names, so Button3 with step (4) comes before Button4 with step
  // (3).
  EXPECT_EQ(order, (std::vector<std::string>{"Memo1", "Button1", "Button2", "Button3", "Button4", "ProgressBar1",
                                             "CheckBox1", "CheckBox2"}));
  // Tab leaves the memo instead of typing a tab into it.
  EXPECT_TRUE(static_cast<QPlainTextEdit*>(QtWidget(f.Memo1))->tabChangesFocus());
}

TEST_F(WindowTest, TheKeyboardFocusStartsOnTheFirstControlInTabOrder) {
  // focusWidget() is null while no window of the program is active, so pending activation events
  // are handled first.
  QCoreApplication::processEvents();
  EXPECT_EQ(QApplication::focusWidget(), QtWidget(form_->Memo1));
}

TEST(ProgramIcon, ReadsS24_3LEOverAnArrowOverS24_LEWhiteOnBlue) {
  const QImage icon = DrawProgramIcon();
  ASSERT_EQ(icon.size(), QSize(32, 32));
  // The corner serves as the reference for the background. It must be a pure blue, but its exact
  // shade is left open.
  const QRgb blue = icon.pixel(0, 0);
  EXPECT_EQ(qRed(blue), 0);
  EXPECT_EQ(qGreen(blue), 0);
  EXPECT_GT(qBlue(blue), 100);
  // Rows as text: '#' for white, '.' for blue, nothing else allowed.
  std::vector<std::string> rows;
  for (int y = 0; y < 32; ++y) {
    std::string row;
    for (int x = 0; x < 32; ++x) {
      const QRgb p = icon.pixel(x, y);
      if (p == qRgb(255, 255, 255)) {
        row += '#';
      } else {
        // Exactly two colours may occur, so smoothed edges with shades in between fail here, with
        // their position.
        EXPECT_EQ(p, blue) << "at " << x << "," << y;
        row += '.';
      }
    }
    rows.push_back(row);
  }
  // The top line reads S24_3LE, the bottom S24_LE, in a 3x5 lettering.
  EXPECT_EQ(rows[2], "...##.##..#.#.....##..#...###...");
  // Of the five rows of letters the first, middle and last are compared. Seven signs of 3 columns
  // with 6 gaps take 27 columns, 2 to 28. The underscore shows in the last row only, which leaves
  // its place empty here.
  EXPECT_EQ(rows[4], "...#...#..###......#..#...##....");
  EXPECT_EQ(rows[6], "..##..###...#.###.##..###.###...");
  EXPECT_EQ(rows[25], ".....##.##..#.#.....#...###.....");
  EXPECT_EQ(rows[27], ".....#...#..###.....#...##......");
  EXPECT_EQ(rows[29], "....##..###...#.###.###.###.....");
  // The arrow points down: a shaft, then a head that narrows.
  EXPECT_EQ(rows[10], "..............####..............");
  // All arrow rows are centred between columns 15 and 16: the shaft is 4 wide, the head 12 at row
  // 16 and 2 at row 21.
  EXPECT_EQ(rows[16], "..........############..........");
  EXPECT_EQ(rows[21], "...............##...............");
  // The empty rows are the margins at top and bottom and the gaps that keep the arrow apart from
  // both lines of text.
  for (int y : {0, 1, 7, 8, 23, 24, 30, 31}) EXPECT_EQ(rows[y], std::string(32, '.')) << "row " << y;
}

TEST_F(WindowTest, TheIconIsTheWindowsAndTheProgramsIcon) {
  const QImage expected = DrawProgramIcon();
  for (const QIcon& icon : {QtWidget(*form_)->windowIcon(), QApplication::windowIcon()}) {
    ASSERT_FALSE(icon.isNull());
    // QImage's comparison fails for different pixel formats even when the colours agree, and the
    // way through a pixmap may change the format, so it is converted back first.
    EXPECT_EQ(icon.pixmap(32, 32).toImage().convertToFormat(expected.format()), expected);
  }
}

}  // namespace
}  // namespace window_test
