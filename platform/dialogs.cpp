/*
 * Both dialogs pack their settings into one question, put it to the current user questions and
 * store a name only when one comes back; the helpers cut filter strings into pairs.
 */
#include "platform/dialogs.h"

#include "platform/questions.h"

namespace {

platform::FileQuestion QuestionOf(const TFileDialog& dialog) {
  return platform::FileQuestion{dialog.Title(), dialog.Filter(), dialog.DefaultExt(), dialog.FileName()};
}

}  // namespace

namespace platform {

// The pieces are views into text, whose characters must outlive them. Empty pieces are kept:
// "a||b" gives "a", "" and "b", and an empty text gives one empty piece.
std::vector<std::string_view> SplitAt(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  for (;;) {
    const std::size_t at = text.find(separator);
    pieces.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return pieces;
    text.remove_prefix(at + 1);
  }
}

std::vector<std::pair<std::string_view, std::string_view>> FilterPairs(std::string_view filter) {
  const std::vector<std::string_view> parts = SplitAt(filter, '|');
  std::vector<std::pair<std::string_view, std::string_view>> pairs;
  // A last part without a partner is dropped: "A|*.a|B" yields only (A, *.a).
  for (std::size_t i = 0; i + 1 < parts.size(); i += 2) pairs.emplace_back(parts[i], parts[i + 1]);
  return pairs;
}

}  // namespace platform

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
