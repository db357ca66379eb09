#pragma once

#include <sys/types.h>

#include <cstdio>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/options.h"
#include "convert/run.h"
#include "wav/wave_state.h"

namespace cli {

// Where a batch writes: summaries and the verbose report to out, errors and
// the progress bar to err. The bar is drawn only when progress is true (err is
// a terminal and the user did not ask for quiet).
struct Console {
  std::FILE* out = stdout;
  std::FILE* err = stderr;
  bool progress = false;
};

// An engine report line made safe for a terminal: control characters (C0,
// DEL, C1) and bytes that are not UTF-8 become \xNN, so a crafted chunk id
// cannot send escape sequences. Valid UTF-8 text, Japanese included, passes.
std::string EscapeLine(std::string_view line);

// A file name for a message: its bytes as given, whatever the encoding, but
// C0 controls and DEL as \xNN so that one message stays one line.
std::string EscapeName(std::string_view name);

// "S24_3LE" or "S16_LE": the name ALSA gives an input's sample format.
std::string_view FormatName(wav::SampleFormat format);
// The sample format a mode writes for an input of the given format.
std::string_view OutputFormatName(convert::Mode mode, wav::SampleFormat input);

// Converts the INPUTs of one command line, one after the other, each as the
// window converts its input, and reports each on the console.
class Batch {
 public:
  Batch(const Options& options, const Console& console);

  // Converts one INPUT into the name -o gave, or else its default output
  // name. False, after one error line, when it was not converted.
  bool ConvertOne(const std::string& input);

  // The errno of the first failed write to out, or 0.
  int output_error() const { return output_error_; }

 private:
  using FileId = std::pair<dev_t, ino_t>;

  // Why the output must not be written, or an empty string when it may.
  std::string CheckOutput(const std::string& input, const std::string& output);

  void Flush();
  void Fail(const std::string& input, const std::string& cause, int error = 0);
  void PrintReport(const std::string& input, const std::vector<std::string>& lines);

  const Options& options_;
  Console console_;
  std::set<FileId> inputs_;   // every INPUT of the command line that exists
  std::set<FileId> written_;  // the outputs this batch has written
  int output_error_ = 0;
};

}  // namespace cli
