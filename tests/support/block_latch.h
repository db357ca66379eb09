#pragma once

// Holds a run between two blocks (convert::RunControl::between_blocks, the
// window's TForm1::BetweenBlocks) until the test lets it go on, so that what
// a test sees during a run follows from the order of events, never from how
// fast the machine is: the run cannot get past a block the test has not let
// it pass, and the test looks only once the run is held.
//
//   BlockLatch latch;
//   control.between_blocks = latch.Hook();   // the run's thread arrives here
//   ... start the run ...
//   ASSERT_TRUE(latch.WaitHeld(1));          // held after its first block
//   ... look at what the run has done so far, ask it to stop ...
//   latch.Let(1);                            // one more block, then held again
//   latch.Open();                            // on to its end
//
// The run's thread waits in the latch for as long as the test wants: a test
// that ends early must Open it before it waits for the run (the destructor
// opens it too).

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace testing_support {

class BlockLatch {
 public:
  BlockLatch() = default;
  BlockLatch(const BlockLatch&) = delete;
  BlockLatch& operator=(const BlockLatch&) = delete;
  ~BlockLatch() { Open(); }

  // What the run calls after each block.
  std::function<void()> Hook() {
    return [this] { Arrive(); };
  }

  // Waits until the run is held after its `blocks`th block. False only when
  // that has not happened after a minute: a run that hangs or never started.
  [[nodiscard]] bool WaitHeld(int blocks) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return arrived_ == blocks && waiting_; });
  }

  // Lets the run pass `blocks` more holds.
  void Let(int blocks = 1) {
    const std::lock_guard lock(mutex_);
    let_ += blocks;
    changed_.notify_all();
  }

  // Lets the run go to its end without holding it again.
  void Open() {
    const std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

  // Blocks the run has finished so far.
  int arrived() {
    const std::lock_guard lock(mutex_);
    return arrived_;
  }

 private:
  void Arrive() {
    std::unique_lock lock(mutex_);
    ++arrived_;
    waiting_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_ || let_ > 0; });
    if (!open_) --let_;
    waiting_ = false;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  int arrived_ = 0;
  int let_ = 0;
  bool waiting_ = false;
  bool open_ = false;
};

}  // namespace testing_support
