#pragma once

// What the window tests share: answers to the window's questions from a
// script, WAV files built byte by byte, a scratch folder, and clicks.

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/Main1.h"
#include "platform/questions.h"

namespace window_test {

// One question the window put to the user.
struct Asked {
  enum Kind { kOpen, kSave, kMessage, kException };
  Kind kind;
  platform::FileQuestion file;  // dialogs
  std::string text;             // message and exception boxes
  std::string caption;          // message box
  int flags = -1;               // message box
};

// Answers the window's questions in the order scripted, while installed (from
// construction to destruction). A question that is not scripted, or not the
// one scripted next, fails the test and is answered as a cancel would be, so
// nothing ever waits for a person. Answers left over at the end fail the test
// too: a question the test expected was never asked.
class ScriptedQuestions final : public platform::Questions {
 public:
  ScriptedQuestions();
  ~ScriptedQuestions() override;

  ScriptedQuestions& OpenFile(const std::string& name);
  ScriptedQuestions& CancelOpen();
  ScriptedQuestions& SaveFile(const std::string& name);
  ScriptedQuestions& CancelSave();
  ScriptedQuestions& Press(int button);  // the next message box
  ScriptedQuestions& DismissException();

  const std::vector<Asked>& asked() const { return asked_; }
  std::size_t pending() const { return script_.size(); }

  std::optional<std::string> AskOpenFile(const platform::FileQuestion& question) override;
  std::optional<std::string> AskSaveFile(const platform::FileQuestion& question) override;
  int AskMessageBox(std::string_view text, std::string_view caption, int flags) override;
  void ShowException(std::string_view message) override;

 private:
  struct Answer {
    Asked::Kind kind;
    std::optional<std::string> name;
    int button = 0;
  };
  std::optional<Answer> Next(Asked::Kind kind, const std::string& what);

  platform::Questions* previous_;
  std::deque<Answer> script_;
  std::vector<Asked> asked_;
};

// Fails the test at any question: installed for the whole run, so that a test
// that forgot its script fails instead of opening a real dialog.
class RefusingQuestions final : public platform::Questions {
 public:
  std::optional<std::string> AskOpenFile(const platform::FileQuestion& question) override;
  std::optional<std::string> AskSaveFile(const platform::FileQuestion& question) override;
  int AskMessageBox(std::string_view text, std::string_view caption, int flags) override;
  void ShowException(std::string_view message) override;
};

// A folder of its own for one test, removed with everything in it.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  std::string Path(const std::string& name) const { return (root_ / name).string(); }
  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
};

// A PCM WAV file with the canonical 44-byte header: "RIFF", "WAVE", a 16-byte
// "fmt " chunk and the "data" chunk holding data.
std::vector<std::uint8_t> PcmWav(std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
                                 std::uint16_t block_align, const std::vector<std::uint8_t>& data);

void WriteFile(const std::string& name, const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> ReadFile(const std::string& name);

// n bytes that count up from first, wrapping: every sample different.
std::vector<std::uint8_t> Ramp(std::size_t n, std::uint8_t first = 1);

std::vector<std::string> MemoLines(const TMemo& memo);

// Clicks a control with the mouse, as a user would: a disabled one ignores it.
void Click(TControl* control);

// A fresh TForm1, shown, for each test; its warning box answered with OK.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  ScratchDir dir_;
  std::unique_ptr<ScriptedQuestions> questions_;
  std::unique_ptr<TForm1> form_;
};

}  // namespace window_test
