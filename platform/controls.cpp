#include "platform/controls.h"

#include <QCheckBox>
#include <QDropEvent>
#include <QEvent>
#include <QFont>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSize>
#include <QStringList>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>

#include "platform/forms.h"

namespace {

QString FromUtf8(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

std::string ToUtf8(const QString& text) { return text.toUtf8().toStdString(); }

// A drag that carries files (addresses) over the memo is the window's: the
// memo would paste the file's address as text, where the user means the file
// as the input. Such drags go on to the form, which takes a single file or
// refuses; plain text dragged within the memo stays the memo's.
class FileDragsToForm final : public QObject {
 public:
  FileDragsToForm(TForm* form, QObject* parent) : QObject(parent), form_(form) {}

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    const auto type = event->type();
    if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop) return false;
    auto* drag = static_cast<QDropEvent*>(event);
    if (drag->mimeData() == nullptr || !drag->mimeData()->hasUrls()) return false;
    form_->FileDrag(drag);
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
    if (!enter || (event->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) {
      QPushButton::keyPressEvent(event);
      return;
    }
    event->accept();
    // Held down, the key presses the button once.
    if (!event->isAutoRepeat()) click();
  }
};

}  // namespace

// --- TControl

TControl::TControl(TForm* Owner, QWidget* widget) : TComponent(Owner), widget_(widget) {}

// The form's widget is still alive here: the form destroys its controls first.
TControl::~TControl() { delete widget_; }

void TControl::SetBounds(int Left, int Top, int Width, int Height) {
  designed_width_ = Width;
  designed_height_ = Height;
  widget_->setGeometry(Left, Top, Width, Height);
  LayoutChanged();
}

QSize TControl::DesignedSize() const { return QSize(designed_width_, designed_height_); }
int TControl::Left() const { return widget_->x(); }
int TControl::Top() const { return widget_->y(); }
int TControl::Width() const { return widget_->width(); }
int TControl::Height() const { return widget_->height(); }

bool TControl::Enabled() const { return widget_->isEnabled(); }
void TControl::SetEnabled(bool Enabled) { widget_->setEnabled(Enabled); }

void ApplyFont(QWidget& widget, const TFont& Font) {
  QFont font = widget.font();
  QStringList families;
  for (const auto& name : Font.Names) families << QString::fromStdString(name);
  font.setFamilies(families);
  font.setPixelSize(Font.PixelSize);
  widget.setFont(font);
}

void TControl::SetFont(const TFont& Font) {
  ApplyFont(*widget_, Font);
  LayoutChanged();
}

// --- TButton

TButton::TButton(TForm* Owner) : TControl(Owner, new PushButton(Owner->Widget())) {
  button_ = static_cast<QPushButton*>(Widget());
  button_->setAutoDefault(false);
  QObject::connect(button_, &QPushButton::clicked, [this] { Dispatch(OnClick, this); });
}

std::string TButton::Caption() const { return ToUtf8(button_->text()); }

void TButton::SetCaption(std::string_view Caption) {
  button_->setText(FromUtf8(Caption));
  LayoutChanged();
}

int TButton::WidthFor(std::string_view Caption) const {
  QPushButton probe(FromUtf8(Caption));
  probe.setFont(button_->font());
  return std::max(DesignedSize().width(), probe.sizeHint().width());
}

void TButton::LayoutChanged() {
  const QSize designed = DesignedSize();
  button_->resize(std::max(designed.width(), button_->sizeHint().width()), designed.height());
}

// --- TLabel

TLabel::TLabel(TForm* Owner) : TControl(Owner, new QLabel(Owner->Widget())) {
  label_ = static_cast<QLabel*>(Widget());
  label_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  label_->setTextFormat(Qt::PlainText);
}

std::string TLabel::Caption() const { return ToUtf8(label_->text()); }

void TLabel::SetCaption(std::string_view Caption) {
  label_->setText(FromUtf8(Caption));
  LayoutChanged();
}

void TLabel::LayoutChanged() { label_->resize(DesignedSize().expandedTo(label_->sizeHint())); }

// --- TCheckBox

TCheckBox::TCheckBox(TForm* Owner) : TControl(Owner, new QCheckBox(Owner->Widget())) {
  box_ = static_cast<QCheckBox*>(Widget());
  QObject::connect(box_, &QCheckBox::toggled, [this] { Dispatch(OnClick, this); });
}

std::string TCheckBox::Caption() const { return ToUtf8(box_->text()); }

void TCheckBox::SetCaption(std::string_view Caption) {
  box_->setText(FromUtf8(Caption));
  LayoutChanged();
}

bool TCheckBox::Checked() const { return box_->isChecked(); }
void TCheckBox::SetChecked(bool Checked) { box_->setChecked(Checked); }

void TCheckBox::LayoutChanged() {
  const QSize designed = DesignedSize();
  box_->resize(std::max(designed.width(), box_->sizeHint().width()), designed.height());
}

// --- TStrings

TStrings::TStrings(QPlainTextEdit* edit) : edit_(edit) {}

void TStrings::Add(std::string_view S) {
  QTextCursor cursor(edit_->document());
  cursor.movePosition(QTextCursor::End);
  if (!(empty_ && edit_->document()->isEmpty())) cursor.insertBlock();
  cursor.insertText(FromUtf8(S));
  empty_ = false;
  // Like a memo that is written to, it shows its newest line.
  edit_->setTextCursor(cursor);
  edit_->ensureCursorVisible();
  edit_->horizontalScrollBar()->setValue(0);
}

void TStrings::Clear() {
  edit_->clear();
  empty_ = true;
}

int TStrings::Count() const {
  const QTextDocument* document = edit_->document();
  if (empty_ && document->isEmpty()) return 0;
  return document->blockCount();
}

std::string TStrings::Strings(int Index) const {
  if (Index < 0 || Index >= Count()) return {};
  return ToUtf8(edit_->document()->findBlockByNumber(Index).text());
}

// --- TMemo

TMemo::TMemo(TForm* Owner) : TControl(Owner, new QPlainTextEdit(Owner->Widget())) {
  auto* edit = static_cast<QPlainTextEdit*>(Widget());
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
  Lines = new TStrings(edit);
}

TMemo::~TMemo() { delete Lines; }

// --- TProgressBar

TProgressBar::TProgressBar(TForm* Owner) : TControl(Owner, new QProgressBar(Owner->Widget())) {
  bar_ = static_cast<QProgressBar*>(Widget());
  bar_->setRange(0, 100);
  bar_->setValue(0);
  bar_->setTextVisible(false);
}

int TProgressBar::Position() const { return bar_->value(); }

void TProgressBar::SetPosition(int Position) {
  if (Position != bar_->value()) bar_->setValue(Position);
}
