#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/classes.h"

class TForm;

namespace platform {
// The toolkit's own widget behind a control or a form, opaque to the window:
// a Qt widget in the Qt implementation (platform/qt/widgets.h), as a window
// handle would be in another.
struct NativeWidget;
}  // namespace platform

// A font by family (the first one installed of the list) and character height
// in pixels.
struct TFont {
  std::vector<std::string> Names;
  int PixelSize = 12;
};

// A control placed on a form: a toolkit widget that the form's widget holds. Left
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

  // The toolkit's widget underneath, for the form's layout and for tests
  // that click like a user would.
  platform::NativeWidget* Handle() const { return widget_; }

 protected:
  TControl(TForm* Owner, platform::NativeWidget* widget);

  // Runs after the bounds, the font or the text changed.
  virtual void LayoutChanged() {}

  // The size last given by SetBounds.
  int DesignedWidth() const { return designed_width_; }
  int DesignedHeight() const { return designed_height_; }

 private:
  platform::NativeWidget* widget_;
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
};

// The lines of a memo, one paragraph each. An empty memo has no lines; a memo
// showing one empty line has one.
class TStrings {
 public:
  // The lines of the memo whose widget edit is.
  explicit TStrings(platform::NativeWidget* edit);

  void Add(std::string_view S);
  void Clear();
  int Count() const;
  std::string Strings(int Index) const;

 private:
  platform::NativeWidget* edit_;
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
};
