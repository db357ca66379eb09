// Tests that drive the window run on Qt's offscreen platform, under one
// application object for the whole run, as the program has one.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/application.h"
#include "platform/language.h"
#include "platform/questions.h"
#include "tests/support/window.h"

int main(int argc, char** argv) {
  // ctest sets this too; a run by hand needs no display either.
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::testing::InitGoogleTest(&argc, argv);
  TApplication application;
  application.Initialize();
  // The tests say which language they read: Japanese unless a test sets
  // another, whatever the desktop running them speaks.
  platform::SetLanguage(platform::Language::Japanese);
  testing_support::RefusingQuestions refuse;
  platform::SetQuestions(&refuse);
  const int result = RUN_ALL_TESTS();
  platform::SetQuestions(nullptr);
  return result;
}
