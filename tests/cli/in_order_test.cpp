// The files of a batch go to the printing in their order, whatever order
// their jobs finish in, and the printing is woken for a file only when it
// has something to print or at the end.

#include "cli/in_order.h"

#include <gtest/gtest.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <thread>
#include <vector>

#include "tests/support/thread_state.h"

namespace {

// The files finish in the order given, each with or without something to
// print; after each, what Wait says may be printed, where it does not wait
// (-1: it would wait, not asked).
TEST(InOrderPrinting, ReleasesTheFilesInTheirOrder) {
  struct Step {
    std::size_t file;
    bool worth;
    long ready;  // Wait(printed) afterwards, or -1
  };
  struct Case {
    const char* what;
    std::size_t files;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"in order, each with a line", 3, {{0, true, 1}, {1, true, 2}, {2, true, 3}}},
      // A later file waits for the earlier ones, then goes with them.
      {"the last first", 3, {{2, true, -1}, {1, true, -1}, {0, true, 3}}},
      // Silent files wake no one until one with a line, or the last, is
      // reached; then they go with it.
      {"silent files", 4, {{0, false, -1}, {1, false, -1}, {2, true, 3}, {3, false, 4}}},
      {"all silent", 3, {{1, false, -1}, {0, false, -1}, {2, false, 3}}},
      // Finishing a file with a line behind an unfinished one wakes no one.
      {"a line behind a gap", 3, {{0, false, -1}, {2, true, -1}, {1, false, 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cli::InOrderPrinting in_order(c.files);
    std::size_t printed = 0;
    for (const Step& step : c.steps) {
      in_order.Finished(step.file, step.worth);
      if (step.ready < 0) continue;
      printed = in_order.Wait(printed);
      EXPECT_EQ(printed, static_cast<std::size_t>(step.ready)) << "after file " << step.file;
    }
    EXPECT_EQ(printed, c.files);
  }
}

// The printing waits on its own thread while the jobs finish on theirs: a
// file with a line behind an unfinished one does not wake it, the one that
// closes the gap does, and both go at once. The test looks once the
// printing thread sleeps in Wait, or has come back from it.
TEST(InOrderPrinting, WakesThePrintingWhenTheGapCloses) {
  constexpr std::size_t kNotBack = 99;
  cli::InOrderPrinting in_order(3);
  in_order.Finished(0, false);
  in_order.Finished(2, true);
  std::atomic<std::size_t> woken_with{kNotBack};
  std::atomic<pid_t> printing_tid{0};
  std::thread printing([&] {
    printing_tid = testing_support::ThisThreadId();
    woken_with = in_order.Wait(0);
  });
  // The deadline is only a guard against a thread that never gets there.
  bool seen = false;
  for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       !seen && std::chrono::steady_clock::now() < deadline;) {
    seen = woken_with != kNotBack || (printing_tid != 0 && testing_support::ThreadSleeps(printing_tid));
    if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(seen) << "the printing thread neither slept nor came back";
  EXPECT_EQ(woken_with.load(), kNotBack) << "woken with a line still behind a gap";
  in_order.Finished(1, false);
  printing.join();
  EXPECT_EQ(woken_with.load(), 3u);
}

}  // namespace
