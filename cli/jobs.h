#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace cli {

// Runs tasks 0 to count - 1 on a few threads, handing them out in order of
// their numbers; whoever waits for a task sees whatever it did.
class Jobs {
 public:
  explicit Jobs(std::size_t count) : done_(count, false) {}
  ~Jobs();  // waits for every thread to finish
  Jobs(const Jobs&) = delete;
  Jobs& operator=(const Jobs&) = delete;

  // Starts `threads` threads (no more than there are tasks) running work.
  void Start(int threads, std::function<void(std::size_t)> work);

  // Blocks until task i has finished. A task may wait for an earlier one: the
  // earliest unfinished task is always running, so this cannot deadlock.
  void WaitFor(std::size_t i);
  // The same for at most `timeout`; true when the task has finished.
  bool WaitFor(std::size_t i, std::chrono::milliseconds timeout);

 private:
  void Finished(std::size_t i);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<bool> done_;
  std::size_t next_ = 0;
  std::function<void(std::size_t)> work_;
  std::vector<std::thread> threads_;
};

}  // namespace cli
