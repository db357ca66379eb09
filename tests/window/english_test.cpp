// The window in English: which language the desktop's settings choose, every
// text a user reads, and the whole job once, with the memo's lines in
// English and the header's own words as they are.

#include <QCoreApplication>
#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QImage>
#include <QPainter>
#include <QRect>
#include <QMessageBox>
#include <QPushButton>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/language.h"
#include "platform/qt/widgets.h"
#include "tests/support/files.h"
#include "tests/support/wav_bytes.h"
#include "tests/support/window.h"
#include "wav/outcome.h"

using platform::QtWidget;

namespace window_test {
namespace {

using platform::Language;
using testing_support::Asked;
using testing_support::CanonicalWav;
using testing_support::Click;
using testing_support::EnglishWindowTest;
using testing_support::HasJapanese;
using testing_support::MemoLines;
using testing_support::Ramp;
using testing_support::ReadFile;
using testing_support::WriteFile;

TEST(WindowLanguage, FollowsTheFirstOfTheUsersLanguagesThatIsJapaneseOrEnglish) {
  struct Case {
    const char* settings;  // what Qt read the list from, on this machine
    std::vector<std::string> ui_languages;
    Language expected;
  };
  const Case cases[] = {
      {"LANG=C, LANG=POSIX, LC_ALL=C, nothing set", {"C"}, Language::Japanese},
      {"no list at all", {}, Language::Japanese},
      {"LANG=ja_JP.UTF-8", {"ja-JP", "ja-Jpan-JP", "ja"}, Language::Japanese},
      {"LANGUAGE=ja", {"ja", "ja-Jpan-JP", "ja-JP"}, Language::Japanese},
      {"LANG=en_US.UTF-8", {"en-US", "en-Latn-US", "en"}, Language::English},
      {"LANGUAGE=en, LANG=ja_JP.UTF-8", {"en", "en-Latn-US", "en-US"}, Language::English},
      {"LANG=de_DE.UTF-8", {"de-DE", "de-Latn-DE", "de"}, Language::English},
      {"LANG=fr_FR.UTF-8", {"fr-FR", "fr-Latn-FR", "fr"}, Language::English},
      {"LANGUAGE=fr:ja", {"fr", "fr-Latn-FR", "fr-FR", "ja", "ja-Jpan-JP", "ja-JP"}, Language::Japanese},
      {"LANGUAGE=de:en:ja", {"de", "de-Latn-DE", "de-DE", "en", "en-Latn-US", "en-US", "ja"}, Language::English},
      {"a tag with an underscore", {"ja_JP"}, Language::Japanese},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    EXPECT_EQ(platform::LanguageFor(c.ui_languages), c.expected);
  }
}

// The standard buttons and dialogs speak the window's language: Qt's
// Japanese also where no language is set, as in these tests.
TEST(WindowLanguage, QtsOwnTextsFollowTheWindow) {
  struct Case {
    Language language;
    const char* yes;
    const char* save_as;
  };
  for (const Case& c :
       {Case{Language::Japanese, "はい(&Y)", "名前を付けて保存"}, Case{Language::English, "&Yes", "Save As"}}) {
    SCOPED_TRACE(c.yes);
    ASSERT_TRUE(platform::SetLanguage(c.language));
    QMessageBox box(QMessageBox::NoIcon, QString(), QString(), QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(box.button(QMessageBox::Yes)->text().toStdString(), c.yes);
    EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Save As").toStdString(), c.save_as);
  }
  platform::SetLanguage(Language::Japanese);
}

// Every line the engine ends a walk or a run with, today's and any added
// later, has its English, and its Japanese stays byte for byte.
TEST(WindowLanguage, EveryOutcomeLineHasItsEnglish) {
  int lines = 0;
  for (int value = 0; value < 64; ++value) {
    const std::string_view japanese = wav::MemoLine(static_cast<wav::Outcome>(value));
    if (japanese.empty()) continue;
    ++lines;
    SCOPED_TRACE(std::string(japanese));
    ASSERT_TRUE(platform::SetLanguage(Language::English));
    const std::string english = platform::Tr("Outcome", japanese);
    EXPECT_FALSE(HasJapanese(english)) << english;
    EXPECT_FALSE(english.empty());
    ASSERT_TRUE(platform::SetLanguage(Language::Japanese));
    EXPECT_EQ(platform::Tr("Outcome", japanese), japanese);
  }
  EXPECT_GE(lines, 10);
}

// --- the window

std::vector<std::uint8_t> S24Stereo() { return CanonicalWav(2, 48000, 24, Ramp(72)); }

TEST_F(EnglishWindowTest, EveryTextIsEnglish) {
  const Asked& warning = questions_->asked().front();
  ASSERT_EQ(warning.kind, Asked::kMessage);
  EXPECT_EQ(warning.caption, "Caution");
  EXPECT_EQ(warning.text,
            "This program comes with no guarantee that it works. Use it at your own risk, the risk of losing data "
            "included.");

  TForm1& f = *form_;
  const std::pair<std::string, std::string> captions[] = {
      {f.Caption(), "Convert S24_3LE (3 bytes) to S24_LE (4 bytes)"},
      {f.Button1->Caption(), "(1) Choose a WAV file"},
      {f.Button2->Caption(), "(2) Set the output file"},
      {f.Button4->Caption(), "(3) Convert to S24_LE"},
      {f.Button3->Caption(), "(4) Exit"},
      {f.Label3->Caption(), "Takes S24_3LE and S16_LE WAV files."},
      {f.Label1->Caption(), "S16_LE is padded with zeros in the low bits"},
      {f.Label2->Caption(), "and converted to S24_LE."},
      {f.CheckBox2->Caption(), "Convert to S32_LE"},
      {f.CheckBox1->Caption(), "Simply drop every other frame to halve the rate. No format conversion"},
      {f.OpenDialog1->Title(), "Open a WAV file"},
  };
  for (const auto& [shown, english] : captions) EXPECT_EQ(shown, english);
  EXPECT_EQ(f.SaveDialog1->Title(), "") << "Qt's own title, in Qt's English";

  Click(f.CheckBox2);
  EXPECT_EQ(f.Button4->Caption(), "(3) Convert to S32_LE");
  Click(f.CheckBox2);
  EXPECT_EQ(f.Button4->Caption(), "(3) Convert to S24_LE");
}

// A picture of text as a widget's font draws it, in black on white.
QImage Drawn(const QFont& font, const QString& text) {
  QImage image(64, 32, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  painter.setFont(font);
  painter.setPen(Qt::black);
  painter.drawText(QRect(0, 0, 64, 32), Qt::AlignCenter, text);
  return image;
}

// English texts are in the desktop's own UI font, at the sizes the window was
// laid out for; the Japanese font, in which Windows draws a backslash in a
// path as a yen sign, is the Japanese window's (form_test.cpp).
TEST_F(EnglishWindowTest, TextsUseTheSystemsUiFontAtTheDesignedSizes) {
  TForm1& f = *form_;
  const QString system = QFontInfo(QFontDatabase::systemFont(QFontDatabase::GeneralFont)).family();
  ASSERT_NE(system, QStringLiteral("IPAPGothic")) << "this system's UI font is the Japanese one: nothing to tell apart";
  struct Sized {
    const char* name;
    QWidget* widget;
    int pixel_size;
  };
  const Sized sized[] = {
      {"form", QtWidget(f), 12},           {"Button1", QtWidget(f.Button1), 12},
      {"Button2", QtWidget(f.Button2), 12}, {"Button3", QtWidget(f.Button3), 12},
      {"Button4", QtWidget(f.Button4), 12}, {"Memo1", QtWidget(f.Memo1), 12},
      {"CheckBox2", QtWidget(f.CheckBox2), 12}, {"Label1", QtWidget(f.Label1), 11},
      {"Label2", QtWidget(f.Label2), 11},   {"Label3", QtWidget(f.Label3), 11},
      {"CheckBox1", QtWidget(f.CheckBox1), 11},
  };
  for (const Sized& s : sized) {
    SCOPED_TRACE(s.name);
    const QFont font = s.widget->font();
    EXPECT_EQ(font.pixelSize(), s.pixel_size);
    EXPECT_EQ(QFontInfo(font).family(), system);
  }
  // A path in the memo shows its backslashes as backslashes.
  const QFont memo = QtWidget(f.Memo1)->font();
  EXPECT_NE(Drawn(memo, QStringLiteral("\\")), Drawn(memo, QStringLiteral("\u00a5")));
  EXPECT_NE(Drawn(memo, QStringLiteral("\\")), Drawn(memo, QString()));
}

TEST_F(EnglishWindowTest, NoTextRunsIntoTheWindowsRightEdge) {
  // The English captions are longer than the designed ones: whatever a
  // control's text needs, the window leaves as much room to its right as the
  // controls have to their left.
  QWidget* w = QtWidget(*form_);
  QCoreApplication::processEvents();
  const int left = w->childrenRect().left();
  ASSERT_GT(left, 0);
  TForm1& f = *form_;
  const std::pair<const char*, TControl*> controls[] = {
      {"the half-rate box", f.CheckBox1},
      {"the S32_LE box", f.CheckBox2},
      {"label 1", f.Label1},
      {"label 3", f.Label3},
      {"the memo", f.Memo1},
      {"(2)", f.Button2},
  };
  for (const auto& [what, control] : controls) {
    SCOPED_TRACE(what);
    const QWidget* widget = QtWidget(control);
    const int text_end = widget->x() + std::max(widget->width(), widget->sizeHint().width());
    EXPECT_LE(text_end + left, w->width()) << "the text ends " << w->width() - text_end << " px from the edge";
  }
}

TEST_F(EnglishWindowTest, TheWholeJobOnceWithTheMemoInEnglish) {
  const std::string in = dir_.File("in.wav");
  const std::string out = dir_.File("in_LE.wav");
  WriteFile(in, S24Stereo());
  WriteFile(out, {1, 2, 3});  // there already: the question comes

  questions_->OpenFile(in);
  Click(form_->Button1);
  const std::vector<std::string> report = {
      "RIFF",
      "108",
      "WAVE",
      "+sub chanck 1",
      "fmt ",
      "16",
      // The header's own words and numbers stay as they are.
      " freq=48000",
      " channel=2",
      " navg=288000",
      " nblock=6",
      " nbit=24",
      "+sub chanck 2",
      "data",
      "72",
      "Bits per sample: 24",
      "Bytes per block: 6",
      "Channels: 2",
  };
  EXPECT_EQ(MemoLines(*form_->Memo1), report);
  ASSERT_TRUE(form_->Button2->Enabled());

  questions_->SaveFile(out).Press(IDYES);
  Click(form_->Button2);
  const Asked& question = questions_->asked().back();
  ASSERT_EQ(question.kind, Asked::kMessage);
  EXPECT_EQ(question.caption, "Confirm");
  EXPECT_EQ(question.text, "A file of that name already exists. Delete the file?");
  EXPECT_EQ(question.flags, MB_YESNO);
  ASSERT_TRUE(form_->Button4->Enabled());

  Click(form_->Button4);
  const auto memo = MemoLines(*form_->Memo1);
  EXPECT_EQ(memo.back(), "Finished writing the file.");
  EXPECT_NE(std::find(memo.begin(), memo.end(), "read_size0= 196608"), memo.end());
  for (const std::string& line : memo) EXPECT_FALSE(HasJapanese(line)) << line;
  // 12 frames of two 3-byte samples, widened to 4 bytes each.
  EXPECT_EQ(ReadFile(out).size(), 46u + 12u * 2u * 4u);
  EXPECT_FALSE(form_->Button4->Enabled());

  Click(form_->Button3);
  EXPECT_FALSE(form_->Visible());
}

TEST_F(EnglishWindowTest, TheFrameLeftOutIsToldInEnglishWithItsCount) {
  const std::string in = dir_.File("in.wav");
  const std::string out = dir_.File("out.wav");
  WriteFile(in, CanonicalWav(2, 48000, 24, Ramp(12 * 6 + 5)));
  questions_->OpenFile(in).SaveFile(out);
  Click(form_->Button1);
  Click(form_->Button2);
  Click(form_->Button4);
  const auto memo = MemoLines(*form_->Memo1);
  ASSERT_GE(memo.size(), 2u);
  EXPECT_EQ(memo[memo.size() - 2], "The last frame is incomplete: its 5 bytes were not written.");
  EXPECT_EQ(memo.back(), "Finished writing the file.");
  EXPECT_EQ(ReadFile(out).size(), 46u + 12u * 2u * 4u);
}

TEST_F(EnglishWindowTest, ErrorLinesAreEnglishAndTheSystemsReasonFollows) {
  const std::string good = dir_.File("good.wav");
  WriteFile(good, S24Stereo());
  const std::string u8 = dir_.File("u8.wav");
  WriteFile(u8, CanonicalWav(1, 8000, 8, Ramp(8)));
  const std::string missing = dir_.File("missing.wav");

  questions_->OpenFile(missing);
  Click(form_->Button1);
  EXPECT_EQ(MemoLines(*form_->Memo1), (std::vector<std::string>{"", missing, "Error: the file cannot be opened."}));

  questions_->OpenFile(u8);
  Click(form_->Button1);
  const auto memo = MemoLines(*form_->Memo1);
  EXPECT_EQ(std::vector<std::string>(memo.end() - 4, memo.end()),
            (std::vector<std::string>{"Bits per sample: 8", "Bytes per block: 1", "Channels: 1",
                                      "Error: the input file's format is not supported."}));
  EXPECT_FALSE(form_->Button2->Enabled());

  questions_->OpenFile(good).SaveFile(good);
  Click(form_->Button1);
  Click(form_->Button2);
  EXPECT_EQ(MemoLines(*form_->Memo1).back(), "Error: the input file cannot be the output.");

  // The C library's words, in the locale the tests run in.
  const std::string no_folder = dir_.File("no such folder/out.wav");
  questions_->SaveFile(no_folder);
  Click(form_->Button2);
  Click(form_->Button4);
  const auto after = MemoLines(*form_->Memo1);
  EXPECT_EQ(std::vector<std::string>(after.end() - 2, after.end()),
            (std::vector<std::string>{"Error: the output file could not be opened.", std::strerror(ENOENT)}));
}

}  // namespace
}  // namespace window_test
