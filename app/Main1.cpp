#include "app/Main1.h"

#include <algorithm>
#include <exception>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/program_icon.h"
#include "app/system_reason.h"
#include "convert/run.h"
#include "platform/files.h"
#include "platform/language.h"
#include "wav/header_reader.h"
#include "wav/input_choice.h"
#include "wav/sys.h"

TForm1* Form1 = nullptr;

namespace {
std::function<void()>& DefaultHook() {
  static std::function<void()> hook;
  return hook;
}
}  // namespace

void SetDefaultBetweenBlocks(std::function<void()> hook) { DefaultHook() = std::move(hook); }

std::function<void()> DefaultBetweenBlocks() { return DefaultHook(); }

namespace {

// The window's texts, in Japanese; Tr() gives them in the window's language
// (platform/language.h, the English in app/translations/wavwiden_en.ts).
constexpr std::string_view kFormCaption = QT_TRANSLATE_NOOP("TForm1", " S24_3LE(3バイト) から S24_LE(4バイト)へ変換");
constexpr std::string_view kButton1Caption = QT_TRANSLATE_NOOP("TForm1", "(1) WAVファイル選ぶ");
constexpr std::string_view kButton2Caption = QT_TRANSLATE_NOOP("TForm1", "(2)出力ファイルの設定");
constexpr std::string_view kButton3Caption = QT_TRANSLATE_NOOP("TForm1", "(4)終了");
constexpr std::string_view kButton4Caption = QT_TRANSLATE_NOOP("TForm1", "(3) S24_LEへ変換");
constexpr std::string_view kLabel1Caption = QT_TRANSLATE_NOOP("TForm1", "S16_LEは下位に零データを追加して");
constexpr std::string_view kLabel2Caption = QT_TRANSLATE_NOOP("TForm1", "S24_LEに変換する。");
constexpr std::string_view kLabel3Caption = QT_TRANSLATE_NOOP("TForm1", "S24_3LE, S16_LEのWAVを入力とする。");
constexpr std::string_view kCheckBox1Caption =
    QT_TRANSLATE_NOOP("TForm1", "単にデータを読み飛ばして半分にする. フォーマット変換はしない");
constexpr std::string_view kCheckBox2Caption = QT_TRANSLATE_NOOP("TForm1", "S32_LEに変換する");

// What the convert button says once the S32_LE box has been toggled.
constexpr std::string_view kConvertToS32Caption = QT_TRANSLATE_NOOP("TForm1", "(3)S32_LEへ変換");
constexpr std::string_view kConvertToS24Caption = QT_TRANSLATE_NOOP("TForm1", "(3)S24_LEへ変換");

constexpr std::string_view kWavFilter = "wav|*.wav|all|*.*";
constexpr std::string_view kWavExt = "wav";
constexpr std::string_view kOpenDialogTitle = QT_TRANSLATE_NOOP("TForm1", "Open a wav file");

// Shown before the window, every time the program starts.
constexpr std::string_view kWarningText = QT_TRANSLATE_NOOP(
    "TForm1", "このプログラムは動作の保障はありません。データ損失など、使用者の責任でお使いください。");
constexpr std::string_view kWarningCaption = QT_TRANSLATE_NOOP("TForm1", "ご注意");

// Step (1).
constexpr std::string_view kCannotOpenInput = QT_TRANSLATE_NOOP("TForm1", "ファイルがオープンできません。エラー ");
constexpr std::string_view kBitsSummary = QT_TRANSLATE_NOOP("TForm1", "データサイズは、%1ビットです。 ");
constexpr std::string_view kBlockSummary = QT_TRANSLATE_NOOP("TForm1", "blockサイズは、%1ビットです。 ");
constexpr std::string_view kChannelsSummary = QT_TRANSLATE_NOOP("TForm1", "チャンネル数は、%1ビットです。 ");

// Step (2).
constexpr std::string_view kDeleteQuestion =
    QT_TRANSLATE_NOOP("TForm1", "既に同一名のファイルが存在します。そのファイルを削除しますか？");
constexpr std::string_view kDeleteCaption = QT_TRANSLATE_NOOP("TForm1", "確認");
constexpr std::string_view kDeleteFailed = QT_TRANSLATE_NOOP("TForm1", "ファイルの削除に失敗しました。エラー");
constexpr std::string_view kOutputIsInput =
    QT_TRANSLATE_NOOP("TForm1", "入力ファイルと同じファイルは出力に使えません。エラー");

std::string Tr(std::string_view text) { return platform::Tr("TForm1", text); }
std::string Tr(std::string_view text, int number) { return platform::Tr("TForm1", text, number); }

// The engine's memo lines (wav/outcome.h), marked here for lupdate: the
// window looks each one up by its Japanese words.
[[maybe_unused]] constexpr const char* kOutcomeLines[] = {
    QT_TRANSLATE_NOOP("Outcome", "ファイルがオープンできません。エラー"),
    QT_TRANSLATE_NOOP("Outcome", "ファイル書き込み終了"),
    QT_TRANSLATE_NOOP("Outcome", "メモリーの確保に失敗しました。エラー"),
    QT_TRANSLATE_NOOP("Outcome", "出力ファイルのオープンに失敗しました。エラー"),
    QT_TRANSLATE_NOOP("Outcome", "対応していない入力ファイルの形式です。エラー"),
    QT_TRANSLATE_NOOP("Outcome", "出力ファイルが入力ファイルと同じです。エラー"),
    QT_TRANSLATE_NOOP("Outcome", "入力ファイルの形式が選択した時から変わっています。エラー"),
    QT_TRANSLATE_NOOP("Outcome", "出力ファイルが4GiBを超えるため変換できません。エラー"),
    QT_TRANSLATE_NOOP("Outcome", "出力ファイルの書き込みに失敗しました。エラー"),
    QT_TRANSLATE_NOOP("Outcome", "入力ファイルの読み込みに失敗しました。エラー"),
    QT_TRANSLATE_NOOP("Outcome", "フィルターの処理に失敗しました。エラー"),
    QT_TRANSLATE_NOOP("Outcome", "変換を中止しました。"),
    QT_TRANSLATE_NOOP("Outcome", "最後のフレームが不完全なため、その%1バイトは書き込みませんでした。"),
};

// Step (4) or the close box while a conversion runs.
constexpr std::string_view kStopQuestion = QT_TRANSLATE_NOOP("TForm1", "変換中です。中止しますか？");
constexpr std::string_view kStopCaption = QT_TRANSLATE_NOOP("TForm1", "確認");

// The window was laid out for 12-pixel text, the labels and the half-rate
// box for 11. Japanese texts take a Japanese font, the first of these that is
// installed; English ones take the system's own UI font, in which a backslash
// in a path is a backslash (Windows draws it as a yen sign in a Japanese font).
const std::vector<std::string> kJapaneseFonts{"IPAPGothic", "IPAGothic", "Noto Sans CJK JP", "VL PGothic",
                                              "TakaoPGothic"};
constexpr int kFormFontSize = 12;
constexpr int kOwnFontSize = 11;

TFont WindowFont(int pixel_size) {
  if (platform::CurrentLanguage() == platform::Language::English) return TFont{{}, pixel_size};
  return TFont{kJapaneseFonts, pixel_size};
}

// Captions longer than the designed ones (English, or a wider font) widen the
// column of buttons, all four alike, and the texts to its right move along.
void FitButtonColumn(TForm1& f) {
  constexpr int kDesignedWidth = 129;
  TButton* const buttons[] = {f.Button1, f.Button2, f.Button3, f.Button4};
  // The convert button's other captions must fit too.
  int width = std::max(f.Button4->WidthFor(Tr(kConvertToS32Caption)), f.Button4->WidthFor(Tr(kConvertToS24Caption)));
  for (TButton* b : buttons) width = std::max(width, b->Width());
  if (width <= kDesignedWidth) return;
  // Qt's size for a button leaves its text a few pixels from the edges; the
  // widest Japanese caption has 6 px more, and so does the widest here.
  constexpr int kRoom = 6;
  width += kRoom;
  const int shift = width - kDesignedWidth;
  for (TButton* b : buttons) b->SetBounds(b->Left(), b->Top(), width, b->Height());
  for (TControl* c : std::initializer_list<TControl*>{f.Label1, f.Label2, f.Label3, f.CheckBox2}) {
    c->SetBounds(c->Left() + shift, c->Top(), c->Width(), c->Height());
  }
}

// After a run: where the system refused an open, a read or a write, its
// reason follows the run's own line, through the run's report.
bool Finished(wav::Report& report, const convert::RunResult& result) {
  using wav::Outcome;
  const bool from_system = result.outcome == Outcome::OutputOpenFailed || result.outcome == Outcome::ReadFailed ||
                           result.outcome == Outcome::WriteFailed;
  if (from_system && result.error != 0) report.AddLine(SystemReason(result.error));
  return result.ok;
}

}  // namespace

void TFormReport::AddLine(std::string_view line) {
  Show([&form = form_, line = std::string(line)] { form.Memo1->Lines->Add(line); });
}

void TFormReport::AddOutcome(wav::Outcome outcome) { AddLine(platform::Tr("Outcome", wav::MemoLine(outcome))); }

void TFormReport::AddPartialFrame(std::int64_t bytes) { AddLine(platform::Tr("Outcome", wav::kPartialFrame, bytes)); }

void TFormReport::SetProgress(int position) {
  if (position == last_position_) return;
  last_position_ = position;
  Show([&form = form_, position] { form.ProgressBar1->SetPosition(position); });
}

void TFormReport::Show(std::function<void()> show) {
  if (delivery_ == Direct) {
    show();
    return;
  }
  if (last_) form_.Queue(std::move(last_));
  last_ = std::move(show);
}

std::function<void()> TFormReport::TakeLast() { return std::exchange(last_, nullptr); }

TForm1::TForm1(TComponent* Owner) : TForm(Owner) {
  // The window: positions in the client area, sizes outside.
  SetBounds(204, 160, 381, 286);
  SetCaption(Tr(kFormCaption));
  SetFont(WindowFont(kFormFontSize));
  SetIcon(ProgramIcon());
  if (Application != nullptr) Application->SetIcon(ProgramIcon());

  Memo1 = new TMemo(this);
  Memo1->SetBounds(16, 160, 313, 65);
  // A larger window gives the report more room: the memo follows the
  // window's width and height, the progress bar its width, and the half-rate
  // box stays below the memo.
  Memo1->SetAnchors({akLeft, akTop, akRight, akBottom});
  Memo1->Lines->Add("");

  Button1 = new TButton(this);
  Button1->SetBounds(16, 8, 129, 25);
  Button1->SetCaption(Tr(kButton1Caption));
  Button1->OnClick = [this](TObject* Sender) { Button1Click(Sender); };

  OpenDialog1 = new TOpenDialog(this);
  OpenDialog1->SetDefaultExt(kWavExt);
  OpenDialog1->SetFilter(kWavFilter);
  OpenDialog1->SetTitle(Tr(kOpenDialogTitle));

  Button2 = new TButton(this);
  Button2->SetBounds(16, 40, 129, 25);
  Button2->SetCaption(Tr(kButton2Caption));
  Button2->SetEnabled(false);
  Button2->OnClick = [this](TObject* Sender) { Button2Click(Sender); };

  SaveDialog1 = new TSaveDialog(this);
  SaveDialog1->SetDefaultExt(kWavExt);
  SaveDialog1->SetFilter(kWavFilter);

  Button3 = new TButton(this);
  Button3->SetBounds(16, 104, 129, 25);
  Button3->SetCaption(Tr(kButton3Caption));
  Button3->OnClick = [this](TObject* Sender) { Button3Click(Sender); };

  Button4 = new TButton(this);
  Button4->SetBounds(16, 72, 129, 25);
  Button4->SetCaption(Tr(kButton4Caption));
  Button4->SetEnabled(false);
  Button4->OnClick = [this](TObject* Sender) { Button4Click(Sender); };

  ProgressBar1 = new TProgressBar(this);
  ProgressBar1->SetBounds(16, 136, 313, 16);
  ProgressBar1->SetAnchors({akLeft, akTop, akRight});

  Label1 = new TLabel(this);
  Label1->SetBounds(152, 40, 167, 11);
  Label1->SetFont(WindowFont(kOwnFontSize));
  Label1->SetCaption(Tr(kLabel1Caption));

  Label2 = new TLabel(this);
  Label2->SetBounds(152, 56, 94, 11);
  Label2->SetFont(WindowFont(kOwnFontSize));
  Label2->SetCaption(Tr(kLabel2Caption));

  Label3 = new TLabel(this);
  Label3->SetBounds(152, 16, 179, 11);
  Label3->SetFont(WindowFont(kOwnFontSize));
  Label3->SetCaption(Tr(kLabel3Caption));

  CheckBox1 = new TCheckBox(this);
  CheckBox1->SetBounds(16, 232, 329, 17);
  CheckBox1->SetAnchors({akLeft, akBottom});
  CheckBox1->SetFont(WindowFont(kOwnFontSize));
  CheckBox1->SetCaption(Tr(kCheckBox1Caption));

  CheckBox2 = new TCheckBox(this);
  CheckBox2->SetBounds(152, 80, 121, 17);
  CheckBox2->SetCaption(Tr(kCheckBox2Caption));
  CheckBox2->OnClick = [this](TObject* Sender) { CheckBox2Click(Sender); };

  FitButtonColumn(*this);
  SetTabOrder({Memo1, Button1, Button2, Button3, Button4, ProgressBar1, CheckBox1, CheckBox2});

  // A file dropped onto the window is taken as if chosen in step (1).
  OnDropFile = [this](const std::string& FileName) { ChooseInputFile(FileName); };
  OnCloseQuery = [this](TObject* Sender, bool& CanClose) { FormCloseQuery(Sender, CanClose); };

  if (Application != nullptr) Application->MessageBox(Tr(kWarningText), Tr(kWarningCaption), MB_OK);
}

// Step (1): choose the input.
void TForm1::Button1Click(TObject*) {
  // A cancelled dialog leaves everything as it was, the size of the input
  // chosen before included.
  if (!OpenDialog1->Execute()) return;
  InputChosen();
}

void TForm1::ChooseInputFile(const std::string& FileName) {
  OpenDialog1->SetFileName(FileName);
  InputChosen();
}

void TForm1::InputChosen() {
  ProgressBar1->SetPosition(0);
  // The output name is about to change, and has not been confirmed in step
  // (2); the input may not turn out convertible either. Step (2) is enabled
  // again below only for an input that is read and supported.
  Button4->SetEnabled(false);
  Button2->SetEnabled(false);

  const std::string name = OpenDialog1->FileName();
  const wav::InputChoice choice = wav::ChooseInput(name, *this, report_, [&] {
    SaveDialog1->SetFileName(
        convert::DefaultOutputName(name, CheckBox1->Checked() ? convert::Mode::HalfRate : convert::Mode::S24LE));
    Memo1->Lines->Clear();
  });
  if (!choice.opened) {
    Memo1->Lines->Add(name);
    Memo1->Lines->Add(Tr(kCannotOpenInput));
    return;
  }
  Memo1->Lines->Add(Tr(kBitsSummary, NBit));
  Memo1->Lines->Add(Tr(kBlockSummary, NBlock));
  Memo1->Lines->Add(Tr(kChannelsSummary, Channel));
  if (choice.outcome == wav::Outcome::Ok) {
    Button2->SetEnabled(true);
  } else if (choice.outcome != wav::Outcome::CannotOpenInput) {
    // Step (2) stays closed: say why, as a conversion of it would. (A walk
    // that could not open the input has said so already.)
    report_.AddOutcome(wav::Outcome::UnsupportedInput);
  }
}

// Step (2): choose the output.
void TForm1::Button2Click(TObject*) {
  if (!SaveDialog1->Execute()) return;
  Memo1->Lines->Add(SaveDialog1->FileName());
  // Writing the output would truncate the input before it is read, and the
  // question below would offer the input for deletion.
  if (wav::OutputIsInput(OpenDialog1->FileName(), SaveDialog1->FileName())) {
    Memo1->Lines->Add(Tr(kOutputIsInput));
    Button4->SetEnabled(false);
    return;
  }
  if (!FileExists(SaveDialog1->FileName())) {
    Button4->SetEnabled(true);
    return;
  }
  // The file the user keeps must not be replaced by a conversion enabled for
  // an earlier name.
  if (Application->MessageBox(Tr(kDeleteQuestion), Tr(kDeleteCaption), MB_YESNO) != IDYES) {
    Button4->SetEnabled(false);
    return;
  }
  if (DeleteFile(SaveDialog1->FileName())) {
    Button4->SetEnabled(true);
    return;
  }
  Memo1->Lines->Add(Tr(kDeleteFailed));
  Button4->SetEnabled(false);
}

// Step (4): exit. While a conversion runs, the window asks first
// (FormCloseQuery).
void TForm1::Button3Click(TObject*) { Close(); }

// Step (3): convert, in the mode the two boxes choose. A further conversion
// goes through step (2) again.
void TForm1::Button4Click(TObject*) {
  if (CheckBox1->Checked()) {
    StartConversion(&TForm1::ConvertHalfRate);
  } else if (CheckBox2->Checked()) {
    StartConversion(&TForm1::ConvertToS32LE);
  } else {
    StartConversion(&TForm1::ConvertToS24LE);
  }
}

void TForm1::StartConversion(bool (TForm1::*convert)()) {
  if (Converting()) return;
  conversion_.input = OpenDialog1->FileName();
  conversion_.output = SaveDialog1->FileName();
  conversion_.state = *this;
  stop_ = false;
  close_after_run_ = false;
  EnableCommands(false);
  worker_ = std::thread([this, convert] {
    TFormReport report(*this, TFormReport::Queued);
    conversion_.report = &report;
    // What escapes a run is shown on the window's thread, as an exception
    // from a click handler is.
    std::string failure;
    try {
      (this->*convert)();
    } catch (const std::exception& e) {
      failure = e.what();
    }
    conversion_.report = nullptr;
    // Behind every line and position the run has queued, and with the last.
    Queue([this, last = report.TakeLast(), failure] {
      if (last) last();
      ConversionEnded();
      if (!failure.empty()) throw std::runtime_error(failure);
    });
  });
}

void TForm1::ConversionEnded() {
  worker_.join();  // its last step was to queue this
  static_cast<wav::WaveState&>(*this) = conversion_.state;
  Button4->SetEnabled(false);
  EnableCommands(true);
  if (close_after_run_) Close();
}

void TForm1::EnableCommands(bool enabled) {
  Button1->SetEnabled(enabled);
  Button2->SetEnabled(enabled);
  CheckBox1->SetEnabled(enabled);
  CheckBox2->SetEnabled(enabled);
  SetAcceptDrops(enabled);
  if (!enabled) Button4->SetEnabled(false);
}

// Step (4) and the close box. A conversion is stopped only when the user says
// so; it then ends after the block it is on, and the window closes once the
// run has reported its end.
void TForm1::FormCloseQuery(TObject*, bool& CanClose) {
  if (!Converting()) return;
  CanClose = false;
  if (asking_to_stop_ || close_after_run_) return;
  asking_to_stop_ = true;
  const int answer = Application->MessageBox(Tr(kStopQuestion), Tr(kStopCaption), MB_YESNO);
  asking_to_stop_ = false;
  if (answer != IDYES) return;
  // The run may have ended while the question was on the screen.
  if (!Converting()) {
    CanClose = true;
    return;
  }
  close_after_run_ = true;
  stop_ = true;
}

TForm1::~TForm1() {
  if (!worker_.joinable()) return;
  stop_ = true;
  worker_.join();
}

void TForm1::CheckBox2Click(TObject*) {
  Button4->SetCaption(Tr(CheckBox2->Checked() ? kConvertToS32Caption : kConvertToS24Caption));
}

bool TForm1::ReadWaveHeader(int keepOpen) {
  const wav::AfterWalk after = keepOpen == 1 ? wav::AfterWalk::KeepOpen : wav::AfterWalk::Close;
  return wav::ReadWaveHeader(OpenDialog1->FileName(), after, *this, report_) == wav::Outcome::Ok;
}

bool TForm1::ConvertHalfRate() { return ConvertIn(convert::Mode::HalfRate); }

bool TForm1::ConvertToS24LE() { return ConvertIn(convert::Mode::S24LE); }

bool TForm1::ConvertToS32LE() { return ConvertIn(convert::Mode::S32LE); }

bool TForm1::ConvertIn(convert::Mode mode) {
  Conversion& c = conversion_;
  convert::RunControl control{&stop_};
  control.between_blocks = BetweenBlocks;
  return Finished(*c.report, convert::Run(mode, c.input, c.output, c.state, *c.report, control));
}
