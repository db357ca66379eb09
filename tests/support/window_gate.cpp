// Linked with app/main.cpp into wavwiden-gated, the window as the tests that
// look at it in the middle of a run start it: every run of its form waits at
// the gate WAVWIDEN_BLOCK_GATE names after each block
// (tests/support/block_gate.h). Without the variable the program runs as
// wavwiden does.

#include <utility>

#include "app/Main1.h"
#include "tests/support/block_gate.h"

namespace {

[[maybe_unused]] const bool installed = [] {
  auto gate = testing_support::BlockGateFromEnvironment();
  if (!gate) return false;
  SetDefaultBetweenBlocks(std::move(gate));
  return true;
}();

}  // namespace
