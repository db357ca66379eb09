// Step (1): choosing the input, from the open dialog or by dropping a file
// onto the window.

#include <sys/stat.h>

#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QWidget>
#include <filesystem>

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

// 12 stereo frames of S24_3LE at 48 kHz, and 10 mono frames of S16_LE at 44.1 kHz.
std::vector<std::uint8_t> S24Stereo() { return CanonicalWav(2, 48000, 24, Ramp(72)); }
// 10 frames of one 2-byte sample are the 20 bytes asked for.
std::vector<std::uint8_t> S16Mono() { return CanonicalWav(1, 44100, 16, Ramp(20)); }

// The memo's lines in full, trailing spaces included, as they are compared exactly. 108 is the
// RIFF size, 36 bytes of header after that field plus 72 of data. A block is 2 channels of 3
// bytes, 6 in all, and 48000 * 6 = 288000 bytes a second.
const std::vector<std::string> kS24StereoReport = {
    "RIFF",
    "108",
    "WAVE",
    "+sub chanck 1",
    "fmt ",
    "16",
    " freq=48000",
    " channel=2",
    " navg=288000",
    " nblock=6",
    " nbit=24",
    "+sub chanck 2",
    "data",
    "72",
    "データサイズは、24ビットです。 ",
    "blockサイズは、6ビットです。 ",
    "チャンネル数は、2ビットです。 ",
};
// The same sums for mono: 36 + 20 = 56, one channel of 2 bytes makes a block of 2, and 44100 * 2 =
// 88200.
const std::vector<std::string> kS16MonoReport = {
    "RIFF",
    "56",
    "WAVE",
    "+sub chanck 1",
    "fmt ",
    "16",
    " freq=44100",
    " channel=1",
    " navg=88200",
    " nblock=2",
    " nbit=16",
    "+sub chanck 2",
    "data",
    "20",
    "データサイズは、16ビットです。 ",
    "blockサイズは、2ビットです。 ",
    "チャンネル数は、1ビットです。 ",
};

std::vector<std::string> Tail(const std::vector<std::string>& lines, std::size_t n) {
  // Taking the smaller of n and the size returns all lines when there are fewer than n, instead of
  // reaching before the beginning.
  return std::vector<std::string>(lines.end() - static_cast<std::ptrdiff_t>(std::min(n, lines.size())), lines.end());
}

class InputChoice : public WindowTest {
 protected:
  // Queues the answer first, because the click asks its dialog before it returns.
  void Choose(const std::string& name) {
    questions_->OpenFile(name);
    Click(form_->Button1);
  }
};

TEST_F(InputChoice, ASupportedInputIsReportedAndOpensStepTwo) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::vector<std::string> report;
  };
  const Case cases[] = {{"s24.wav", S24Stereo(), kS24StereoReport}, {"s16.wav", S16Mono(), kS16MonoReport}};
  // Both inputs go through the same window, so the second round also shows that nothing of the
  // first report is left in the memo.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = dir_.File(c.name);
    WriteFile(name, c.bytes);
    Choose(name);

    // The dialog that was asked, as the window set it up.
    const Asked& asked = questions_->asked().back();
    ASSERT_EQ(asked.kind, Asked::kOpen);
    EXPECT_EQ(asked.file.title, "Open a wav file");
    EXPECT_EQ(asked.file.filter, "wav|*.wav|all|*.*");
    EXPECT_EQ(asked.file.default_ext, "wav");

    EXPECT_EQ(MemoLines(*form_->Memo1), c.report) << "the memo starts afresh with the header and its summary";
    EXPECT_TRUE(form_->Button2->Enabled());
    // A supported input opens step (2) alone; converting waits until an output has been chosen as
    // well.
    EXPECT_FALSE(form_->Button4->Enabled());
    // The size of the whole file, header included: 44 + 72 = 116 and 44 + 20 = 64.
    EXPECT_EQ(form_->FileSize, static_cast<std::int64_t>(c.bytes.size()));
    EXPECT_EQ(form_->OpenDialog1->FileName(), name);
    // The last 4 bytes, here ".wav", make way for the suffix.
    EXPECT_EQ(form_->SaveDialog1->FileName(), name.substr(0, name.size() - 4) + "_LE.wav");
    EXPECT_EQ(form_->ProgressBar1->Position(), 0);
  }
}

TEST_F(InputChoice, ACancelledDialogChangesNothing) {
  const std::string name = dir_.File("in.wav");
  WriteFile(name, S24Stereo());
  Choose(name);
  // As a finished conversion leaves it.
  form_->ProgressBar1->SetPosition(100);
  // Taken after a successful choice, so that there is a report, a size and two names that a cancel
  // could wrongly clear.
  const auto memo = MemoLines(*form_->Memo1);

  questions_->CancelOpen();
  Click(form_->Button1);

  EXPECT_EQ(MemoLines(*form_->Memo1), memo);
  // Still the 44 + 72 bytes of the input chosen before.
  EXPECT_EQ(form_->FileSize, 116) << "a later conversion would see an empty input";
  EXPECT_EQ(form_->ProgressBar1->Position(), 100);
  EXPECT_EQ(form_->OpenDialog1->FileName(), name);
  EXPECT_EQ(form_->SaveDialog1->FileName(), dir_.File("in_LE.wav"));
  EXPECT_TRUE(form_->Button2->Enabled());
}

TEST_F(InputChoice, AnInputThatDoesNotOpenIsNamedBelowTheMemo) {
  // None of these may hold the window: a FIFO with no writer would block an
  // open, a folder or a device is no file to read.
  const std::string fifo = dir_.File("pipe.wav");
  // Reading and writing for the owner, so the FIFO is not refused for lack of permission but for
  // being a FIFO.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_directory(dir_.File("folder.wav"));
  const std::string names[] = {dir_.File("missing.wav"), fifo, dir_.File("folder.wav"), "/dev/zero"};
  // The list grows along with the memo: a failed open adds the name and a message and clears
  // nothing, unlike a successful one. Four names end at 1 + 4 * 2 = 9 lines.
  std::vector<std::string> expected = {""};  // the memo's first, empty line stays
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    Choose(name);
    expected.push_back(name);
    expected.push_back("ファイルがオープンできません。エラー ");
    EXPECT_EQ(MemoLines(*form_->Memo1), expected);
    // Checked after each name, since not one of the failures may open a step or leave a size
    // behind.
    EXPECT_FALSE(form_->Button2->Enabled());
    EXPECT_FALSE(form_->Button4->Enabled());
    EXPECT_EQ(form_->FileSize, 0);
    EXPECT_EQ(form_->SaveDialog1->FileName(), "") << "no output name is proposed";
  }
}

TEST_F(InputChoice, AnInputThatCannotBeConvertedClosesStepsTwoAndThree) {
  // Byte 22 is the low byte of the channel count in a canonical header. The high byte is 0 already
  // for 2 channels, so the count becomes 0 while everything else stays valid.
  std::vector<std::uint8_t> channel0 = S24Stereo();
  channel0[22] = 0;  // nChannels
  std::vector<std::uint8_t> no_fmt(40000, 'x');
  // Copies the 12 bytes one by one, because the zeros of the size field would end a string copy
  // early. What follows is all 'x', so no "fmt " chunk can be found.
  for (std::size_t i = 0; i < 12; ++i) no_fmt[i] = static_cast<std::uint8_t>("RIFF\0\0\0\0WAVE"[i]);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::vector<std::string> summary;
  };
  // Each summary gives bits, block size and channels. For s24le.wav a block of 8 over 2 channels
  // means 4 bytes a sample, and this alone sets it apart from the supported 24-bit input with its
  // block of 6.
  const Case cases[] = {
      {"u8.wav",
       CanonicalWav(1, 8000, 8, Ramp(8)),
       {"データサイズは、8ビットです。 ", "blockサイズは、1ビットです。 ", "チャンネル数は、1ビットです。 "}},
      // 24 bits in 4-byte samples: S24_LE is what the program writes, not what it reads.
      {"s24le.wav",
       CanonicalWav(2, 48000, 24, Ramp(64), 8),
       {"データサイズは、24ビットです。 ", "blockサイズは、8ビットです。 ", "チャンネル数は、2ビットです。 "}},
      {"channel0.wav",
       channel0,
       {"データサイズは、24ビットです。 ", "blockサイズは、6ビットです。 ", "チャンネル数は、0ビットです。 "}},
      {"text.wav",
       std::vector<std::uint8_t>{'h', 'e', 'l', 'l', 'o', '\n'},
       {"データサイズは、0ビットです。 ", "blockサイズは、0ビットです。 ", "チャンネル数は、0ビットです。 "}},
      // The header walk gives up: the fields still hold the input before,
      // which was supported, and must not open step (2) for this one.
      {"nofmt.wav",
       no_fmt,
       {"データサイズは、24ビットです。 ", "blockサイズは、6ビットです。 ", "チャンネル数は、2ビットです。 "}},
  };
  const std::string good = dir_.File("good.wav");
  WriteFile(good, S24Stereo());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with a supported input and a chosen output, so steps (2) and (3) are open.
    // Without that, finding them closed afterwards would prove nothing.
    Choose(good);
    questions_->SaveFile(dir_.File("out.wav"));
    Click(form_->Button2);
    ASSERT_TRUE(form_->Button4->Enabled());

    const std::string name = dir_.File(c.name);
    WriteFile(name, c.bytes);
    Choose(name);
    std::vector<std::string> said = c.summary;
    said.push_back("対応していない入力ファイルの形式です。エラー");
    // Three lines of summary and the refusal make 4. The header lines before them vary with the
    // input and are not compared.
    EXPECT_EQ(Tail(MemoLines(*form_->Memo1), 4), said) << "the summary, then why step (2) stays closed";
    EXPECT_FALSE(form_->Button2->Enabled());
    EXPECT_FALSE(form_->Button4->Enabled());
    // The size is taken over even though the input is refused.
    EXPECT_EQ(form_->FileSize, static_cast<std::int64_t>(c.bytes.size()));
  }
}

TEST_F(InputChoice, TheProposedOutputNameDropsFourBytesAndAddsTheModesSuffix) {
  struct Case {
    std::string input;
    bool half;
    std::string proposal;
  };
  // Relative names are taken in the scratch folder.
  const Case cases[] = {
      {"in.wav", false, "in_LE.wav"},
      {"in.wav", true, "in_HALF.wav"},
      {"song.aiff", false, "song._LE.wav"},
      {"song.aiff", true, "song._HALF.wav"},
      {"abcde", false, "a_LE.wav"},
      {"abcd", false, "_LE.wav"},
      {"abc", true, "_HALF.wav"},
      {"音声.wav", false, "音声_LE.wav"},
      // The cut would fall inside "ー" (3 bytes): the whole character goes.
      {"録音データ", false, "録音デ_LE.wav"},
      {dir_.File("full path.wav"), false, dir_.File("full path_LE.wav")},
  };
  // The working folder belongs to the whole process, so it is kept here and put back after the
  // loop.
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir_.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    WriteFile(c.input, S24Stereo());
    // Set before the input is chosen, because the suffix is decided at that moment.
    form_->CheckBox1->SetChecked(c.half);
    Choose(c.input);
    // "song.aiff" has 9 bytes and keeps 5, so the dot stays. "abc" is shorter than the 4 to drop
    // and leaves an empty stem. The 15 bytes of "録音データ" would be cut at 11, inside the character
    // at bytes 9 to 11, so 9 remain.
    EXPECT_EQ(form_->SaveDialog1->FileName(), c.proposal);
    // Ticking the boxes afterwards changes nothing; the save dialog starts on it.
    form_->CheckBox1->SetChecked(!c.half);
    // Flipped in every round, so inputs are chosen with this box in both states. The expected
    // suffix follows the half-rate box alone.
    form_->CheckBox2->SetChecked(!form_->CheckBox2->Checked());
    // Cancelling is enough, since the dialog's starting name is what gets checked, and it leaves
    // nothing chosen for the next round.
    questions_->CancelSave();
    Click(form_->Button2);
    ASSERT_EQ(questions_->asked().back().kind, Asked::kSave);
    EXPECT_EQ(questions_->asked().back().file.file_name, c.proposal);
    EXPECT_EQ(questions_->asked().back().file.title, "") << "the save dialog has the system's own title";
  }
  std::filesystem::current_path(cwd);
}

// --- dropping a file onto the window

QMimeData* UrlsData(const QList<QUrl>& urls) {
  // The caller owns the object; Drop and DropAt delete it once both events are through.
  auto* data = new QMimeData;
  data->setUrls(urls);
  return data;
}

// Drags data over the window and lets go: true when the window took it.
bool Drop(TForm1& form, QMimeData* data) {
  QWidget* w = QtWidget(form);
  // The events go straight to the window, even though a control may lie at its centre. DropAt is
  // the one that picks the control under the pointer.
  const QPoint at = w->rect().center();
  QDragEnterEvent enter(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(w, &enter);
  const bool entered = enter.isAccepted();
  QDropEvent drop(QPointF(at), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
  // Sent even when the enter was refused, which a real drag would not do. That way the drop
  // handler has to refuse by itself, and the two answers must agree.
  QCoreApplication::sendEvent(w, &drop);
  EXPECT_EQ(entered, drop.isAccepted());
  // The events merely point to the data, so it must live until the second one has been handled.
  delete data;
  return entered;
}

QUrl Local(const std::string& name) { return QUrl::fromLocalFile(QString::fromStdString(name)); }

// What step (1) leaves in a window, copied by value so that two windows can be compared.
struct Outcome {
  std::vector<std::string> memo;
  bool button2, button4;
  std::int64_t file_size;
  std::string input, output;
};

Outcome OutcomeOf(const TForm1& f) {
  return {MemoLines(*f.Memo1), f.Button2->Enabled(),      f.Button4->Enabled(),
          f.FileSize,          f.OpenDialog1->FileName(), f.SaveDialog1->FileName()};
}

// Compares field by field, so that a failure names the part that differs.
void ExpectSame(const Outcome& a, const Outcome& b) {
  EXPECT_EQ(a.memo, b.memo);
  EXPECT_EQ(a.button2, b.button2);
  EXPECT_EQ(a.button4, b.button4);
  EXPECT_EQ(a.file_size, b.file_size);
  EXPECT_EQ(a.input, b.input);
  EXPECT_EQ(a.output, b.output);
}

TEST_F(InputChoice, ADroppedFileIsTakenAsIfChosenInStepOne) {
  // Each file dropped onto a window in the state "convert enabled", and
  // chosen with (1) in another window in the same state.
  const std::string in = dir_.File("in.wav");
  const std::string s16 = dir_.File("s16 ドロップ.wav");
  const std::string u8 = dir_.File("u8.wav");
  WriteFile(in, S24Stereo());
  WriteFile(s16, S16Mono());
  WriteFile(u8, CanonicalWav(1, 8000, 8, Ramp(8)));
  // One input that is supported, one that is refused for its format, and one that cannot be
  // opened, so all three ways out of step (1) are compared.
  for (const std::string& name : {s16, u8, dir_.File("gone.wav")}) {
    SCOPED_TRACE(name);
    // The new form asks the warning box in its constructor, so the answer must be waiting before
    // it is built.
    questions_->Press(IDOK);
    auto other = std::make_unique<TForm1>(Application);
    other->Show();
    // Brings both windows to the same state. The two answers are queued anew for each window,
    // whose two clicks use them up.
    for (TForm1* f : {form_.get(), other.get()}) {
      questions_->OpenFile(in).SaveFile(dir_.File("out.wav"));
      Click(f->Button1);
      Click(f->Button2);
      ASSERT_TRUE(f->Button4->Enabled());
    }
    questions_->OpenFile(name);
    // The dialog's side runs first. For gone.wav the file does not exist yet, so this choice fails
    // to open it just as the drop below will.
    Click(other->Button1);
    const std::size_t asked = questions_->asked().size();
    if (name == dir_.File("gone.wav")) {
      // A file that went between the drag and the drop.
      WriteFile(name, S24Stereo());
      // The steps of Drop are written out here because the file has to vanish between its two
      // events: it must exist to be accepted on entering and be gone when let go.
      QMimeData* data = UrlsData({Local(name)});
      QWidget* w = QtWidget(*form_);
      QDragEnterEvent enter(w->rect().center(), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
      QCoreApplication::sendEvent(w, &enter);
      EXPECT_TRUE(enter.isAccepted());
      std::filesystem::remove(name);
      QDropEvent drop(QPointF(w->rect().center()), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
      QCoreApplication::sendEvent(w, &drop);
      delete data;
    } else {
      EXPECT_TRUE(Drop(*form_, UrlsData({Local(name)})));
    }
    // Counted after the other window's click, so that its dialog is not taken for one of the
    // drop's.
    EXPECT_EQ(questions_->asked().size(), asked) << "a drop asks nothing";
    ExpectSame(OutcomeOf(*form_), OutcomeOf(*other));
  }
}

// Drags data over the window's point `at` and lets go, as Qt delivers a real
// drag: to the widget under the pointer that accepts drops, or the nearest
// parent that does. True when that widget took the drop.
bool DropAt(TForm1& form, const QPoint& at, QMimeData* data) {
  QWidget* window = QtWidget(form);
  QWidget* target = window->childAt(at);
  // No child at the point means the window's own background. The climb that follows stops at the
  // window at the latest, whether or not it accepts drops.
  if (target == nullptr) target = window;
  while (target != window && !target->acceptDrops()) target = target->parentWidget();
  // A widget expects positions relative to itself, so the window's point is converted for the
  // receiver.
  const QPoint local = target->mapFrom(window, at);
  QDragEnterEvent enter(local, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &enter);
  const bool entered = enter.isAccepted();
  QDropEvent drop(QPointF(local), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &drop);
  EXPECT_EQ(entered, drop.isAccepted());
  delete data;
  return entered;
}

QPoint CentreOf(const TForm1& form, const TControl* control) {
  // mapTo needs the window to be an ancestor of the control, which holds for the form's own
  // controls.
  return QtWidget(control)->mapTo(QtWidget(form), QtWidget(control)->rect().center());
}

TEST_F(InputChoice, AFileDroppedOntoAnyControlIsTheInput) {
  // The memo would paste the file's address as text; the buttons, the boxes
  // and the bar accept no drops, so Qt hands it to the window.
  const std::string in = dir_.File("in.wav");
  WriteFile(in, S24Stereo());
  questions_->Press(IDOK);
  auto chosen = std::make_unique<TForm1>(Application);
  questions_->OpenFile(in);
  Click(chosen->Button1);
  const std::vector<std::string> expected = MemoLines(*chosen->Memo1);
  // Pins the reference to the full report first; two windows that were wrong in the same way would
  // otherwise agree.
  ASSERT_EQ(expected, std::vector<std::string>(kS24StereoReport));
  struct Case {
    const char* what;
    // A function instead of a pointer to the control, because each round builds a form of its own
    // whose controls do not exist when the table is made.
    TControl* (*control)(const TForm1&);
  };
  const Case cases[] = {
      {"the memo", [](const TForm1& f) -> TControl* { return f.Memo1; }},
      {"(1)", [](const TForm1& f) -> TControl* { return f.Button1; }},
      {"the bar", [](const TForm1& f) -> TControl* { return f.ProgressBar1; }},
      {"the half-rate box", [](const TForm1& f) -> TControl* { return f.CheckBox1; }},
      {"the S32_LE box", [](const TForm1& f) -> TControl* { return f.CheckBox2; }},
      {"a label", [](const TForm1& f) -> TControl* { return f.Label3; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    questions_->Press(IDOK);
    // A fresh form for each control, so a report left by an earlier drop cannot pass for the
    // result of this one.
    auto form = std::make_unique<TForm1>(Application);
    form->Show();
    // Read after the form is built, as its warning box counts as a question too.
    const std::size_t asked = questions_->asked().size();
    EXPECT_TRUE(DropAt(*form, CentreOf(*form, c.control(*form)), UrlsData({Local(in)})));
    EXPECT_EQ(questions_->asked().size(), asked) << "a drop asks nothing";
    EXPECT_EQ(MemoLines(*form->Memo1), expected) << "the file's report, not its address";
    EXPECT_EQ(form->OpenDialog1->FileName(), in);
    EXPECT_TRUE(form->Button2->Enabled());
  }
}

TEST_F(InputChoice, WhatTheWindowRefusesIsNotPastedIntoTheMemo) {
  const std::string a = dir_.File("a.wav");
  const std::string b = dir_.File("b.wav");
  WriteFile(a, S24Stereo());
  WriteFile(b, S24Stereo());
  // Aimed at the memo because a text field may take a drop by itself: the window's refusal is not
  // enough if the memo then pastes the addresses.
  const QPoint memo = CentreOf(*form_, form_->Memo1);
  EXPECT_FALSE(DropAt(*form_, memo, UrlsData({Local(a), Local(b)})));
  EXPECT_FALSE(DropAt(*form_, memo, UrlsData({QUrl(QStringLiteral("https://example.com/a.wav"))})));
  // Checked after both refusals, so the one empty line shows that neither left any text.
  EXPECT_EQ(MemoLines(*form_->Memo1), std::vector<std::string>{""});
  EXPECT_FALSE(form_->Button2->Enabled());
}

TEST_F(InputChoice, OnlyASingleLocalFileIsTakenFromADrop) {
  const std::string a = dir_.File("a.wav");
  const std::string b = dir_.File("b.wav");
  WriteFile(a, S24Stereo());
  WriteFile(b, S24Stereo());
  // The folder and both files really exist, so they are refused for their kind or number and not
  // for being missing.
  std::filesystem::create_directory(dir_.File("folder"));
  struct Case {
    const char* what;
    QList<QUrl> urls;
  };
  const Case cases[] = {
      {"two files", {Local(a), Local(b)}},
      {"a web address", {QUrl(QStringLiteral("https://example.com/a.wav"))}},
      {"a folder", {Local(dir_.File("folder"))}},
      {"no file", {}},
  };
  // One window serves all cases, which works because a refused drop must leave the memo and the
  // input's name untouched.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(Drop(*form_, UrlsData(c.urls)));
    EXPECT_EQ(MemoLines(*form_->Memo1), std::vector<std::string>{""});
    EXPECT_EQ(form_->OpenDialog1->FileName(), "");
  }
  // Carries the name of an existing file as text, without any URL, so only the kind of data can be
  // the reason to refuse it.
  auto* text = new QMimeData;
  text->setText(QString::fromStdString(a));
  EXPECT_FALSE(Drop(*form_, text)) << "plain text naming a file";
  EXPECT_FALSE(form_->Button2->Enabled());
}

}  // namespace
}  // namespace window_test
