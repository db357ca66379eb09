#pragma once

#include <atomic>
#include <cstdio>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cli/batch_plan.h"
#include "cli/file_record.h"
#include "cli/file_result.h"
#include "cli/options.h"
#include "cli/output_file.h"
#include "cli/recorder.h"
#include "cli/terminal.h"
#include "cli/tree.h"
#include "convert/run.h"
#include "wav/input_choice.h"
#include "wav/sys.h"
#include "wav/wave_state.h"

namespace cli {

// What --verify holds the metadata chunks of an output to: hashes of their
// bytes as the run wrote them, those before the samples and those behind
// (with the pad byte after an odd count of sample bytes).
struct ChunkHashes {
  Hash64 before;
  Hash64 behind;
};

// "S24_3LE" or "S16_LE": the name ALSA gives an input's sample format.
std::string_view FormatName(wav::SampleFormat format);
// The sample format a mode writes for an input of the given format.
std::string_view OutputFormatName(convert::Mode mode, wav::SampleFormat input);

// Called on a run's thread between two blocks of every run a batch makes
// (convert::RunControl::between_blocks); unset, the runs go straight
// through. Set once, before any batch: the program's tests build it with a
// hook that holds its runs where a test wants them (tests/cli/block_gate.cpp).
void SetBetweenBlocks(std::function<void()> hook);

// One file of a command as it goes through the batch: what it is, what it
// waits for, what its conversion needs of it on the way, and its result.
struct FileJob : FileResult {
  PlannedFile source;
  FileWaits waits;  // the earlier files to wait for (Batch::Plan)
  // The input's device and inode, from the open that chose it (a named
  // input only): not asked of the file system again.
  std::optional<wav::FileId> input_id;
  convert::OutputShape shape;    // the output's rate and channels for this input
  std::atomic<int> position{0};  // of the run, 0 to 100
  std::atomic<bool> done{false};
};

// Converts one planned file of a command, as the window converts its input,
// into the file's result: whether the output may be written, the run, its
// verification, and the events and the record that tell what happened. One
// conversion serves every file of a command, from several threads at once.
class Conversion {
 public:
  // What the command decided for all of its files.
  struct Setting {
    // Looked at before each file is started and by each run between
    // blocks; wake_fd turns readable with it (StopSignals::wake_fd).
    const std::atomic<bool>* stop = nullptr;
    int wake_fd = -1;
    int data_fd = -1;              // the standard output as given, for the output WAV of -o -
    std::set<wav::FileId> inputs;  // every input of the command that exists
    std::FILE* bar = nullptr;      // where a file's own bar is drawn (a batch of one file), or null
    unsigned filter_threads = 1;   // for each run's filter (RunControl::filter_threads)
  };
  Conversion(const Options& options, const Setting& setting);

  // Converts f. written_before: an earlier file of the command put the same
  // output in place.
  void Convert(FileJob& f, bool written_before);
  // A stop came before the file was begun: so marked, and so counted.
  static void NotStarted(FileJob& f);

 private:
  using What = FileResult::Event::What;

  enum class Verdict { Write, Refuse, PassOver };

  // The descriptor a named input was chosen through (ChooseOpenInput), kept
  // for its run and closed when the file's conversion ends.
  struct HeldInput {
    explicit HeldInput(int held) : fd(held) {}
    ~HeldInput();
    HeldInput(const HeldInput&) = delete;
    HeldInput& operator=(const HeldInput&) = delete;
    int fd;
  };
  // The input a run reads: through the open that chose it where it is held,
  // else by its name.
  static convert::Source SourceOf(const std::string& name, const wav::InputChoice& choice);
  // The common end of every file, once its input (a named file or the
  // standard input) is chosen and its output shaped: whether the output may
  // be written, and the dry run, or the conversion and its summary.
  // chunks: a stream's metadata, as its walk passed it.
  void ConvertInto(FileJob& f, const wav::InputChoice& choice, wav::WaveState& state, const convert::Source& source,
                   bool written_before, const std::vector<wav::Chunk>* chunks = nullptr);
  // Reports the choice of an input: its header under -v, and why it cannot
  // be converted. True when it can. readable: the name a named input is
  // read by, to tell what a file that is no WAV file is; empty for a stream.
  bool Chosen(FileJob& f, const wav::InputChoice& choice, const wav::WaveState& state, Recorder& header,
              const std::string& readable);
  // Works out the output's rate and channels for the input's format (into
  // f.shape); says why not when the options ask for what the input cannot give.
  bool Shaped(FileJob& f, const wav::WaveState& state);
  // For --for: the rate the device takes for this input into f.shape, and
  // the events that tell the choice; returns the output's channel count, 0
  // for the input's.
  int FitDevice(FileJob& f, const wav::WaveState& state);
  // Whether the output may be written (replace: over a file); otherwise says
  // why not, or that the file is passed over.
  bool OutputAllowed(FileJob& f, bool written_before, bool& replace);
  // The summary of a converted file: its record, and the events that tell
  // it (what the input left open, what was clipped, verified, hashed).
  void Summarize(FileJob& f, wav::SampleFormat format, const wav::WaveState& state, const convert::RunResult& r);
  // May the output be written? replace tells whether it replaces a file;
  // refusal (the event that tells why) and code (the stable word for it)
  // are set with the verdict Refuse.
  Verdict CheckOutput(const FileJob& f, bool written_before, bool& replace, FileResult::Event& refusal,
                      std::string& code);
  // Writes the output: a named one under a temporary name, put in place
  // once written (and read back, with --verify); the standard output as the
  // run goes. chunks: a stream's metadata, as its walk passed it.
  bool WriteOutput(FileJob& f, bool replace, const convert::Source& source, wav::WaveState& state,
                   convert::RunResult& r, const std::vector<wav::Chunk>* chunks = nullptr);
  // Runs the conversion into sink (opened as open says): the run's bar, its
  // report under -v, and after it the notes on the metadata and the hash
  // --md5 prints. written and chunk_hashes, where given, take the hashes
  // --verify holds the output to.
  convert::RunResult RunInto(FileJob& f, const convert::Source& source, const convert::Sink& sink,
                             convert::OutputOpen open, wav::WaveState& state, const std::vector<wav::Chunk>* chunks,
                             Hash64* written, ChunkHashes* chunk_hashes);
  // What a run is told: when to stop, how to open its output, and what the
  // options ask of it besides (hash what it writes, keep the metadata).
  convert::RunControl ControlFor(convert::OutputOpen open, Md5* md5, Hash64* written,
                                 const std::vector<wav::Chunk>* chunks, const convert::OutputShape* shape) const;
  // Reads the output written under name back and holds it, for an input
  // that is a file, to the input's samples, and otherwise to what was
  // written (written: its hash). False, with the file's failure recorded,
  // where it differs.
  // Every byte that is not a sample is held to what the run meant to write:
  // the header (r.header) and the chunks kept before and behind the samples
  // (chunks: their hashes, as they were written).
  // Verified for an output written to the standard output: a regular file
  // whose header the run kept current is read back through a descriptor of
  // its own; anything else gets a line saying it is not verified (exit
  // status unchanged).
  bool StdoutVerified(FileJob& f, const wav::WaveState& state, const convert::Source& source,
                      const convert::RunResult& r, const Hash64* written, const ChunkHashes& chunks, bool input_too);
  // input_too: samples held to written are held to the input's as well
  // (words rounded from it, held to it only within the rounding).
  // reopened: the output open for reading already (the standard output's
  // file), closed here; -1: opened by name.
  bool Verified(FileJob& f, const wav::WaveState& state, const std::string& input, const std::string& name,
                const convert::RunResult& r, const Hash64* written, const ChunkHashes& chunks, bool input_too = false,
                int reopened = -1);
  // After a run: the chunks -v shows of the metadata kept, the warnings on
  // what was left out, the hash --md5 prints.
  void AfterRun(FileJob& f, const std::vector<convert::ChunkNote>& notes, Md5* md5);
  // A run that failed: its outcome and its code.
  void RunFailed(FileJob& f, const convert::RunResult& r, const wav::WaveState& state);
  // A dry run of the file into sink: the run's own checks, up to where it
  // would open its output. False, with the failure recorded as the run
  // records it, where one fails.
  bool DryRun(FileJob& f, const convert::Source& source, const convert::Sink& sink, wav::WaveState& state,
              const std::vector<wav::Chunk>* chunks);
  // A dry run's record and event for a file that would be written.
  void WouldWrite(FileJob& f, const wav::InputChoice& choice, const wav::WaveState& state, bool replace);
  // The record's formats, rates and channels, for the input and the output
  // (a run's, or what a dry run's would be).
  void Describe(FileJob& f, wav::SampleFormat format, const wav::WaveState& state,
                const wav::OutputFormat& output) const;
  // Marks a file's record: its status and, for anything but converted, why.
  static void Mark(FileJob& f, std::string_view status, std::string_view code);
  // Tells what happened to a file: an event with no argument but the
  // system's reason (error, an errno).
  static void Tell(FileJob& f, What what, int error = 0);
  // Tells an outcome of the engine, at a stage (state: the format fields
  // read; reason: a filter's own words).
  static void TellOutcome(FileJob& f, wav::Outcome outcome, Stage stage, const wav::WaveState& state, int error = 0,
                          const std::string& reason = {});
  // The lines of the engine's report, under -v.
  static void AddReport(FileJob& f, const std::vector<std::string>& lines);

  const Options& options_;
  const Setting setting_;
  Leftovers leftovers_;  // temporary files of runs that did not finish, beside our outputs
};

}  // namespace cli
