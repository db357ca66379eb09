#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include "cli/file_result.h"
#include "cli/tree.h"

namespace cli {

// Where a batch writes: summaries and the verbose report to out, errors and
// the progress to err. Progress is drawn only when progress is true (err is
// a terminal and the user did not ask for quiet).
struct Console {
  std::FILE* out = stdout;
  std::FILE* err = stderr;
  bool progress = false;
};

// What a stop left of a command's files.
struct StopTally {
  bool interrupted = false;     // a run was cut short (and its line named its partial output)
  std::size_t converted = 0;    // files whose run went to its end
  std::size_t not_started = 0;  // files the stop came before
};
// The line that tells what a stop left where no file's own line does
// (nothing was converted; or every file had ended, so the outputs are
// complete; or some were never started), in the user's language. Empty where
// a file's line said it: a run that the stop cut short names its partial
// output.
std::string StopLine(const StopTally& tally);

// Turns files' results into what the user reads: the lines for people on
// out and err, or with --json the err lines and one JSON line a file on out
// (its record, with the first problem's English as its message).
class Printer {
 public:
  Printer(const Console& console, bool json);
  void Print(const PlannedFile& source, const FileResult& result);
  // The errno of the first failed write to out, or 0.
  int output_error() const { return output_error_; }

 private:
  // The lines for people: those on out (all but with --json) and those on
  // err. True when the last went to out.
  bool PrintLines(const PlannedFile& source, const FileResult& result);
  // --json's line: the record, with the first problem's English as its message.
  void PrintJson(const PlannedFile& source, const FileResult& result);
  void Flush();

  Console console_;
  bool json_;
  int output_error_ = 0;
};

}  // namespace cli
