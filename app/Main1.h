#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "convert/modes.h"
#include "platform/application.h"
#include "platform/controls.h"
#include "platform/dialogs.h"
#include "platform/forms.h"
#include "wav/report.h"
#include "wav/wave_state.h"

class TForm1;

// What every new form's BetweenBlocks starts as: unset in the program. The
// window as the tests start it as a process (wavwiden-gated) sets a gate
// here before its form is made.
void SetDefaultBetweenBlocks(std::function<void()> hook);
std::function<void()> DefaultBetweenBlocks();

// The report of the header walk and the conversion runs: each line goes to
// the memo, the progress to the bar. A conversion reports from its own
// thread (Queued): its lines and positions are queued to the window's
// thread, in the order reported, one behind: the last one waits for
// TakeLast, so that the run's end line and the window taking the run's end
// arrive together, and the memo never says the run has ended while the
// commands still wait. One report serves one thread.
class TFormReport final : public wav::Report {
 public:
  enum Delivery { Direct, Queued };
  explicit TFormReport(TForm1& form, Delivery delivery = Direct) : form_(form), delivery_(delivery) {}
  void AddLine(std::string_view line) override;
  void SetProgress(int position) override;
  // The engine's line in the window's language.
  void AddOutcome(wav::Outcome outcome) override;
  void AddPartialFrame(std::int64_t bytes) override;
  // The last line or position, not yet shown (Queued only).
  std::function<void()> TakeLast();

 private:
  void Show(std::function<void()> show);

  TForm1& form_;
  Delivery delivery_;
  std::function<void()> last_;
  int last_position_ = -1;  // a position the bar already has is not sent again
};

// The main window. The user goes through its four numbered steps: choose the
// input, choose the output, convert, exit. The form holds the input's format
// fields and the file handles (wav::WaveState) for its whole life.
class TForm1 : public TForm, public wav::WaveState {
 public:
  TMemo* Memo1;
  TButton* Button1;
  TOpenDialog* OpenDialog1;
  TButton* Button2;
  TSaveDialog* SaveDialog1;
  TButton* Button3;
  TButton* Button4;
  TProgressBar* ProgressBar1;
  TLabel* Label1;
  TLabel* Label2;
  TLabel* Label3;
  TCheckBox* CheckBox1;
  TCheckBox* CheckBox2;

  void Button1Click(TObject* Sender);
  void Button3Click(TObject* Sender);
  void Button2Click(TObject* Sender);
  void Button4Click(TObject* Sender);
  void CheckBox2Click(TObject* Sender);
  void FormCloseQuery(TObject* Sender, bool& CanClose);

  explicit TForm1(TComponent* Owner);
  // A conversion still running is stopped after its block and waited for.
  ~TForm1() override;

  // True from the click on (3) until the window has taken the run's end.
  bool Converting() const { return worker_.joinable(); }

  // Takes FileName as the input, as step (1) takes the file chosen in its
  // dialog: a file dropped onto the window, or named on the command line.
  void ChooseInputFile(const std::string& FileName);

  // Called on the conversion's thread between two blocks of a run
  // (convert::RunControl::between_blocks); unset, a run goes straight
  // through. Set before step (3): a test holds the run there while it looks
  // at the window. A new form takes DefaultBetweenBlocks().
  std::function<void()> BetweenBlocks = DefaultBetweenBlocks();

 private:
  bool ReadWaveHeader(int keepOpen);
  // One run each; they run on the conversion's thread (StartConversion).
  bool ConvertHalfRate();
  bool ConvertToS24LE();
  bool ConvertToS32LE();
  // Their one body: a run in mode (convert/modes.h).
  bool ConvertIn(convert::Mode mode);

  // What step (1) does once a name is in OpenDialog1, from the dialog or
  // from ChooseInputFile.
  void InputChosen();

  // Runs convert on a thread of its own, so that the window goes on
  // answering; its end comes back to the window's thread (ConversionEnded).
  void StartConversion(bool (TForm1::*convert)());
  void ConversionEnded();
  // The commands that must wait while a conversion runs.
  void EnableCommands(bool enabled);

  TFormReport report_{*this};

  // What a conversion works with. The window's thread fills it before the
  // conversion's thread starts and reads it again only after that thread has
  // ended; in between the conversion's thread alone touches it. The format
  // fields and the file handles are a copy of the form's (wav::WaveState),
  // taken back at the end, so that the window's thread never shares them.
  struct Conversion {
    std::string input;
    std::string output;
    wav::WaveState state;
    TFormReport* report = nullptr;  // the conversion thread's own
  };
  Conversion conversion_;
  std::thread worker_;
  std::atomic<bool> stop_{false};
  bool asking_to_stop_ = false;   // the question to stop is on the screen
  bool close_after_run_ = false;  // the user chose to stop and end the program
};

extern TForm1* Form1;
