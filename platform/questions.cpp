#include "platform/questions.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <cstdio>

#include "platform/application.h"

namespace platform {
namespace {

QString FromUtf8(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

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
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty()) return std::nullopt;
    return EncodeName(chosen.front());
  }
};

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

namespace {

// The pieces of text between the separators.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  for (;;) {
    const std::size_t at = text.find(separator);
    pieces.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return pieces;
    text.remove_prefix(at + 1);
  }
}

}  // namespace

std::vector<std::string> QtNameFilters(std::string_view filter) {
  const std::vector<std::string_view> parts = Split(filter, '|');
  std::vector<std::string> filters;
  for (std::size_t i = 0; i + 1 < parts.size(); i += 2) {
    std::string entry(parts[i]);
    entry.append(" (");
    bool first = true;
    for (std::string_view pattern : Split(parts[i + 1], ';')) {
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
