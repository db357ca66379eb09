#include "platform/forms.h"

#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QMetaObject>
#include <QMimeData>
#include <QPixmap>
#include <QPoint>
#include <QRect>
#include <QResizeEvent>
#include <QSize>
#include <QScreen>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <algorithm>
#include <optional>

#include "platform/application.h"
#include "platform/qt/widgets.h"

using platform::QtWidget;

namespace {

// The one local file, not a folder, that a drag carries.
std::optional<QString> SingleLocalFile(const QMimeData* data) {
  if (data == nullptr || !data->hasUrls()) return std::nullopt;
  const QList<QUrl> urls = data->urls();
  if (urls.size() != 1 || !urls.front().isLocalFile()) return std::nullopt;
  const QString path = urls.front().toLocalFile();
  if (path.isEmpty() || QFileInfo(path).isDir()) return std::nullopt;
  return path;
}

}  // namespace

class FormWidget final : public QWidget {
 public:
  explicit FormWidget(TForm* form) : form_(form) { setAcceptDrops(true); }

 protected:
  void closeEvent(QCloseEvent* event) override {
    bool can_close = true;
    if (form_->OnCloseQuery) Dispatch([&] { form_->OnCloseQuery(form_, can_close); });
    if (!can_close) {
      event->ignore();
      return;
    }
    event->accept();
    form_->Closed();
  }

  void showEvent(QShowEvent* event) override {
    QWidget::showEvent(event);
    // The frame is known once the window manager has framed the window,
    // which may take a moment after it is first shown.
    QTimer::singleShot(0, this, [this] { form_->FitOuterSize(); });
    QTimer::singleShot(250, this, [this] { form_->FitOuterSize(); });
  }

  void moveEvent(QMoveEvent* event) override {
    QWidget::moveEvent(event);
    form_->FitOuterSize();
  }

  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    form_->PlaceControls();
  }

  void dragEnterEvent(QDragEnterEvent* event) override { platform::FileDrag(*form_, event); }
  void dragMoveEvent(QDragMoveEvent* event) override { platform::FileDrag(*form_, event); }
  void dropEvent(QDropEvent* event) override { platform::FileDrag(*form_, event); }

 private:
  TForm* form_;
};

TForm::TForm(TComponent* Owner) : TComponent(Owner), widget_(platform::Native(new FormWidget(this))) {}

TForm::~TForm() {
  // The controls' widgets are children of the form's: they go first.
  DestroyComponents();
  delete QtWidget(widget_);
  if (Application != nullptr) Application->FormDestroyed(this);
}

std::string TForm::Caption() const { return QtWidget(widget_)->windowTitle().toUtf8().toStdString(); }

void TForm::SetCaption(std::string_view Caption) {
  QtWidget(widget_)->setWindowTitle(QString::fromUtf8(Caption.data(), static_cast<qsizetype>(Caption.size())));
}

void TForm::SetBounds(int Left, int Top, int Width, int Height) {
  outer_width_ = Width;
  outer_height_ = Height;
  outer_size_fitted_ = false;
  // Until the window manager has framed the window its frame is unknown: the
  // client area takes the whole size for now, and loses the frame's share
  // once it is known. The controls are laid out for the client area the
  // window gets.
  LayOutFor(Width, Height);
  QtWidget(widget_)->move(Left, Top);
  QtWidget(widget_)->resize(Width, Height);
}

void TForm::LayOutFor(int Width, int Height) {
  laid_out_width_ = Width;
  laid_out_height_ = Height;
}

void TForm::FitOuterSize() {
  if (outer_size_fitted_ || outer_width_ <= 0 || !QtWidget(widget_)->isVisible()) return;
  const QRect frame = QtWidget(widget_)->frameGeometry();
  const QRect client = QtWidget(widget_)->geometry();
  const int frame_width = frame.width() - client.width();
  const int frame_height = frame.height() - client.height();
  if (frame_width <= 0 && frame_height <= 0) return;
  outer_size_fitted_ = true;
  // A thick frame must not cut off the controls: the client area keeps room
  // for all of them.
  FitControls();
  const QSize need = QtWidget(widget_)->minimumSize();
  const QSize fitted(std::max(outer_width_ - frame_width, need.width()),
                     std::max(outer_height_ - frame_height, need.height()));
  LayOutFor(fitted.width(), fitted.height());
  QtWidget(widget_)->resize(fitted);
  PlaceControls();
  KeepOnScreen();
}

void TForm::FitControls() {
  // Qt enlarges a window smaller than its minimum at once. To the right the
  // controls keep the room they have to the left, so that a text longer than
  // designed (an English caption) does not run into the window's edge. The
  // room is what they take at the laid-out size, however large the window
  // has been made since.
  constexpr int kMargin = 4;
  QRect controls;
  for (const TControl* control : controls_) {
    const platform::Bounds& b = control->laid_out_;
    controls |= QRect(b.Left, b.Top, b.Width, b.Height);
  }
  const int right_margin = std::max(kMargin, controls.left());
  QtWidget(widget_)->setMinimumSize(controls.right() + 1 + right_margin, controls.bottom() + 1 + kMargin);
}

int TForm::GrowthX() const { return std::max(0, QtWidget(widget_)->width() - laid_out_width_); }
int TForm::GrowthY() const { return std::max(0, QtWidget(widget_)->height() - laid_out_height_); }

void TForm::PlaceControls() {
  for (TControl* control : controls_) control->Place();
}

void TForm::KeepOnScreen() {
  const QRect frame = QtWidget(widget_)->frameGeometry();
  QScreen* screen = QGuiApplication::screenAt(frame.topLeft());
  if (screen == nullptr) screen = QtWidget(widget_)->screen();
  if (screen == nullptr) return;
  const QPoint at = platform::PlaceWithin(frame, screen->availableGeometry());
  if (at != frame.topLeft()) QtWidget(widget_)->move(at);
}

void TForm::SetFont(const TFont& Font) { platform::ApplyFont(*QtWidget(widget_), Font); }

void TForm::SetIcon(const TIcon& Icon) {
  QtWidget(widget_)->setWindowIcon(QIcon(QPixmap::fromImage(platform::QtImage(Icon))));
}

void TForm::SetTabOrder(std::initializer_list<TControl*> Controls) {
  const TControl* previous = nullptr;
  for (TControl* control : Controls) {
    if (previous != nullptr) QWidget::setTabOrder(QtWidget(previous), QtWidget(control));
    previous = control;
  }
}

void TForm::Show() {
  FitControls();
  // A client area enlarged to hold the controls is the size they are laid
  // out for.
  const QSize client = QtWidget(widget_)->size().expandedTo(QSize(laid_out_width_, laid_out_height_));
  LayOutFor(client.width(), client.height());
  PlaceControls();
  KeepOnScreen();
  QtWidget(widget_)->show();
  QtWidget(widget_)->activateWindow();
}

bool TForm::Visible() const { return QtWidget(widget_)->isVisible(); }

void TForm::Close() { QtWidget(widget_)->close(); }

bool TForm::AcceptDrops() const { return QtWidget(widget_)->acceptDrops(); }

void TForm::SetAcceptDrops(bool Accept) { QtWidget(widget_)->setAcceptDrops(Accept); }

void TForm::Queue(std::function<void()> Method) {
  if (std::this_thread::get_id() == thread_) {
    Dispatch(Method);
    return;
  }
  // Events posted to one object from one thread arrive in the order posted;
  // they go with the widget when it is destroyed.
  QMetaObject::invokeMethod(
      QtWidget(widget_), [Method = std::move(Method)] { Dispatch(Method); }, Qt::QueuedConnection);
}

void TForm::Closed() {
  if (Application != nullptr && Application->MainForm() == this) Application->Terminate();
}

namespace platform {

void FileDrag(TForm& form, QDropEvent* event) {
  const auto path = SingleLocalFile(event->mimeData());
  if (!path || !form.OnDropFile || !form.AcceptDrops()) {
    event->ignore();
    return;
  }
  event->acceptProposedAction();
  if (event->type() != QEvent::Drop) return;
  const std::string name = QFile::encodeName(*path).toStdString();
  Dispatch([&] { form.OnDropFile(name); });
}

QImage QtImage(const TIcon& Icon) {
  QImage image(Icon.Width, Icon.Height, QImage::Format_ARGB32);
  for (int y = 0; y < Icon.Height; ++y) {
    for (int x = 0; x < Icon.Width; ++x) {
      image.setPixel(x, y,
                     Icon.Pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(Icon.Width) +
                                 static_cast<std::size_t>(x)]);
    }
  }
  return image;
}

QPoint PlaceWithin(const QRect& frame, const QRect& available) {
  int x = std::min(frame.left(), available.right() + 1 - frame.width());
  int y = std::min(frame.top(), available.bottom() + 1 - frame.height());
  x = std::max(x, available.left());
  y = std::max(y, available.top());
  return QPoint(x, y);
}

}  // namespace platform
