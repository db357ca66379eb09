#pragma once

// The gate between the blocks of a run that the programs as the tests start
// them take from their environment (wavwiden-cli-gated, wavwiden-gated):
// with WAVWIDEN_BLOCK_GATE naming a gate, each run waits there after each
// block, before it looks at the stop and reads on, until the test lets it by.
// The test thereby holds a run at a block it chooses, from outside the
// process, and looks at the program only then.
//
// On Linux the gate is a FIFO: each run reads one byte from it after each
// block; the test writes a byte for each block it lets by, and closes its
// end to let every run go on to its end.
//
// On Windows (no FIFO) the gate is a file that the program looks at again
// and again: after its Nth block a run waits until the file holds at least
// N bytes; the test appends a byte for each block it lets by, and removes
// the file to let every run go on to its end. The count goes over every run
// of the process.

#include <functional>

namespace testing_support {

// The gate WAVWIDEN_BLOCK_GATE names, as a hook for between two blocks;
// empty when the variable is not set. A gate that cannot be opened ends the
// program with status 125 and a message naming it.
std::function<void()> BlockGateFromEnvironment();

}  // namespace testing_support
