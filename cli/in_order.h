#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

namespace cli {

// Hands the files of a batch to the printing in their order, whatever order
// their jobs finish in. The printing thread is woken only when a file with
// something to print can be printed (every file before it has finished) and
// at the end: on a folder of short files under -q, a wake for every file took
// a processor's share from the jobs.
class InOrderPrinting {
 public:
  explicit InOrderPrinting(std::size_t files) : finished_(files, false), worth_(files, false) {}

  // From the job of file i, once its report is complete: worth_printing
  // tells whether it has anything to print.
  void Finished(std::size_t i, bool worth_printing);

  // On the printing thread, with the files before `printed` printed: waits
  // until there is something to print or every file has finished, and
  // returns how many files, from the first, may be printed now.
  std::size_t Wait(std::size_t printed);

 private:
  std::mutex mutex_;
  std::condition_variable printable_;
  std::vector<bool> finished_;
  std::vector<bool> worth_;
  std::size_t ready_ = 0;  // the files that may be printed, from the first
  bool to_print_ = false;  // one of them has something to print
};

}  // namespace cli
