#include "platform/questions.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLayout>
#include <QLocale>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QMimeType>
#include <QRect>
#include <QScreen>
#include <QScrollBar>
#include <QString>
#include <QStringList>
#include <QStyle>
#include <QTime>
#include <QTimer>
#include <QTreeView>
#include <algorithm>
#include <cstdio>

#include "platform/application.h"
#include "platform/qt/widgets.h"

namespace platform {
namespace {

QString DecodeName(const std::string& name) {
  return QFile::decodeName(QByteArray(name.data(), static_cast<qsizetype>(name.size())));
}

std::string EncodeName(const QString& name) { return QFile::encodeName(name).toStdString(); }

// The window that a dialog belongs to: the one the user works in.
QWidget* DialogParent() { return QApplication::activeWindow(); }

class QtDialogs final : public Questions {
 public:
  std::optional<std::string> AskOpenFile(const FileQuestion& question) override {
    return AskFile(question, QFileDialog::AcceptOpen);
  }

  std::optional<std::string> AskSaveFile(const FileQuestion& question) override {
    return AskFile(question, QFileDialog::AcceptSave);
  }

  int AskMessageBox(std::string_view text, std::string_view caption, int flags) override {
    if (QApplication::instance() == nullptr) {
      // Qt never came up: the text goes to the terminal, and the box is
      // taken as dismissed by its last button.
      std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(caption.size()), caption.data(),
                   static_cast<int>(text.size()), text.data());
      return flags == MB_YESNO ? IDNO : IDOK;
    }
    const auto buttons = flags == MB_YESNO ? (QMessageBox::Yes | QMessageBox::No) : QMessageBox::Ok;
    QMessageBox box(QMessageBox::NoIcon, FromUtf8(caption), FromUtf8(text), buttons, DialogParent());
    box.exec();
    // With Yes and No, Esc and the close box mean No; with OK alone, OK.
    switch (box.standardButton(box.clickedButton())) {
      case QMessageBox::Yes:
        return IDYES;
      case QMessageBox::No:
        return IDNO;
      case QMessageBox::Ok:
        return IDOK;
      default:
        return flags == MB_YESNO ? IDNO : IDOK;
    }
  }

  void ShowException(std::string_view message) override {
    if (QApplication::instance() == nullptr) {
      std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
      return;
    }
    QMessageBox box(QMessageBox::Critical, QApplication::applicationDisplayName(), FromUtf8(message), QMessageBox::Ok,
                    DialogParent());
    box.exec();
  }

 private:
  static std::optional<std::string> AskFile(const FileQuestion& question, QFileDialog::AcceptMode mode) {
    if (QApplication::instance() == nullptr) return std::nullopt;
    // An empty title leaves Qt's own ("Open", "Save As", in the user's language).
    QFileDialog dialog(DialogParent(), FromUtf8(question.title));
    dialog.setAcceptMode(mode);
    // The name need not exist, nor, for the save dialog, be asked about
    // when it does: the window asks that itself before it deletes anything.
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
    QStringList filters;
    for (const auto& f : QtNameFilters(question.filter)) filters << QString::fromStdString(f);
    if (!filters.isEmpty()) {
      dialog.setNameFilters(filters);
      dialog.selectNameFilter(filters.front());
    }
    dialog.setDefaultSuffix(FromUtf8(question.default_ext));
    if (!question.file_name.empty()) {
      const QFileInfo start(DecodeName(question.file_name));
      dialog.setDirectory(start.absolutePath());
      dialog.selectFile(start.fileName());
    }
    QWidget* parent = DialogParent();
    QScreen* screen = parent != nullptr ? parent->screen() : QApplication::primaryScreen();
    if (screen != nullptr) {
      QRect available = screen->availableGeometry();
      // The window manager's frame comes on top; the parent's tells its size.
      if (parent != nullptr) {
        available.adjust(0, 0, parent->width() - parent->frameGeometry().width(),
                         parent->height() - parent->frameGeometry().height());
      }
      FitFileDialog(dialog, available);
    }
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty()) return std::nullopt;
    return EncodeName(chosen.front());
  }
};

// The columns after the name in the detail view: Size, Type, Date Modified.
constexpr int kFirstDetail = 1;
constexpr int kColumns = 4;

// Room for a column's text and the view's margins around it.
int ColumnWidth(const QTreeView& tree, int column, const QString& sample) {
  const QFontMetrics metrics(tree.font());
  const int margins = 2 * tree.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &tree) +
                      metrics.horizontalAdvance(QLatin1Char('M'));
  return std::max(tree.header()->sectionSizeHint(column), metrics.horizontalAdvance(sample) + margins);
}

// The widest texts the usual files give: Qt leaves room for "128.88 GB",
// "mp3Folder" and "10/29/81 02:02PM" only, so the columns cut a larger font's
// or another language's texts. The model writes sizes and times in the
// system's locale, and a file's type as its MIME type's comment.
void WidenDetailColumns(QTreeView& tree) {
  const QLocale locale = QLocale::system();
  const QString samples[kColumns] = {
      QString(), locale.formattedDataSize(Q_INT64_C(1023) * 1024 * 1024 - 1),
      QMimeDatabase().mimeTypeForName(QStringLiteral("audio/x-wav")).comment(),
      locale.toString(QDateTime(QDate(2026, 12, 28), QTime(23, 58, 58)), QLocale::ShortFormat)};
  QHeaderView* header = tree.header();
  for (int column = kFirstDetail; column < kColumns && column < header->count(); ++column) {
    header->resizeSection(column, std::max(header->sectionSize(column), ColumnWidth(tree, column, samples[column])));
  }
}

// The width the detail view shows its columns in.
int ViewWidth(const QTreeView& tree) {
  return tree.width() - 2 * tree.frameWidth() -
         tree.style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, tree.verticalScrollBar());
}

int SectionsFrom(const QHeaderView& header, int first) {
  int width = 0;
  for (int column = first; column < header.count(); ++column) width += header.sectionSize(column);
  return width;
}

// Where the view is too narrow for all columns the name column gives way,
// down to a third of the view.
void NameGivesWay(QTreeView& tree) {
  QHeaderView* header = tree.header();
  const int view = ViewWidth(tree);
  if (header->count() == 0 || SectionsFrom(*header, 0) <= view) return;
  header->resizeSection(0, std::max(view / 3, view - SectionsFrom(*header, kFirstDetail)));
}

}  // namespace

void FitFileDialog(QFileDialog& dialog, const QRect& available) {
  auto* tree = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
  // The widths the dialog's layout gives its children at a size, before the
  // dialog is shown.
  const auto lay_out = [&dialog](const QSize& size) {
    dialog.resize(size);
    if (dialog.layout() == nullptr) return;
    dialog.layout()->invalidate();
    dialog.layout()->activate();
  };
  QSize size = dialog.sizeHint().expandedTo(dialog.size());
  if (tree != nullptr) {
    WidenDetailColumns(*tree);
    // Wider by what the detail view lacks at Qt's size.
    lay_out(size);
    size.rwidth() += std::max(0, SectionsFrom(*tree->header(), 0) - ViewWidth(*tree));
  }
  size = size.boundedTo(available.size()).expandedTo(dialog.minimumSizeHint());
  lay_out(size);
  if (tree == nullptr) return;
  NameGivesWay(*tree);
  // Once a folder is listed its files' own texts count too: the detail
  // columns grow to them (never shrink), after the view has taken the rows.
  if (auto* model = dialog.findChild<QFileSystemModel*>()) {
    QObject::connect(model, &QFileSystemModel::directoryLoaded, tree, [tree] {
      QTimer::singleShot(0, tree, [tree] {
        QHeaderView* header = tree->header();
        for (int column = kFirstDetail; column < kColumns && column < header->count(); ++column) {
          const int before = header->sectionSize(column);
          tree->resizeColumnToContents(column);
          if (header->sectionSize(column) < before) header->resizeSection(column, before);
        }
        NameGivesWay(*tree);
      });
    });
  }
}

namespace {

Questions* installed = nullptr;

}  // namespace

Questions& QtQuestions() {
  static QtDialogs dialogs;
  return dialogs;
}

Questions& CurrentQuestions() { return installed != nullptr ? *installed : QtQuestions(); }

Questions* SetQuestions(Questions* questions) {
  Questions* previous = installed;
  installed = questions;
  return previous;
}

std::vector<std::string> QtNameFilters(std::string_view filter) {
  std::vector<std::string> filters;
  for (const auto& [description, patterns] : FilterPairs(filter)) {
    std::string entry(description);
    entry.append(" (");
    bool first = true;
    for (std::string_view pattern : SplitAt(patterns, ';')) {
      if (pattern.empty()) continue;
      if (!first) entry.push_back(' ');
      first = false;
      // Qt's "*.*" would leave out names without a dot.
      entry.append(pattern == "*.*" ? std::string_view("*") : pattern);
    }
    entry.push_back(')');
    filters.push_back(std::move(entry));
  }
  return filters;
}

}  // namespace platform
