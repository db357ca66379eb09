#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/file_record.h"
#include "cli/messages.h"
#include "convert/chunk_note.h"
#include "wav/header_reader.h"
#include "wav/outcome.h"
#include "wav/sys.h"
#include "wav/wave_state.h"

namespace cli {

// What became of one file of a command, as its conversion hands it to the
// printers: what happened, in the order it happened (its events), and the
// record --json prints. No word of it is chosen here: the printers turn the
// events into lines, in the user's language, and into the JSON line.
struct FileResult {
  // One thing the conversion of a file tells, on one line (the engine's
  // report on as many as it has). The fields an event uses are
  // named beside its kind; the file's input and output are the printer's own
  // (PlannedFile), and what the record holds (formats, rates, channels,
  // frames, verification, hash) is read from the record.
  struct Event {
    enum class What {
      // On out, for people (the JSON line stands for them with --json).
      Report,        // lines: the engine's report (of the header walk, of the run), under -v
      ChunkKept,     // chunk: a metadata chunk the run kept, under -v
      PassedOver,    // the output exists and --skip-existing passes the file over
      WouldConvert,  // a dry run's line: replace, input_channels
      Converted,     // the summary: count (samples), input_channels, rate_changes
      Verified,      // --verify read the output back and held it (record.verified)
      Md5,           // --md5's line (record.md5)

      // On err, telling what was chosen: never a failure, nor --json's message.
      DeviceChoice,         // --for's choice: name (the device), format, rate, channels, input_rate, input_channels
      DeviceDropsChannels,  // name (the device), channels, input_channels

      // On err: problems, the first of which is --json's message. Warnings
      // (a converted file's) are among them.
      Outcome,               // outcome, stage, state, text (a filter's reason), errnum: the outcome's cause
      NotWave,               // not_wave, text (the form of a RIFF file, its 4 bytes): what the input is instead
      InputNotAFile,         // kind: the input is a folder, a FIFO, ...
      FolderUnreadable,      // errnum
      ChannelNotInInput,     // count (the channel --map takes), input_channels
      RateTooLarge,          // count (the output's channels), rate
      InputRateZero,         // rate (the rate asked for): the input's header declares 0 Hz
      OutputIsAnotherInput,  //
      OutputWrittenBefore,   //
      OutputExists,          //
      OutputDanglingLink,    //
      OutputNotAFile,        // kind
      OutputUnreachable,     // errnum
      LeftoverRemoved,       // name: a temporary an unfinished run left; after the program's name alone
      LeftoverNotRemoved,    // name, errnum; after the program's name alone
      StoppedPartway,        // name (the temporary kept), replace
      ReaderGone,            // errnum: the program reading the standard output
      OutputUnreadable,      // errnum: --verify cannot read the output back
      OutputShorter,         // --verify: shorter than what was written
      OutputLength,          // --verify: count (its length), expected (what was written)
      OutputHeaderDiffers,   // --verify: name (the header's field)
      OutputChunksBefore,    // --verify: the chunks before the samples differ
      OutputChunksBehind,    // --verify: the chunks or pad byte after the samples differ
      OutputHeaderWrong,     // --verify: the header does not describe the file
      OutputOtherSamples,    // --verify: other samples than were written
      InputUnopenedAgain,    // errnum: --verify cannot open the input to hold the output to
      InputNotHeld,          // errnum: --verify cannot hold the output to the input
      OutputDiffersAtFrame,  // --verify: count (the first frame that differs)
      StdoutDiffers,         // --verify: the standard output's file, read back, differs from what was written
      StdoutNotVerified,     // --verify: the standard output (a pipe, a terminal) cannot be read back
      PartialFrame,          // count: the bytes of a frame the input ends inside
      EmptyData,             // empty_data: how a data chunk that declares no samples was read
      Clipped,               // count, filtered
      ChunkLeftOut,          // chunk: a metadata chunk the run left out (the last kind: the tests count up to it)
    };
    What what;
    int errnum = 0;  // the system's reason, named after the line
    std::string text{};
    std::vector<std::string> lines{};
    std::string name{};
    std::string format{};
    std::int64_t count = 0;
    std::int64_t expected = 0;
    std::uint32_t rate = 0;
    std::uint32_t input_rate = 0;
    int channels = 0;
    int input_channels = 0;
    bool replace = false;       // the output replaces a file
    bool rate_changes = false;  // the summary shows the input's rate too
    bool filtered = false;      // samples clipped by the low-pass filter
    bool rf64_would = false;    // Outcome OutputTooLarge: --rf64 always would have written it
    wav::Outcome outcome = wav::Outcome::Ok;
    Stage stage = Stage::Choice;
    wav::WaveState state{};  // the format fields read, for the cause of an outcome
    NotWaveKind not_wave = NotWaveKind::Wave;
    wav::FileKind kind = wav::FileKind::Regular;
    wav::EmptyData empty_data = wav::EmptyData::None;
    convert::ChunkNote chunk{};
  };

  std::vector<Event> events;
  bool ok = false;           // converted, or what the options ask for done (a dry run, a file passed over)
  bool wrote = false;        // the output was put in place
  bool converted = false;    // the run went to its end (wrote counts it)
  bool interrupted = false;  // a stop ended the run; its partial output is named
  bool not_started = false;  // a stop came before the file was begun
  FileRecord record;         // the same for --json
};

}  // namespace cli
