// wavwiden: converts an S24_3LE or S16_LE WAV file into one with 4-byte
// samples (S24_LE or S32_LE), or halves its sample rate, from one window.
//
//   wavwiden [FILE]    FILE is taken as the input, as if chosen in step (1)
#include <exception>
#include <optional>
#include <string>

#include "app/Main1.h"
#include "app/arguments.h"
#include "platform/application.h"
#include "wav/sys.h"

int main(int argc, char** argv) {
  // Before anything opens a file: a standard stream the desktop or a shell
  // left closed would hand its descriptor to the output file the window
  // writes, and Qt's warnings on descriptor 2 would land in it. Should
  // /dev/null be missing, the window still runs as it did.
  wav::FillClosedStandardDescriptors();
  TApplication application;
  try {
    // Qt takes its own options (-platform and the like) out of argv here.
    Application->Initialize(argc, argv);
    const std::optional<std::string> file = FileArgument(argc, argv);
    Application->CreateForm(Form1);
    // After the warning box, which the form shows as it is created; a
    // failure is shown as one in a handler is, and the window goes on.
    if (file) Dispatch([&] { Form1->ChooseInputFile(*file); });
    Application->Run();
  } catch (const std::exception& exception) {
    Application->ShowException(exception);
  }
  return 0;
}
