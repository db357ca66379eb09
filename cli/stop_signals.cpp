#include "cli/stop_signals.h"

#include <signal.h>

#include <csignal>

namespace cli {
namespace {

// What the handler touches: a lock-free flag and a sig_atomic_t, the only
// things a handler may write.
static_assert(std::atomic<bool>::is_always_lock_free);
std::atomic<bool> stop_requested{false};
volatile std::sig_atomic_t stop_signal = 0;

constexpr int kSignals[] = {SIGINT, SIGTERM};
struct sigaction previous[2];
bool installed[2] = {false, false};

void SetDefault(int sig) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);  // async-signal-safe
}

extern "C" void OnStopSignal(int sig) {
  stop_signal = sig;
  stop_requested.store(true);
  for (int i = 0; i < 2; ++i) {
    if (installed[i]) SetDefault(kSignals[i]);
  }
}

}  // namespace

StopSignals::StopSignals() {
  stop_requested.store(false);
  stop_signal = 0;
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  // Reads and writes go on after the handler; the other signal waits until
  // the handler is done.
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (const int sig : kSignals) sigaddset(&action.sa_mask, sig);
  for (int i = 0; i < 2; ++i) {
    installed[i] = false;
    if (::sigaction(kSignals[i], nullptr, &previous[i]) != 0) continue;
    if (previous[i].sa_handler == SIG_IGN) continue;
    installed[i] = ::sigaction(kSignals[i], &action, nullptr) == 0;
  }
}

StopSignals::~StopSignals() {
  for (int i = 0; i < 2; ++i) {
    if (installed[i]) ::sigaction(kSignals[i], &previous[i], nullptr);
    installed[i] = false;
  }
}

const std::atomic<bool>* StopSignals::flag() const { return &stop_requested; }

int StopSignals::signal() const { return stop_signal; }

}  // namespace cli
