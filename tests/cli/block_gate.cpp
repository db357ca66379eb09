// Linked with cli/main.cpp into wavwiden-cli-gated, the program as the tests
// that stop it in the middle of a run start it. With WAVWIDEN_BLOCK_GATE
// naming a FIFO, every run reads one byte from it after each block, before
// it looks at the stop and reads on: the test writes a byte for each block
// it lets by, and closes its end to let every run go on to its end. Without
// the variable the program runs as wavwiden-cli does.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "cli/batch.h"

namespace {

void WaitAtTheGate(int gate) {
  for (;;) {
    char byte = 0;
    const ssize_t got = ::read(gate, &byte, 1);
    // A stop signal interrupts the wait; the gate still decides.
    if (got < 0 && errno == EINTR) continue;
    return;  // a byte: one block more; the end: open for good
  }
}

[[maybe_unused]] const bool installed = [] {
  const char* name = std::getenv("WAVWIDEN_BLOCK_GATE");
  if (name == nullptr) return false;
  const int gate = ::open(name, O_RDONLY | O_CLOEXEC);
  if (gate < 0) {
    std::perror(name);
    std::exit(125);
  }
  cli::SetBetweenBlocks([gate] { WaitAtTheGate(gate); });
  return true;
}();

}  // namespace
