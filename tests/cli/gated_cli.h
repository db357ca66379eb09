#pragma once

// wavwiden-cli-gated as the tests that stop or kill it in the middle of a run
// start it (tests/cli/block_gate.cpp), the gate they hold it at, and the
// waits for what it has written so far. Needs WAVWIDEN_CLI_GATED, the built
// program's path, from the test's target.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/run_program.h"

namespace testing_support {

// The gate of wavwiden-cli-gated: a FIFO in a folder of its own, whose
// writing end the test holds. Each run of the program takes a byte from it
// after each block, before it looks at the stop, reads on or puts its
// output in place, and waits there for the next; closed, it lets every run
// go on to its end.
class BlockGate {
 public:
  BlockGate() : name_(dir_.File("gate")) {
    if (::mkfifo(name_.c_str(), 0600) != 0) std::abort();
    // Reading and writing: the program's open for reading does not wait.
    fd_ = ::open(name_.c_str(), O_RDWR | O_CLOEXEC);
    if (fd_ < 0) std::abort();
  }
  ~BlockGate() { Open(); }
  BlockGate(const BlockGate&) = delete;
  BlockGate& operator=(const BlockGate&) = delete;

  // What the program's environment names the gate with.
  std::string Env() const { return "WAVWIDEN_BLOCK_GATE=" + name_; }
  // Lets the runs past `blocks` more blocks.
  void Let(std::size_t blocks) {
    const std::string bytes(blocks, 'x');
    if (!bytes.empty() && ::write(fd_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
  }
  // Lets every run go on to its end.
  void Open() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  TempDir dir_;
  std::string name_;
  int fd_ = -1;
};

// wavwiden-cli-gated, started in cwd with args, held at gate.
inline StartedProgram GatedCli(const std::vector<std::string>& args, const std::string& cwd, const BlockGate& gate) {
  std::vector<std::string> argv = {WAVWIDEN_CLI_GATED};
  argv.insert(argv.end(), args.begin(), args.end());
  return StartedProgram(argv, cwd, -1, -1, {gate.Env()});
}

// How long a stopped or killed program may take to go: only a guard against
// one that never ends.
constexpr std::chrono::seconds kGone{30};

// Polls until predicate holds; false after 30 s, a guard against a run that
// never gets there. What a test waits for this way is a state the program
// reaches and then holds (at the gate, or waiting for a pipe), never a
// moment that passes.
template <class P>
bool WaitFor(P predicate) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

inline std::int64_t FileLength(const std::string& name) {
  struct stat st {};
  return ::stat(name.c_str(), &st) == 0 ? st.st_size : -1;
}

// The temporary file an output is written under, ".NAME.XXXXXX.part" in its
// folder, or an empty name while there is none.
inline std::string TemporaryOf(const TempDir& dir, const std::string& output) {
  for (const std::string& name : FolderListing(dir.path())) {
    if (name.rfind("." + output + ".", 0) == 0 && name.size() == output.size() + 13 &&
        name.compare(name.size() - 5, 5, ".part") == 0) {
      return dir.File(name);
    }
  }
  return {};
}

}  // namespace testing_support
