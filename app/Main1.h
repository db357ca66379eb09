#pragma once

#include <string>
#include <string_view>

#include "platform/application.h"
#include "platform/controls.h"
#include "platform/dialogs.h"
#include "platform/forms.h"
#include "wav/report.h"
#include "wav/wave_state.h"

class TForm1;

// The report of the header walk and the conversion runs: each line goes to
// the memo, the progress to the bar.
class TFormReport final : public wav::Report {
 public:
  explicit TFormReport(TForm1& form) : form_(form) {}
  void AddLine(std::string_view line) override;
  void SetProgress(int position) override;

 private:
  TForm1& form_;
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

  explicit TForm1(TComponent* Owner);

 private:
  bool ReadWaveHeader(int keepOpen);
  bool ConvertHalfRate();
  bool ConvertToS24LE();
  bool ConvertToS32LE();

  // What step (1) does once a name is in OpenDialog1, from the dialog or
  // from a file dropped onto the window.
  void InputChosen();

  TFormReport report_{*this};
};

extern TForm1* Form1;
