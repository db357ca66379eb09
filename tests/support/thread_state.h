#pragma once

// Whether a thread of this process sleeps in the kernel, for a test that
// must see a thread waiting where the code has no hook to hold it: once the
// thread has started a call that can only go on by what the test does next
// (a condition the test has not yet met, a pipe it has not yet fed), the
// thread asleep is the thread waiting there, however fast the machine.

#include <sys/types.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace testing_support {

// This thread's id, as the kernel knows it (for ThreadSleeps).
inline pid_t ThisThreadId() { return ::gettid(); }

// True while thread tid of this process sleeps in the kernel, waiting for
// something (state S in /proc/self/task/TID/stat).
inline bool ThreadSleeps(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const std::size_t after_name = line.rfind(')');
  return after_name != std::string::npos && line.compare(after_name, 3, ") S") == 0;
}

}  // namespace testing_support
