// Steps (2), (3) and (4) and the S32_LE box: the command state the window
// goes through, as a table, and what each step leaves on disk.

#include <sys/stat.h>

#include <QCoreApplication>
#include <QTimer>
#include <QWidget>
#include <filesystem>
#include <stdexcept>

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
using testing_support::ReadFile;
using testing_support::ScriptedQuestions;
using testing_support::WindowTest;
using testing_support::WriteFile;

// The state is not stored anywhere in the window; StateOf reads it off which of Button2 and
// Button4 are enabled.
enum class State { kStart, kOutputEnabled, kConvertEnabled };

// Used only in failure messages. The return after the switch serves a value outside the
// enumerators.
const char* StateName(State s) {
  switch (s) {
    case State::kStart:
      return "start";
    case State::kOutputEnabled:
      return "output enabled";
    case State::kConvertEnabled:
      return "convert enabled";
  }
  return "?";
}

// Button4 is asked first because the last state has both buttons enabled. The check on Button2 is
// an EXPECT, so Button4 enabled alone is reported as a failure and still counts as
// kConvertEnabled.
State StateOf(const TForm1& f) {
  if (f.Button4->Enabled()) {
    EXPECT_TRUE(f.Button2->Enabled()) << "convert enabled without step (2)";
    return State::kConvertEnabled;
  }
  return f.Button2->Enabled() ? State::kOutputEnabled : State::kStart;
}

// The control a row clicks. Button3 has no place here because it closes the window, which tests
// further down cover.
enum class Event { kButton1, kButton2, kButton4, kCheckBox2 };

// One answer to the window's next question. Names are in the scratch folder.
struct Answer {
  // The name counts for kOpen and kSave alone; the other kinds leave it empty.
  enum Kind { kOpen, kCancelOpen, kSave, kCancelSave, kYes, kNo } kind;
  std::string name;
};

// A file there before the event, and whether it is there after.
struct DiskFile {
  // A kRegular file is written with known bytes, so a change to it can be seen. A kFifo stands for
  // an existing entry the window is expected to fail to delete, even after Yes.
  enum Kind { kRegular, kFifo } kind;
  std::string name;
  bool there_after;
};

// One step of the table: bring a window to "from", lay out "files", queue "answers", fire "event",
// then compare the state, the memo and the disk. The answers must match the questions the event
// asks one for one and in order, since one left over fails the row.
struct Row {
  const char* title;
  State from;
  Event event;
  std::vector<Answer> answers;
  std::vector<DiskFile> files;
  State to;
  // The memo after the event, line by line. "@in", "@other", "@u8" and "@run"
  // stand for the report of in.wav, of other.wav, of u8.wav and of a
  // conversion of in.wav; "{dir}/" is the scratch folder.
  std::vector<std::string> memo;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in Row's namespace.
// Without it a failing row would be shown as raw bytes.
void PrintTo(const Row& row, std::ostream* os) { *os << row.title; }

// in.wav: 4 stereo frames of S24_3LE at 48 kHz; other.wav: 2 mono frames of S16_LE.
const std::vector<std::string> kInReport = {
    "RIFF",       "60",           "WAVE",      "+sub chanck 1", "fmt ",          "16",   " freq=48000",
    " channel=2", " navg=288000", " nblock=6", " nbit=24",      "+sub chanck 2", "data", "24",
};
// Kept apart from kInReport because "@in" expands to both, while "@run" repeats the report without
// these three lines.
const std::vector<std::string> kInSummary = {"データサイズは、24ビットです。 ", "blockサイズは、6ビットです。 ",
                                             "チャンネル数は、2ビットです。 "};
// The figures follow from 4 data bytes: RIFF size 36 + 4 = 40, and navg 8000 frames * 2 bytes =
// 16000.
const std::vector<std::string> kOtherReport = {
    "RIFF",
    "40",
    "WAVE",
    "+sub chanck 1",
    "fmt ",
    "16",
    " freq=8000",
    " channel=1",
    " navg=16000",
    " nblock=2",
    " nbit=16",
    "+sub chanck 2",
    "data",
    "4",
    "データサイズは、16ビットです。 ",
    "blockサイズは、2ビットです。 ",
    "チャンネル数は、1ビットです。 ",
};

// An unsupported input still gets its whole report and summary; the refusal is only the last line.
// The RIFF size is 36 + 8 data bytes = 44.
const std::vector<std::string> kU8Report = {
    "RIFF",
    "44",
    "WAVE",
    "+sub chanck 1",
    "fmt ",
    "16",
    " freq=8000",
    " channel=1",
    " navg=8000",
    " nblock=1",
    " nbit=8",
    "+sub chanck 2",
    "data",
    "8",
    "データサイズは、8ビットです。 ",
    "blockサイズは、1ビットです。 ",
    "チャンネル数は、1ビットです。 ",
    "対応していない入力ファイルの形式です。エラー",
};

// The blank at the end belongs to the text: memo lines are compared exactly, here and in the
// summary lines above.
const std::string kCannotOpen = "ファイルがオープンできません。エラー ";
const std::string kDeleteFailed = "ファイルの削除に失敗しました。エラー";
const std::string kSameAsInput = "入力ファイルと同じファイルは出力に使えません。エラー";

// These take a bare name, as the scratch folder exists only once a test runs; the test body adds
// the folder.
Answer Open(const std::string& n) { return {Answer::kOpen, n}; }
Answer Save(const std::string& n) { return {Answer::kSave, n}; }
// These constants must stay above kRows. Objects in one source file are initialized in order of
// definition, and the table copies these while it is being built.
const Answer kCancelOpen{Answer::kCancelOpen, {}};
const Answer kCancelSave{Answer::kCancelSave, {}};
const Answer kYes{Answer::kYes, {}};
const Answer kNo{Answer::kNo, {}};

// How a row's window got to its first state: "output enabled" chose in.wav,
// "convert enabled" also first.wav as the output.
// clang-format off
const std::vector<Row> kRows = {
    {"start: cancelled", State::kStart, Event::kButton1, {kCancelOpen}, {},
     State::kStart, {""}},
    {"start: input does not open", State::kStart, Event::kButton1, {Open("missing.wav")}, {},
     State::kStart, {"", "{dir}/missing.wav", kCannotOpen}},
    {"start: supported input", State::kStart, Event::kButton1, {Open("in.wav")}, {},
     State::kOutputEnabled, {"@in"}},
    {"start: unsupported input", State::kStart, Event::kButton1, {Open("u8.wav")}, {},
     State::kStart, {"@u8"}},
    {"start: steps (2) and (3) are closed", State::kStart, Event::kButton2, {}, {},
     State::kStart, {""}},
    {"start: step (3) is closed", State::kStart, Event::kButton4, {}, {},
     State::kStart, {""}},

    {"output enabled: cancelled", State::kOutputEnabled, Event::kButton1, {kCancelOpen}, {},
     State::kOutputEnabled, {"@in"}},
    {"output enabled: another supported input", State::kOutputEnabled, Event::kButton1, {Open("other.wav")}, {},
     State::kOutputEnabled, {"@other"}},
    {"output enabled: input does not open", State::kOutputEnabled, Event::kButton1, {Open("missing.wav")}, {},
     State::kStart, {"@in", "{dir}/missing.wav", kCannotOpen}},
    {"output enabled: unsupported input", State::kOutputEnabled, Event::kButton1, {Open("u8.wav")}, {},
     State::kStart, {"@u8"}},
    {"output enabled: save cancelled", State::kOutputEnabled, Event::kButton2, {kCancelSave}, {},
     State::kOutputEnabled, {"@in"}},
    {"output enabled: new name", State::kOutputEnabled, Event::kButton2, {Save("out.wav")}, {},
     State::kConvertEnabled, {"@in", "{dir}/out.wav"}},
    {"output enabled: existing file, Yes", State::kOutputEnabled, Event::kButton2, {Save("out.wav"), kYes},
     {{DiskFile::kRegular, "out.wav", false}},
     State::kConvertEnabled, {"@in", "{dir}/out.wav"}},
    {"output enabled: existing file, No", State::kOutputEnabled, Event::kButton2, {Save("out.wav"), kNo},
     {{DiskFile::kRegular, "out.wav", true}},
     State::kOutputEnabled, {"@in", "{dir}/out.wav"}},
    {"output enabled: existing FIFO, Yes, not deleted", State::kOutputEnabled, Event::kButton2,
     {Save("out.wav"), kYes}, {{DiskFile::kFifo, "out.wav", true}},
     State::kOutputEnabled, {"@in", "{dir}/out.wav", kDeleteFailed}},
    {"output enabled: the input itself", State::kOutputEnabled, Event::kButton2, {Save("in.wav")}, {},
     State::kOutputEnabled, {"@in", "{dir}/in.wav", kSameAsInput}},
    {"output enabled: the input through a link", State::kOutputEnabled, Event::kButton2, {Save("link.wav")}, {},
     State::kOutputEnabled, {"@in", "{dir}/link.wav", kSameAsInput}},
    {"output enabled: step (3) is closed", State::kOutputEnabled, Event::kButton4, {}, {},
     State::kOutputEnabled, {"@in"}},

    {"convert enabled: cancelled", State::kConvertEnabled, Event::kButton1, {kCancelOpen}, {},
     State::kConvertEnabled, {"@in", "{dir}/first.wav"}},
    {"convert enabled: input does not open", State::kConvertEnabled, Event::kButton1, {Open("missing.wav")}, {},
     State::kStart, {"@in", "{dir}/first.wav", "{dir}/missing.wav", kCannotOpen}},
    {"convert enabled: a new input needs step (2) again", State::kConvertEnabled, Event::kButton1,
     {Open("other.wav")}, {},
     State::kOutputEnabled, {"@other"}},
    {"convert enabled: save cancelled", State::kConvertEnabled, Event::kButton2, {kCancelSave}, {},
     State::kConvertEnabled, {"@in", "{dir}/first.wav"}},
    {"convert enabled: new name", State::kConvertEnabled, Event::kButton2, {Save("out.wav")}, {},
     State::kConvertEnabled, {"@in", "{dir}/first.wav", "{dir}/out.wav"}},
    {"convert enabled: existing file, Yes", State::kConvertEnabled, Event::kButton2, {Save("out.wav"), kYes},
     {{DiskFile::kRegular, "out.wav", false}},
     State::kConvertEnabled, {"@in", "{dir}/first.wav", "{dir}/out.wav"}},
    {"convert enabled: existing file, No", State::kConvertEnabled, Event::kButton2, {Save("out.wav"), kNo},
     {{DiskFile::kRegular, "out.wav", true}},
     State::kOutputEnabled, {"@in", "{dir}/first.wav", "{dir}/out.wav"}},
    {"convert enabled: existing FIFO, Yes, not deleted", State::kConvertEnabled, Event::kButton2,
     {Save("out.wav"), kYes}, {{DiskFile::kFifo, "out.wav", true}},
     State::kOutputEnabled, {"@in", "{dir}/first.wav", "{dir}/out.wav", kDeleteFailed}},
    {"convert enabled: the input itself", State::kConvertEnabled, Event::kButton2, {Save("in.wav")}, {},
     State::kOutputEnabled, {"@in", "{dir}/first.wav", "{dir}/in.wav", kSameAsInput}},
    {"convert enabled: convert", State::kConvertEnabled, Event::kButton4, {}, {},
     State::kOutputEnabled, {"@in", "{dir}/first.wav", "@run"}},
    {"convert enabled: a name in a missing folder", State::kConvertEnabled, Event::kButton2,
     {Save("no such folder/out.wav")}, {},
     State::kConvertEnabled, {"@in", "{dir}/first.wav", "{dir}/no such folder/out.wav"}},

    {"start: S32_LE box", State::kStart, Event::kCheckBox2, {}, {},
     State::kStart, {""}},
    {"output enabled: S32_LE box", State::kOutputEnabled, Event::kCheckBox2, {}, {},
     State::kOutputEnabled, {"@in"}},
    {"convert enabled: S32_LE box", State::kConvertEnabled, Event::kCheckBox2, {}, {},
     State::kConvertEnabled, {"@in", "{dir}/first.wav"}},
};
// clang-format on

class CommandState : public WindowTest, public ::testing::WithParamInterface<Row> {
 protected:
  std::string P(const std::string& name) const { return dir_.File(name); }

  // Turns a row's shorthand into the exact lines expected. For example {"@in", "{dir}/out.wav"}
  // becomes 14 report lines, 3 summary lines and one full path, 18 in all. A line that matches no
  // shorthand, such as "" or an error text, passes through unchanged.
  std::vector<std::string> Expand(const std::vector<std::string>& memo) const {
    std::vector<std::string> out;
    const auto add = [&out](const std::vector<std::string>& lines) {
      out.insert(out.end(), lines.begin(), lines.end());
    };
    for (const std::string& line : memo) {
      if (line == "@in") {
        add(kInReport);
        add(kInSummary);
      } else if (line == "@other") {
        add(kOtherReport);
      } else if (line == "@u8") {
        add(kU8Report);
      } else if (line == "@run") {
        add(kInReport);
        out.push_back("read_size0= 196608");
        out.push_back("ファイル書き込み終了");
      } else if (line.rfind("{dir}/", 0) == 0) {
        out.push_back(P(line.substr(6)));
      } else {
        out.push_back(line);
      }
    }
    return out;
  }
};

TEST_P(CommandState, FollowsTheTable) {
  const Row& row = GetParam();
  // Kept in a variable because the end of the test compares the file on disk with it. 24 bytes are
  // 4 frames of 2 channels * 3 bytes.
  const std::vector<std::uint8_t> in = CanonicalWav(2, 48000, 24, Ramp(24));
  WriteFile(P("in.wav"), in);
  WriteFile(P("other.wav"), CanonicalWav(1, 8000, 16, Ramp(4)));
  WriteFile(P("u8.wav"), CanonicalWav(1, 8000, 8, Ramp(8)));
  // Made for each row, though only the "through a link" row saves to it; it gives the input a
  // second path that a plain comparison of names would not catch.
  std::filesystem::create_symlink(P("in.wav"), P("link.wav"));

  // Both later states begin with in.wav chosen, and the convert state adds first.wav as output.
  // Each answer is queued before the click that asks for it.
  if (row.from != State::kStart) {
    questions_->OpenFile(P("in.wav"));
    Click(form_->Button1);
  }
  if (row.from == State::kConvertEnabled) {
    questions_->SaveFile(P("first.wav"));
    Click(form_->Button2);
  }
  // Fatal, since nothing checked below would mean anything from the wrong starting state.
  ASSERT_EQ(StateOf(*form_), row.from) << "could not reach the row's first state";
  // Taken before the event, so that the end of the test can show that events other than the box
  // leave the caption alone.
  const std::string caption = form_->Button4->Caption();

  const std::vector<std::uint8_t> kept = {'k', 'e', 'e', 'p'};
  // Laid out only after the first state is reached, so the set-up clicks cannot meet these files.
  for (const DiskFile& f : row.files) {
    if (f.kind == DiskFile::kRegular) {
      WriteFile(P(f.name), kept);
    } else {
      ASSERT_EQ(::mkfifo(P(f.name).c_str(), 0600), 0);
    }
  }
  // The queue is filled in the row's order before the event: a save answer comes first, then the
  // Yes or No to the deletion question it leads to.
  for (const Answer& a : row.answers) {
    switch (a.kind) {
      case Answer::kOpen:
        questions_->OpenFile(P(a.name));
        break;
      case Answer::kCancelOpen:
        questions_->CancelOpen();
        break;
      case Answer::kSave:
        questions_->SaveFile(P(a.name));
        break;
      case Answer::kCancelSave:
        questions_->CancelSave();
        break;
      case Answer::kYes:
        questions_->Press(IDYES);
        break;
      case Answer::kNo:
        questions_->Press(IDNO);
        break;
    }
  }
  // Marks where this event's questions begin; those asked during set-up are left out of the text
  // check below.
  const std::size_t asked_before = questions_->asked().size();

  // Rows for a closed step click a disabled button and queue no answers; they pass only if state,
  // memo and disk stay as they were.
  switch (row.event) {
    case Event::kButton1:
      Click(form_->Button1);
      break;
    case Event::kButton2:
      Click(form_->Button2);
      break;
    case Event::kButton4:
      Click(form_->Button4);
      break;
    case Event::kCheckBox2:
      Click(form_->CheckBox2);
      break;
  }

  // Catches a question that was never asked. The loop over asked() below cannot, as it has nothing
  // to check when no message box came up.
  EXPECT_EQ(questions_->pending(), 0u);
  EXPECT_EQ(StateOf(*form_), row.to) << "ended in " << StateName(StateOf(*form_));
  EXPECT_EQ(MemoLines(*form_->Memo1), Expand(row.memo));

  // The deletion question, when asked, is the window's own.
  for (std::size_t i = asked_before; i < questions_->asked().size(); ++i) {
    const Asked& a = questions_->asked()[i];
    // File dialogs are recorded in the same list, and only message boxes carry the text tested
    // here.
    if (a.kind != Asked::kMessage) continue;
    EXPECT_EQ(a.text, "既に同一名のファイルが存在します。そのファイルを削除しますか？");
    EXPECT_EQ(a.caption, "確認");
    EXPECT_EQ(a.flags, MB_YESNO);
  }

  for (const DiskFile& f : row.files) {
    SCOPED_TRACE(f.name);
    struct stat st {};
    // lstat looks at the entry itself without opening it or following a link, so it is fit for a
    // FIFO too.
    const bool there = ::lstat(P(f.name).c_str(), &st) == 0;
    EXPECT_EQ(there, f.there_after);
    // Only a regular file is read back: opening a FIFO that has no writer would block the test.
    if (there && f.kind == DiskFile::kRegular) {
      EXPECT_EQ(ReadFile(P(f.name)), kept) << "a kept file was changed";
    }
  }
  // Checked for every row, and it matters most where the input itself, or the link to it, was
  // given as the output.
  EXPECT_EQ(ReadFile(P("in.wav")), in) << "the input was changed";
  // The link must remain a link, neither deleted nor replaced by an output file.
  EXPECT_TRUE(std::filesystem::is_symlink(P("link.wav")));

  if (row.event == Event::kCheckBox2) {
    EXPECT_EQ(form_->Button4->Caption(), "(3)S32_LEへ変換");
  } else {
    EXPECT_EQ(form_->Button4->Caption(), caption);
  }
  // The from state is part of the condition because Button4 is also clicked in rows where it is
  // disabled and no output is written.
  if (row.event == Event::kButton4 && row.from == State::kConvertEnabled) {
    // 4 frames * 2 channels give 8 samples, so the file is 46 + 32 = 78 bytes.
    EXPECT_EQ(ReadFile(P("first.wav")).size(), 46u + 32u) << "8 samples of 4 bytes after the header";
    EXPECT_EQ(form_->ProgressBar1->Position(), 100);
  }
}

// GoogleTest wants parameter names that are unique and made of letters, digits and underscores.
// Each run of other characters becomes one underscore, leading and trailing ones are dropped, and
// the index keeps equal titles apart. The row "output enabled: existing file, Yes" becomes
// "12_output_enabled_existing_file_Yes".
std::string RowName(const ::testing::TestParamInfo<Row>& info) {
  std::string name;
  for (const char* p = info.param.title; *p != '\0'; ++p) {
    const char c = *p;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      name += c;
    } else if (!name.empty() && name.back() != '_') {
      name += '_';
    }
  }
  while (!name.empty() && name.back() == '_') name.pop_back();
  return std::to_string(info.index) + "_" + name;
}

INSTANTIATE_TEST_SUITE_P(Window, CommandState, ::testing::ValuesIn(kRows), RowName);

// --- the remaining commands

TEST_F(WindowTest, AConversionThatCannotOpenItsOutputStillClosesStepThree) {
  WriteFile(dir_.File("in.wav"), CanonicalWav(2, 48000, 24, Ramp(24)));
  // Both answers are queued at once; the click on Button1 uses the first and the click on Button2
  // the second.
  questions_->OpenFile(dir_.File("in.wav")).SaveFile(dir_.File("no such folder/out.wav"));
  Click(form_->Button1);
  Click(form_->Button2);
  // Step (2) accepts a name in a folder that does not exist, so the failure can only appear in the
  // conversion.
  ASSERT_TRUE(form_->Button4->Enabled());
  Click(form_->Button4);
  EXPECT_FALSE(form_->Button4->Enabled());
  EXPECT_TRUE(form_->Button2->Enabled());
  const auto memo = MemoLines(*form_->Memo1);
  // Guards the index below: with fewer than two lines, size() - 2 would wrap around to a huge
  // number.
  ASSERT_GE(memo.size(), 2u);
  EXPECT_EQ(memo[memo.size() - 2], "出力ファイルのオープンに失敗しました。エラー");
  EXPECT_EQ(memo.back(), "そのようなファイルやディレクトリはありません") << "the system's reason, in Japanese";
}

// An input that ends inside a frame (three of the six bytes of a stereo
// S24_3LE frame): every mode writes whole frames only, and the memo says how
// many bytes it left out, before the end line.
TEST_F(WindowTest, AnInputEndingInsideAFrameLosesThatFrameWithALineSayingSo) {
  struct Row {
    const char* name;
    // A pointer to member, so that one loop can tick a different box in each pass on the same
    // form.
    TCheckBox* TForm1::*box;  // null: the default S24_LE
    std::size_t out_bytes;    // of the 4 whole frames in
  };
  // Both full-rate modes write 4 frames of 2 channels * 4 bytes, 32 in all. The half mode keeps 2
  // of the 4 frames at 6 bytes each, 12 in all.
  const Row rows[] = {
      {"S24_LE", nullptr, 4 * 8}, {"S32_LE", &TForm1::CheckBox2, 4 * 8}, {"half", &TForm1::CheckBox1, 2 * 6}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // 4 * 6 + 3 = 27 data bytes: four whole frames and half of a fifth.
    WriteFile(dir_.File("in.wav"), CanonicalWav(2, 48000, 24, Ramp(4 * 6 + 3)));
    // Each mode gets its own output name; a repeated one would exist already and bring up the
    // deletion question, for which no answer is queued.
    const std::string out = dir_.File(std::string(r.name) + ".wav");
    questions_->OpenFile(dir_.File("in.wav")).SaveFile(out);
    if (r.box != nullptr) Click((*form_).*r.box);
    Click(form_->Button1);
    Click(form_->Button2);
    Click(form_->Button4);
    // The second click clears the box again, because the form is shared by the passes and the next
    // mode must start from the default.
    if (r.box != nullptr) Click((*form_).*r.box);
    const auto memo = MemoLines(*form_->Memo1);
    ASSERT_GE(memo.size(), 2u);
    EXPECT_EQ(memo[memo.size() - 2], "最後のフレームが不完全なため、その3バイトは書き込みませんでした。");
    EXPECT_EQ(memo.back(), "ファイル書き込み終了");
    const auto got = ReadFile(out);
    EXPECT_EQ(got.size(), 46 + r.out_bytes);
    ASSERT_GE(got.size(), 46u);
    // Offset 42 is the last four bytes of the 46-byte header, the length of the data that follows.
    // It must leave out the three stray bytes, as the file size does.
    EXPECT_EQ(testing_support::Le32At(got, 42), r.out_bytes) << "the header counts whole frames";
  }
}

// Besides the caption, the box must change nothing: step (3) stays closed and the memo stays
// empty, which MemoLines reports as a single empty line.
TEST_F(WindowTest, TheS32BoxRelabelsStepThreeOnly) {
  const std::string s24 = "(3)S24_LEへ変換";
  const std::string s32 = "(3)S32_LEへ変換";
  Click(form_->CheckBox2);
  EXPECT_TRUE(form_->CheckBox2->Checked());
  EXPECT_EQ(form_->Button4->Caption(), s32);
  Click(form_->CheckBox1);  // the half-rate box has no say in the caption
  EXPECT_EQ(form_->Button4->Caption(), s32);
  Click(form_->CheckBox2);
  EXPECT_EQ(form_->Button4->Caption(), s24) << "no blank after (3) once relabelled";
  EXPECT_FALSE(form_->Button4->Enabled());
  EXPECT_EQ(MemoLines(*form_->Memo1), std::vector<std::string>{""});
}

// Closes at the point where input and output are both chosen but no conversion has run, so a file
// on disk could only come from choosing the name or from closing.
TEST_F(WindowTest, StepFourClosesTheWindowInEveryState) {
  WriteFile(dir_.File("in.wav"), CanonicalWav(2, 48000, 24, Ramp(24)));
  questions_->OpenFile(dir_.File("in.wav")).SaveFile(dir_.File("out.wav"));
  Click(form_->Button1);
  Click(form_->Button2);
  ASSERT_TRUE(form_->Button4->Enabled());
  ASSERT_TRUE(form_->Visible());
  Click(form_->Button3);
  EXPECT_FALSE(form_->Visible());
  EXPECT_FALSE(std::filesystem::exists(dir_.File("out.wav"))) << "closing writes nothing";
}

TEST_F(WindowTest, AHandlerThatThrowsIsShownAndTheWindowGoesOn) {
  // Replaces the button's own handler, so this click no longer closes the window and the exception
  // is all it produces.
  form_->Button3->OnClick = [](TObject*) { throw std::runtime_error("ディスクがいっぱいです"); };
  questions_->DismissException();
  Click(form_->Button3);
  // Fatal because entry 1 is read next. The exception is the second question recorded; the
  // dismissal queued above is meant for it.
  ASSERT_EQ(questions_->asked().size(), 2u);
  EXPECT_EQ(questions_->asked()[1].kind, Asked::kException);
  EXPECT_EQ(questions_->asked()[1].text, "ディスクがいっぱいです");
  EXPECT_TRUE(form_->Visible());

  // The window still takes its commands.
  WriteFile(dir_.File("in.wav"), CanonicalWav(2, 48000, 24, Ramp(24)));
  questions_->OpenFile(dir_.File("in.wav"));
  Click(form_->Button1);
  EXPECT_TRUE(form_->Button2->Enabled());
}

// --- the message loop, as the entry function runs it

// Ends a loop that did not end by itself, so that a fault fails the test
// instead of holding it.
class Watchdog {
 public:
  // The timer fires only while an event loop runs, after 60000 ms, and it is stopped when this
  // object is destroyed. A watchdog from one pass therefore cannot quit the loop of the next.
  Watchdog() {
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      fired_ = true;
      QCoreApplication::quit();
    });
    timer_.start(60000);
  }
  // Tells a loop that was forced to end from one that ended by itself; Run returns in both cases.
  bool fired() const { return fired_; }

 private:
  QTimer timer_;
  bool fired_ = false;
};

TEST(MessageLoop, EndsWhenTheMainFormClosesByStepFourOrByItsCloseBox) {
  // Each pass creates its own form, questions and watchdog, and destroys the form at the end, so
  // the two ways of closing do not affect each other.
  for (const bool by_button : {true, false}) {
    SCOPED_TRACE(by_button ? "step (4)" : "close box");
    ScriptedQuestions questions;
    // Two answers, in order: OK to a message box, then the dismissal of the exception thrown by
    // the CheckBox1 handler. The count of two after the loop confirms both were asked for.
    questions.Press(IDOK).DismissException();
    Application->CreateForm(Form1);
    ASSERT_EQ(Application->MainForm(), Form1);
    // A handler that throws on the way does not end the loop.
    Form1->CheckBox1->OnClick = [](TObject*) { throw std::runtime_error("boom"); };
    // The close comes at a turn of the loop after the click's.
    QTimer::singleShot(0, [by_button] {
      // The closing timer is set before the throwing click, so it is already pending when the
      // handler throws. It can fire only if the loop survives the exception.
      QTimer::singleShot(0, [by_button] {
        if (by_button) {
          Click(Form1->Button3);
        } else {
          // Closes the underlying Qt widget directly, the path a close box takes, without going
          // through Button3's handler.
          QtWidget(Form1)->close();
        }
      });
      Click(Form1->CheckBox1);
    });
    Watchdog watchdog;
    // Blocks until the loop ends. The zero-delay timers set above need this loop to run, so none
    // of the clicks happen before this call.
    Application->Run();
    EXPECT_FALSE(watchdog.fired()) << "the loop went on after the main form closed";
    EXPECT_FALSE(Form1->Visible());
    EXPECT_EQ(questions.asked().size(), 2u);
    Application->DestroyForms();
    // Form1 is a global that outlives the form it pointed to, so it is cleared before the next
    // pass creates a new one.
    Form1 = nullptr;
  }
}

}  // namespace
}  // namespace window_test
