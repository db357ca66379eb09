/*
 * Wraps Qt widgets as the controls of a form and lays them out. A control keeps its laid-out
 * bounds, meant for the size the form was laid out for, and its designed size. Setting bounds, a
 * font or a caption leads to LayoutChanged, where the button, label and check box widen to hold
 * their text. Place then adds the window's growth according to the anchors and moves the Qt
 * widget. The form calls Place again on each resize, through the list in which a control enters
 * itself on construction and leaves on destruction. Qt's signals come back through Dispatch as
 * OnClick.
 */
#include "platform/controls.h"

#include <QCheckBox>
#include <QDropEvent>
#include <QEvent>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QRect>
#include <QPushButton>
#include <QScrollBar>
#include <QSize>
#include <QStringList>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>

#include "platform/forms.h"
#include "platform/qt/widgets.h"

using platform::FromUtf8;
using platform::Native;
using platform::QtWidget;
using platform::ToUtf8;

namespace {

// A drag that carries files (addresses) over the memo is the window's: the
// memo would paste the file's address as text, where the user means the file
// as the input. Such drags go on to the form, which takes a single file or
// refuses; plain text dragged within the memo stays the memo's.
class FileDragsToForm final : public QObject {
 public:
  FileDragsToForm(TForm* form, QObject* parent) : QObject(parent), form_(form) {}

 protected:
  // True ends the event here, so the memo does not see a file drag even when the form refuses it;
  // false lets the memo handle it as usual.
  bool eventFilter(QObject*, QEvent* event) override {
    const auto type = event->type();
    if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop) return false;
    // Qt's drag enter and drag move events derive from QDropEvent, so one cast serves all three
    // types.
    auto* drag = static_cast<QDropEvent*>(event);
    if (drag->mimeData() == nullptr || !drag->mimeData()->hasUrls()) return false;
    platform::FileDrag(*form_, drag);
    return true;
  }

 private:
  TForm* form_;
};

// Enter and keypad Enter press the focused button, as Space does (Qt leaves
// them to a dialog's default button, and the window has none).
class PushButton final : public QPushButton {
 public:
  using QPushButton::QPushButton;

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // Keypad Enter carries KeypadModifier, which is masked out; with Ctrl, Shift or Alt held the
    // key goes to Qt's own handling.
    if (!enter || (event->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) {
      QPushButton::keyPressEvent(event);
      return;
    }
    event->accept();
    // Held down, the key presses the button once.
    if (!event->isAutoRepeat()) click();
  }
};

// Each control's own Qt widget.
QPushButton* Own(const TButton* c) { return static_cast<QPushButton*>(QtWidget(c)); }
QLabel* Own(const TLabel* c) { return static_cast<QLabel*>(QtWidget(c)); }
QCheckBox* Own(const TCheckBox* c) { return static_cast<QCheckBox*>(QtWidget(c)); }
QProgressBar* Own(const TProgressBar* c) { return static_cast<QProgressBar*>(QtWidget(c)); }

// Holds for the handle of a TMemo, whose widget is a QPlainTextEdit; TStrings has just that handle
// to work with.
QPlainTextEdit* Edit(platform::NativeWidget* edit) { return static_cast<QPlainTextEdit*>(QtWidget(edit)); }

}  // namespace

// --- TControl

TControl::TControl(TForm* Owner, platform::NativeWidget* widget) : TComponent(Owner), form_(Owner), widget_(widget) {
  const QRect at = QtWidget(widget_)->geometry();
  laid_out_ = {at.x(), at.y(), at.width(), at.height()};
  form_->controls_.push_back(this);
}

// The form's widget is still alive here: the form destroys its controls first.
TControl::~TControl() {
  // The form walks this list to place and measure its controls, so the pointer must leave it
  // before the control is gone.
  std::erase(form_->controls_, this);
  delete QtWidget(widget_);
}

void TControl::SetBounds(int Left, int Top, int Width, int Height) {
  // The bounds given are for the window at its present size. With a window laid out for 400 and
  // now 460 wide, GrowthX is 60, and that share is taken out again before the bounds are kept.
  laid_out_ = platform::Unanchored({Left, Top, Width, Height}, anchors_, form_->GrowthX(), form_->GrowthY());
  // Set before LayoutChanged, which takes the designed size as the least the control may have.
  designed_width_ = laid_out_.Width;
  designed_height_ = laid_out_.Height;
  Place();
  LayoutChanged();
}

void TControl::SetAnchors(TAnchors Anchors) {
  // The control stays where it stands; its anchors take over from here.
  const platform::Bounds laid_out =
      platform::Unanchored(Placed(), Anchors, form_->GrowthX(), form_->GrowthY());
  // The designed size moves by the same amount as the laid-out one, so the extra room for a long
  // text stays. Designed 75 and laid out 90, a new laid-out width of 70 makes the designed width
  // 55: still 15 apart.
  designed_width_ += laid_out.Width - laid_out_.Width;
  designed_height_ += laid_out.Height - laid_out_.Height;
  laid_out_ = laid_out;
  anchors_ = Anchors;
  Place();
}

void TControl::SetLaidOutSize(int Width, int Height) {
  laid_out_.Width = Width;
  laid_out_.Height = Height;
  Place();
}

platform::Bounds TControl::Placed() const {
  // Worked out afresh from the laid-out bounds, not from where the widget stands, so repeated
  // resizes do not add up.
  return platform::Anchored(laid_out_, anchors_, form_->GrowthX(), form_->GrowthY());
}

void TControl::Place() {
  const platform::Bounds at = Placed();
  QtWidget(widget_)->setGeometry(at.Left, at.Top, at.Width, at.Height);
}

int TControl::Left() const { return QtWidget(widget_)->x(); }
int TControl::Top() const { return QtWidget(widget_)->y(); }
int TControl::Width() const { return QtWidget(widget_)->width(); }
int TControl::Height() const { return QtWidget(widget_)->height(); }

// Qt also counts a widget as disabled while its parent is, so this can be false without a
// SetEnabled(false) on the control.
bool TControl::Enabled() const { return QtWidget(widget_)->isEnabled(); }
void TControl::SetEnabled(bool Enabled) { QtWidget(widget_)->setEnabled(Enabled); }

void platform::ApplyFont(QWidget& widget, const TFont& Font) {
  // Starts from the widget's present font, so weight, slant and the like stay as they were.
  QFont font = widget.font();
  QStringList families;
  for (const auto& name : Font.Names) families << QString::fromStdString(name);
  if (families.isEmpty()) families = QFontDatabase::systemFont(QFontDatabase::GeneralFont).families();
  font.setFamilies(families);
  font.setPixelSize(Font.PixelSize);
  widget.setFont(font);
}

void TControl::SetFont(const TFont& Font) {
  platform::ApplyFont(*QtWidget(widget_), Font);
  LayoutChanged();
}

// --- TButton

TButton::TButton(TForm* Owner) : TControl(Owner, Native(new PushButton(QtWidget(Owner)))) {
  Own(this)->setAutoDefault(false);
  // The connection ends with the button's widget, which ~TControl deletes, so the captured pointer
  // is not called after that.
  QObject::connect(Own(this), &QPushButton::clicked, [this] { Dispatch(OnClick, this); });
}

std::string TButton::Caption() const { return ToUtf8(Own(this)->text()); }

void TButton::SetCaption(std::string_view Caption) {
  Own(this)->setText(FromUtf8(Caption));
  LayoutChanged();
}

// Measures on a throwaway button with the same font, so the real one keeps its caption and size.
// The result follows the rule of LayoutChanged: designed 75 and needed 90 give 90.
int TButton::WidthFor(std::string_view Caption) const {
  QPushButton probe(FromUtf8(Caption));
  probe.setFont(Own(this)->font());
  return std::max(DesignedWidth(), probe.sizeHint().width());
}

void TButton::LayoutChanged() {
  // Measured against the designed width, not the present one, so a button widened for a long
  // caption shrinks back with a shorter one.
  SetLaidOutSize(std::max(DesignedWidth(), Own(this)->sizeHint().width()), DesignedHeight());
}

// --- TLabel

TLabel::TLabel(TForm* Owner) : TControl(Owner, Native(new QLabel(QtWidget(Owner)))) {
  Own(this)->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // Left to itself, QLabel would show a caption that looks like HTML as rich text.
  Own(this)->setTextFormat(Qt::PlainText);
}

std::string TLabel::Caption() const { return ToUtf8(Own(this)->text()); }

void TLabel::SetCaption(std::string_view Caption) {
  Own(this)->setText(FromUtf8(Caption));
  LayoutChanged();
}

void TLabel::LayoutChanged() {
  // Unlike a button, a label grows in height as well: designed 100 by 13 with a hint of 120 by 15
  // becomes 120 by 15.
  const QSize size = QSize(DesignedWidth(), DesignedHeight()).expandedTo(Own(this)->sizeHint());
  SetLaidOutSize(size.width(), size.height());
}

// --- TCheckBox

TCheckBox::TCheckBox(TForm* Owner) : TControl(Owner, Native(new QCheckBox(QtWidget(Owner)))) {
  // Qt emits toggled for changes made in code too, so SetChecked runs OnClick when it changes the
  // state.
  QObject::connect(Own(this), &QCheckBox::toggled, [this] { Dispatch(OnClick, this); });
}

std::string TCheckBox::Caption() const { return ToUtf8(Own(this)->text()); }

void TCheckBox::SetCaption(std::string_view Caption) {
  Own(this)->setText(FromUtf8(Caption));
  LayoutChanged();
}

bool TCheckBox::Checked() const { return Own(this)->isChecked(); }
void TCheckBox::SetChecked(bool Checked) { Own(this)->setChecked(Checked); }

void TCheckBox::LayoutChanged() {
  SetLaidOutSize(std::max(DesignedWidth(), Own(this)->sizeHint().width()), DesignedHeight());
}

// --- TStrings

TStrings::TStrings(platform::NativeWidget* edit) : edit_(edit) {}

void TStrings::Add(std::string_view S) {
  QTextCursor cursor(Edit(edit_)->document());
  cursor.movePosition(QTextCursor::End);
  // A Qt document has one block even without text, and the first line goes into it. After Clear,
  // Add("") makes Count 1 though the document still holds no text, and the next Add starts a
  // second block; empty_ tells the two states apart.
  if (!(empty_ && Edit(edit_)->document()->isEmpty())) cursor.insertBlock();
  cursor.insertText(FromUtf8(S));
  empty_ = false;
  // Like a memo that is written to, it shows its newest line.
  Edit(edit_)->setTextCursor(cursor);
  Edit(edit_)->ensureCursorVisible();
  // Showing the end of a long line may have scrolled the view to the right; this brings the line's
  // start back.
  Edit(edit_)->horizontalScrollBar()->setValue(0);
}

void TStrings::Clear() {
  Edit(edit_)->clear();
  empty_ = true;
}

int TStrings::Count() const {
  const QTextDocument* document = Edit(edit_)->document();
  if (empty_ && document->isEmpty()) return 0;
  return document->blockCount();
}

std::string TStrings::Strings(int Index) const {
  // An index out of range gives the same empty string as an empty line; Count tells them apart.
  if (Index < 0 || Index >= Count()) return {};
  return ToUtf8(Edit(edit_)->document()->findBlockByNumber(Index).text());
}

// --- TMemo

TMemo::TMemo(TForm* Owner) : TControl(Owner, Native(new QPlainTextEdit(QtWidget(Owner)))) {
  auto* edit = static_cast<QPlainTextEdit*>(QtWidget(this));
  edit->setLineWrapMode(QPlainTextEdit::NoWrap);
  edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  edit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  edit->setTabChangesFocus(true);
  edit->setUndoRedoEnabled(false);
  // Qt hands a drag to the widget under the pointer that accepts drops: the
  // text area (the viewport), or the edit around it.
  auto* files_to_form = new FileDragsToForm(Owner, edit);
  edit->installEventFilter(files_to_form);
  edit->viewport()->installEventFilter(files_to_form);
  Lines = new TStrings(Handle());
}

// Lines belongs to the memo and goes before the widget its handle points to, which ~TControl
// deletes afterwards.
TMemo::~TMemo() { delete Lines; }

// --- TProgressBar

TProgressBar::TProgressBar(TForm* Owner) : TControl(Owner, Native(new QProgressBar(QtWidget(Owner)))) {
  Own(this)->setRange(0, 100);
  // A new QProgressBar stands below its minimum, at -1, until it is given a value; this makes
  // Position start at 0.
  Own(this)->setValue(0);
  Own(this)->setTextVisible(false);
}

int TProgressBar::Position() const { return Own(this)->value(); }

void TProgressBar::SetPosition(int Position) {
  // Qt ignores a value outside the range, so a Position of 120 leaves the bar where it was.
  if (Position != Own(this)->value()) Own(this)->setValue(Position);
}
