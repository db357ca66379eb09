// Ctrl-C and Ctrl-Break (stop_signals.h) on Windows: a console control
// handler, which Windows runs on a thread of its own.
#include <windows.h>

#include "cli/stop_signals.h"

namespace cli {
namespace {

std::atomic<bool> stop_requested{false};
std::atomic<int> stop_signal{0};
// The number a shell on Linux reports for Ctrl-C (SIGINT): the program ends
// with 128 + it, 130, on Windows too.
constexpr int kInterrupt = 2;

BOOL WINAPI OnControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  // The second ends the program at once, as the default action does.
  if (stop_signal.exchange(kInterrupt) != 0) return FALSE;
  stop_requested.store(true);
  return TRUE;
}

}  // namespace

StopSignals::StopSignals() {
  stop_requested.store(false);
  stop_signal.store(0);
  SetConsoleCtrlHandler(OnControl, TRUE);
}

StopSignals::~StopSignals() { SetConsoleCtrlHandler(OnControl, FALSE); }

const std::atomic<bool>* StopSignals::flag() const { return &stop_requested; }

int StopSignals::signal() const { return stop_signal.load(); }

// No wait on Windows is woken by a descriptor (see wav::WaitReadable).
int StopSignals::wake_fd() const { return -1; }

}  // namespace cli
