// wavwiden: converts an S24_3LE or S16_LE WAV file into one with 4-byte
// samples (S24_LE or S32_LE), or halves its sample rate, from one window.
#include <exception>

#include "app/Main1.h"
#include "platform/application.h"

int main() {
  // The command line is not read: the application gets a fixed one.
  TApplication application;
  try {
    Application->Initialize();
    Application->CreateForm(Form1);
    Application->Run();
  } catch (const std::exception& exception) {
    Application->ShowException(exception);
  }
  return 0;
}
