#include "platform/dialogs.h"

#include "platform/questions.h"

namespace {

platform::FileQuestion QuestionOf(const TFileDialog& dialog) {
  return platform::FileQuestion{dialog.Title(), dialog.Filter(), dialog.DefaultExt(), dialog.FileName()};
}

}  // namespace

bool TOpenDialog::Execute() {
  const auto name = platform::CurrentQuestions().AskOpenFile(QuestionOf(*this));
  if (!name) return false;
  SetFileName(*name);
  return true;
}

bool TSaveDialog::Execute() {
  const auto name = platform::CurrentQuestions().AskSaveFile(QuestionOf(*this));
  if (!name) return false;
  SetFileName(*name);
  return true;
}
