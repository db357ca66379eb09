#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "convert/chunk_note.h"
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

// What a file is that holds no format the header walk could take, by its
// first bytes.
enum class NotWaveKind {
  Empty,    // no byte at all
  NotRiff,  // does not start with "RIFF" (a text, an mp3, an RF64 file)
  NotWave,  // RIFF, of another form than "WAVE" (AVI, RMID)
  NoFmt,    // RIFF/WAVE with no "fmt " anywhere in head
  Wave,     // RIFF/WAVE with a "fmt " in it: the format it declares is the cause
};
// head: the file's first bytes, as many as were read (at least 65536 or all).
NotWaveKind WhatItIs(std::span<const std::uint8_t> head);

// What a named input that the walk refused (UnsupportedInput, NoFmtChunk at
// the choice) is instead of a WAV file, by its first bytes (WhatItIs); Wave
// where they are RIFF/WAVE as far as they go and Cause says it better.
NotWaveKind NotWaveOf(wav::Outcome outcome, std::span<const std::uint8_t> head);
// The form a RIFF file names (its bytes 8 to 11), or empty where it is too
// short to have one.
std::string RiffForm(std::span<const std::uint8_t> head);
// Why such an input is no WAV file (kind not Wave; form: RiffForm's), as
// printed after "wavwiden-cli: INPUT: ", in the user's language.
std::string NotWaveCause(NotWaveKind kind, const std::string& form);

// Why the run left out a metadata chunk (a note that is left_out()), as
// printed after "wavwiden-cli: INPUT: ", in the user's language.
std::string LeftOutCause(const convert::ChunkNote& note);
// A chunk the run kept, as -v shows it: "kept LIST (26 bytes, before the
// samples)", with the rate its positions were scaled to where they were.
std::string KeptLine(const convert::ChunkNote& note);

// The cause with the system's reason appended, "cause (No space left on device)".
std::string WithError(const std::string& cause, int error);

}  // namespace cli
