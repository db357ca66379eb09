#include "cli/in_order.h"

namespace cli {

void InOrderPrinting::Finished(std::size_t i, bool worth_printing) {
  bool wake = false;
  {
    // Whoever finishes a file moves the mark over it and every finished file
    // after it, so the last to finish of a run of files moves it over all.
    const std::lock_guard<std::mutex> lock(mutex_);
    finished_[i] = true;
    worth_[i] = worth_printing;
    while (ready_ < finished_.size() && finished_[ready_]) {
      if (worth_[ready_]) to_print_ = true;
      ++ready_;
    }
    wake = ready_ == finished_.size() || to_print_;
  }
  if (wake) printable_.notify_one();
}

std::size_t InOrderPrinting::Wait(std::size_t printed) {
  std::unique_lock<std::mutex> lock(mutex_);
  printable_.wait(lock, [&] { return ready_ == finished_.size() || (ready_ > printed && to_print_); });
  to_print_ = false;
  return ready_;
}

}  // namespace cli
