#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/classes.h"

class QSize;
class QWidget;
class QPushButton;
class QLabel;
class QCheckBox;
class QPlainTextEdit;
class QProgressBar;
class TForm;

// A font by family (the first one installed of the list) and character height
// in pixels.
struct TFont {
  std::vector<std::string> Names;
  int PixelSize = 12;
};

// Puts a font on a widget, over what the widget had.
void ApplyFont(QWidget& widget, const TFont& Font);

// A control placed on a form: a Qt widget that the form's widget holds. Left
// and Top are relative to the form's client area; Width and Height are the
// control's outer size.
class TControl : public TComponent {
 public:
  ~TControl() override;

  void SetBounds(int Left, int Top, int Width, int Height);
  int Left() const;
  int Top() const;
  int Width() const;
  int Height() const;

  bool Enabled() const;
  void SetEnabled(bool Enabled);

  // The control's own font instead of the form's.
  void SetFont(const TFont& Font);

  // The Qt widget underneath, for the form's layout and for tests that click
  // like a user would.
  QWidget* Widget() const { return widget_; }

 protected:
  TControl(TForm* Owner, QWidget* widget);

  // Runs after the bounds, the font or the text changed.
  virtual void LayoutChanged() {}

  // The size last given by SetBounds.
  QSize DesignedSize() const;

 private:
  QWidget* widget_;
  int designed_width_ = 0;
  int designed_height_ = 0;
};

// A push button. Like a label, it grows to the right rather than cut its
// text. Enter and keypad Enter press it while it has the focus, as Space does.
class TButton : public TControl {
 public:
  explicit TButton(TForm* Owner);

  std::string Caption() const;
  void SetCaption(std::string_view Caption);

  // The width the button needs to show Caption whole.
  int WidthFor(std::string_view Caption) const;

  TNotifyEvent OnClick;

 private:
  void LayoutChanged() override;
  QPushButton* button_;
};

// A fixed text. Where the font needs more room than the bounds give, the
// label grows to the right and downwards rather than cut its text.
class TLabel : public TControl {
 public:
  explicit TLabel(TForm* Owner);

  std::string Caption() const;
  void SetCaption(std::string_view Caption);

 private:
  void LayoutChanged() override;
  QLabel* label_;
};

// OnClick runs whenever the box changes state, by the user or by SetChecked.
// Like a label, the box grows to the right rather than cut its text.
class TCheckBox : public TControl {
 public:
  explicit TCheckBox(TForm* Owner);

  std::string Caption() const;
  void SetCaption(std::string_view Caption);
  bool Checked() const;
  void SetChecked(bool Checked);

  TNotifyEvent OnClick;

 private:
  void LayoutChanged() override;
  QCheckBox* box_;
};

// The lines of a memo, one paragraph each. An empty memo has no lines; a memo
// showing one empty line has one.
class TStrings {
 public:
  explicit TStrings(QPlainTextEdit* edit);

  void Add(std::string_view S);
  void Clear();
  int Count() const;
  std::string Strings(int Index) const;

 private:
  QPlainTextEdit* edit_;
  bool empty_ = true;
};

// A multi-line text with both scroll bars and no line wrapping. Tab moves on
// to the next control.
class TMemo : public TControl {
 public:
  explicit TMemo(TForm* Owner);
  ~TMemo() override;

  TStrings* Lines;
};

// A bar from 0 to 100.
class TProgressBar : public TControl {
 public:
  explicit TProgressBar(TForm* Owner);

  int Position() const;
  void SetPosition(int Position);

 private:
  QProgressBar* bar_;
};
