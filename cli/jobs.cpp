#include "cli/jobs.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace cli {

int UsableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return static_cast<int>(std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN)));
}

int IdleProcessors() {
  const int usable = UsableProcessors();
  double load = 0;
  if (::getloadavg(&load, 1) != 1) return usable;
  // Only a whole processor's worth of load counts as taken: the one-minute
  // average still holds the work of programs that have just ended (a build
  // step, the shell's previous command), and rounding 0.5 up kept a file
  // that ran alone on a quiet 2-processor machine to one thread.
  return std::clamp(usable - static_cast<int>(std::floor(load)), 1, usable);
}

Jobs::~Jobs() {
  for (std::thread& t : threads_) t.join();
}

void Jobs::Start(int threads, std::function<void(std::size_t)> work) {
  work_ = std::move(work);
  const std::size_t n = std::min(done_.size(), static_cast<std::size_t>(std::max(1, threads)));
  for (std::size_t t = 0; t < n; ++t) {
    threads_.emplace_back([this] {
      for (;;) {
        std::size_t i = 0;
        {
          const std::lock_guard<std::mutex> lock(mutex_);
          if (next_ == done_.size()) return;
          i = next_++;
        }
        work_(i);
        Finished(i);
      }
    });
  }
}

void Jobs::Finished(std::size_t i) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    done_[i] = true;
  }
  changed_.notify_all();
}

void Jobs::WaitFor(std::size_t i) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return done_[i]; });
}

bool Jobs::WaitFor(std::size_t i, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return done_[i]; });
}

}  // namespace cli
