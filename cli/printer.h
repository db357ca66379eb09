#pragma once

#include <cstdio>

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
