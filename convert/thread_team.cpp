#include "convert/thread_team.h"

#include <chrono>

namespace convert {

namespace {

// A thread out of work looks for the next for a while before it sleeps.
// Between two rounds the caller reads and writes a block, or finishes its
// own share of the last chunk: tens of microseconds, about what waking a
// sleeping thread takes, and a filter's threads meet twice a block. True if
// `ready` came true in that time.
template <typename Ready>
bool SpinUntil(const Ready& ready) {
  constexpr auto kSpin = std::chrono::microseconds(200);
  const auto until = std::chrono::steady_clock::now() + kSpin;
  for (unsigned i = 1;; ++i) {
    if (ready()) return true;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
    if (i % 64 == 0 && std::chrono::steady_clock::now() >= until) return ready();
  }
}

}  // namespace

ThreadTeam::~ThreadTeam() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    quit_.store(true, std::memory_order_release);
  }
  start_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void ThreadTeam::Start(std::size_t members) {
  members_ = members == 0 ? 1 : members;
  for (std::size_t m = 1; m < members_; ++m) threads_.emplace_back([this, m] { Serve(m); });
}

void ThreadTeam::Run(const std::function<void(std::size_t member)>& work) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    work_ = &work;
    pending_.store(threads_.size(), std::memory_order_relaxed);
    round_.store(round_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
  }
  start_.notify_all();
  work(0);
  const auto all_done = [&] { return pending_.load(std::memory_order_acquire) == 0; };
  if (SpinUntil(all_done)) return;
  std::unique_lock<std::mutex> lock(mutex_);
  finished_.wait(lock, all_done);
}

void ThreadTeam::Serve(std::size_t member) {
  std::uint64_t seen = 0;
  const auto called = [&] {
    return quit_.load(std::memory_order_acquire) || round_.load(std::memory_order_acquire) != seen;
  };
  for (;;) {
    if (!SpinUntil(called)) {
      std::unique_lock<std::mutex> lock(mutex_);
      start_.wait(lock, called);
    }
    if (quit_.load(std::memory_order_acquire)) return;
    seen = round_.load(std::memory_order_acquire);
    (*work_)(member);
    if (pending_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      const std::lock_guard<std::mutex> lock(mutex_);
      finished_.notify_one();
    }
  }
}

}  // namespace convert
