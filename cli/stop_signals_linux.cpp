#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "cli/stop_signals.h"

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
// The self-pipe: the handler writes a byte into it, which nobody reads, so
// that its reading end stays readable for every poll(2) from then on.
int wake[2] = {-1, -1};

void SetDefault(int sig) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);  // async-signal-safe
}

extern "C" void OnStopSignal(int sig) {
  const int saved = errno;
  stop_signal = sig;
  stop_requested.store(true);
  if (wake[1] >= 0) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t put = ::write(wake[1], &byte, 1);  // non-blocking, async-signal-safe
  }
  errno = saved;
  for (int i = 0; i < 2; ++i) {
    if (installed[i]) SetDefault(kSignals[i]);
  }
}

}  // namespace

StopSignals::StopSignals() {
  stop_requested.store(false);
  stop_signal = 0;
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) wake[0] = wake[1] = -1;
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  // No SA_RESTART: a system call that the signal finds waiting on the
  // thread it is delivered to fails with EINTR rather than waiting on, as a
  // summary written to a standard output that nobody reads would. A call
  // that is not waiting (a disk's read or write) is not interrupted, and the
  // engine's loops take EINTR as "try again", or as the stop where they wait
  // for a pipe; those waits are in poll(2), which the self-pipe ends on every
  // thread. The other signal waits until the handler is done.
  action.sa_flags = 0;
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
  for (int& fd : wake) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

const std::atomic<bool>* StopSignals::flag() const { return &stop_requested; }

int StopSignals::signal() const { return stop_signal; }

int StopSignals::wake_fd() const { return wake[0]; }

}  // namespace cli
