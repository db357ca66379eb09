#pragma once

#include <initializer_list>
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
// in pixels. With no family named, the font is the system's own for its
// windows' texts (the desktop's UI font).
struct TFont {
  std::vector<std::string> Names;
  int PixelSize = 12;
};

// The edges of its form that a control keeps its distance to.
enum TAnchorKind { akLeft, akTop, akRight, akBottom };

class TAnchors {
 public:
  TAnchors(std::initializer_list<TAnchorKind> Kinds) {
    for (TAnchorKind kind : Kinds) bits_ |= 1U << kind;
  }
  bool Contains(TAnchorKind Kind) const { return (bits_ & (1U << Kind)) != 0; }
  friend bool operator==(TAnchors, TAnchors) = default;

 private:
  unsigned bits_ = 0;
};

namespace platform {

// A control's place and outer size in its form's client area.
struct Bounds {
  int Left = 0;
  int Top = 0;
  int Width = 0;
  int Height = 0;
  friend bool operator==(const Bounds&, const Bounds&) = default;
};

// Where a control laid out at `laid_out` stands once its form's client area is
// grow_x wider and grow_y taller than the size it was laid out for: anchored
// to both edges of a direction it stretches by the growth, to the far edge
// only it moves by it, to neither it moves by half of it. Only growth counts:
// a form smaller than its laid-out size keeps every control where it was laid
// out (the form is never smaller than its controls need).
Bounds Anchored(const Bounds& laid_out, TAnchors anchors, int grow_x, int grow_y);

// The other way round: the laid-out bounds of a control that stands at
// `placed` while its form has grown by grow_x and grow_y.
Bounds Unanchored(const Bounds& placed, TAnchors anchors, int grow_x, int grow_y);

}  // namespace platform

// A control placed on a form: a toolkit widget that the form's widget holds. Left
// and Top are relative to the form's client area; Width and Height are the
// control's outer size. The bounds given are kept at the form's present size;
// as the form is made larger, the control's anchors move or stretch it
// (platform::Anchored). A control is anchored to the left and the top unless
// told otherwise: it keeps its place and size.
class TControl : public TComponent {
 public:
  ~TControl() override;

  void SetBounds(int Left, int Top, int Width, int Height);
  int Left() const;
  int Top() const;
  int Width() const;
  int Height() const;

  TAnchors Anchors() const { return anchors_; }
  void SetAnchors(TAnchors Anchors);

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

  // The size last given by SetBounds, at the form's laid-out size.
  int DesignedWidth() const { return designed_width_; }
  int DesignedHeight() const { return designed_height_; }

  // The size the control takes at the form's laid-out size (its designed
  // size, grown to hold its text); it is then put in place.
  void SetLaidOutSize(int Width, int Height);

 private:
  // The form places its controls as it changes size, and keeps the room they
  // take at its laid-out size.
  friend class TForm;

  // Puts the widget at its laid-out bounds, as its anchors place them for the
  // form's present size.
  void Place();
  platform::Bounds Placed() const;

  TForm* form_;
  platform::NativeWidget* widget_;
  platform::Bounds laid_out_;
  TAnchors anchors_{akLeft, akTop};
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
