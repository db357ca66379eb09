// Linked with cli/main.cpp into wavwiden-cli-gated, the program as the tests
// that stop it in the middle of a run start it: every run waits at the gate
// WAVWIDEN_BLOCK_GATE names after each block (tests/support/block_gate.h).
// Without the variable the program runs as wavwiden-cli does.

#include <utility>

#include "cli/batch.h"
#include "tests/support/block_gate.h"

namespace {

[[maybe_unused]] const bool installed = [] {
  auto gate = testing_support::BlockGateFromEnvironment();
  if (!gate) return false;
  cli::SetBetweenBlocks(std::move(gate));
  return true;
}();

}  // namespace
