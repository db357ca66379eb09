#pragma once

#include <string>

#include "wav/outcome.h"
#include "wav/wave_state.h"

namespace cli {

// When an outcome came about: choosing the input (its first reading), or the
// run, which reads the header a second time.
enum class Stage { Choice, Run };

// The cause for a failed file, as printed after "wavwiden-cli: INPUT: ", in the
// user's language (InEnglish gives the English).
// output is the output's name as printed; state holds the format fields read.
std::string Cause(wav::Outcome outcome, Stage stage, const std::string& output, const wav::WaveState& state);

// The cause with the system's reason appended, "cause (No space left on device)".
std::string WithError(const std::string& cause, int error);

}  // namespace cli
