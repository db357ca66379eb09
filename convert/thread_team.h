#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace convert {

// A few threads that run one piece of work each, all at once, as often as
// the caller asks: member 0 on the caller's own thread, the others on threads
// of their own that live as long as the team. Made for work handed out many
// times a second (a filter's channels, block by block): a member out of work
// spins for a moment before it sleeps, so that the next round finds it awake.
class ThreadTeam {
 public:
  ThreadTeam() = default;
  ~ThreadTeam();  // ends and joins the threads
  ThreadTeam(const ThreadTeam&) = delete;
  ThreadTeam& operator=(const ThreadTeam&) = delete;

  // Starts members - 1 threads; called once, before Run.
  void Start(std::size_t members);

  // Runs work(m) for every member m, member 0 on this thread, and returns
  // when all are done. Whatever the members wrote is then seen here.
  void Run(const std::function<void(std::size_t member)>& work);

 private:
  void Serve(std::size_t member);

  std::size_t members_ = 1;
  std::mutex mutex_;
  std::condition_variable start_;
  std::condition_variable finished_;
  // The round's work, set before `round_` moves on; the rest is read while
  // spinning, outside the mutex, and changed under it.
  const std::function<void(std::size_t)>* work_ = nullptr;
  std::atomic<std::uint64_t> round_{0};
  std::atomic<std::size_t> pending_{0};
  std::atomic<bool> quit_{false};
  std::vector<std::thread> threads_;
};

}  // namespace convert
