/*
 * Worker threads take task numbers from a shared counter under one mutex, run them unlocked, and
 * wake waiters through one condition variable.
 */
#include "cli/jobs.h"

#include <algorithm>
#include <cstdlib>

namespace cli {

Jobs::~Jobs() {
  for (std::thread& t : threads_) t.join();
}

void Jobs::Start(int threads, std::function<void(std::size_t)> work) {
  work_ = std::move(work);
  // Asking for 0 threads still gives one; asking for 8 with 3 tasks gives 3.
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
  // Waiters may want different tasks, so waking only one could miss the right one.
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
