#pragma once

#include <atomic>
#include <cstdio>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cli/options.h"
#include "cli/terminal.h"
#include "convert/run.h"
#include "wav/posix_file.h"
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

// "S24_3LE" or "S16_LE": the name ALSA gives an input's sample format.
std::string_view FormatName(wav::SampleFormat format);
// The sample format a mode writes for an input of the given format.
std::string_view OutputFormatName(convert::Mode mode, wav::SampleFormat input);

// Converts the INPUTs of one command line, one after the other, each as the
// window converts its input, and reports each on the console.
class Batch {
 public:
  // stop, when given, is looked at by each run between blocks.
  Batch(const Options& options, const Console& console, const std::atomic<bool>* stop = nullptr);

  // Converts one INPUT into the name -o gave, or else its default output
  // name. False, after one error line, when it was not converted.
  bool ConvertOne(const std::string& input);

  // The errno of the first failed write to out, or 0.
  int output_error() const { return output_error_; }

 private:
  // Why the output must not be written, or an empty string when it may.
  std::string CheckOutput(const std::string& input, const std::string& output);

  void Flush();
  void Fail(const std::string& input, const std::string& cause, int error = 0);
  void PrintReport(const std::string& input, const std::vector<std::string>& lines);

  const Options& options_;
  Console console_;
  const std::atomic<bool>* stop_;
  std::set<wav::FileId> inputs_;   // every INPUT of the command line that exists
  std::set<wav::FileId> written_;  // the outputs this batch has written
  int output_error_ = 0;
};

}  // namespace cli
