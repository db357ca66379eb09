// Ctrl-C and Ctrl-Break (stop_signals.h) on Windows: a console control
// handler, which Windows runs on a thread of its own.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "cli/stop_signals.h"

namespace cli {
namespace {

std::atomic<bool> stop_requested{false};
std::atomic<int> stop_signal{0};
// The wake pipe: a byte in it tells a wait for an input pipe that a stop
// came (wav::WaitReadable looks at it there).
int wake[2] = {-1, -1};
// The number a shell on Linux reports for Ctrl-C (SIGINT): the program ends
// with 128 + it, 130, on Windows too.
constexpr int kInterrupt = 2;

BOOL WINAPI OnControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  // The second ends the program at once, as the default action does.
  if (stop_signal.exchange(kInterrupt) != 0) return FALSE;
  stop_requested.store(true);
  if (wake[1] >= 0) {
    const char byte = 1;
    DWORD put = 0;
    WriteFile(reinterpret_cast<HANDLE>(_get_osfhandle(wake[1])), &byte, 1, &put, nullptr);
  }
  return TRUE;
}

}  // namespace

StopSignals::StopSignals() {
  stop_requested.store(false);
  stop_signal.store(0);
  if (_pipe(wake, 64, _O_BINARY | _O_NOINHERIT) != 0) wake[0] = wake[1] = -1;
  SetConsoleCtrlHandler(OnControl, TRUE);
}

StopSignals::~StopSignals() {
  SetConsoleCtrlHandler(OnControl, FALSE);
  for (int& fd : wake) {
    if (fd >= 0) _close(fd);
    fd = -1;
  }
}

const std::atomic<bool>* StopSignals::flag() const { return &stop_requested; }

int StopSignals::signal() const { return stop_signal.load(); }

int StopSignals::wake_fd() const { return wake[0]; }

}  // namespace cli
