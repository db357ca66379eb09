#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cli/batch_plan.h"
#include "cli/conversion.h"
#include "cli/options.h"
#include "cli/printer.h"
#include "cli/progress.h"
#include "wav/sys.h"

namespace cli {

class Jobs;

// Converts the files the INPUTs of one command line stand for, several at a
// time, each as the window converts its input, and reports each on the
// console in the order of the files, whatever order they finish in.
class Batch {
 public:
  // stop, when given, is looked at before each file is started and by each
  // run between blocks; wake_fd, when given, turns readable with it and ends
  // a run's wait for a pipe (StopSignals::wake_fd).
  Batch(const Options& options, const Console& console, std::vector<PlannedFile> sources,
        const std::atomic<bool>* stop = nullptr, int wake_fd = -1);
  ~Batch();

  // Converts every file; false when any of them was not converted.
  bool ConvertAll();

  // The errno of the first failed write to out, or 0.
  int output_error() const { return printer_.output_error(); }

  // After ConvertAll, once a stop was asked for: what became of the files,
  // for the line that tells it where no file's own line does (StopLine).
  StopTally Stopped() const;

 private:
  // Asks the file system what the plan of the command needs, once, and
  // lays it out (PlanCommand): what each file waits for, and the inputs.
  void Plan();
  // Waits for the earlier files f waits for, and converts it unless a stop
  // came first.
  void Convert(FileJob& f);
  void DrawProgress();

  const Options& options_;
  Console console_;
  const std::atomic<bool>* stop_;
  int wake_fd_;
  int data_fd_;  // the standard output as given, for the output WAV of -o -
  std::vector<std::unique_ptr<FileJob>> files_;
  std::set<wav::FileId> inputs_;  // every input of the command that exists
  Jobs* jobs_ = nullptr;
  bool bar_per_file_ = false;                    // a batch of one file shows that file's bar
  std::unique_ptr<BatchProgressLine> progress_;  // a batch of several, one line for all
  std::chrono::steady_clock::time_point start_;
  Printer printer_;                         // in the order of the files
  std::unique_ptr<Conversion> conversion_;  // made once the command is planned
};

}  // namespace cli
