#pragma once

#include <string>
#include <vector>

#include "cli/file_record.h"

namespace cli {

// What became of one file of a command, as its conversion hands it to the
// printers: the lines for people (each error in the user's language and in
// English), and the record --json prints.
struct FileResult {
  // A line of one file's report: for out, as printed; for err, the cause
  // after its prefix and the errno to name after it.
  struct Line {
    enum class Kind {
      Out,      // on out, as printed: a summary, -v's report
      Problem,  // on err: an error, or a warning; the first is --json's message
      Note,     // on err, but no failure: what --for chose, or a warning --json leaves out
    };
    // What an err line comes after.
    enum class Prefix {
      File,     // "wavwiden-cli: INPUT: "
      Program,  // "wavwiden-cli: " alone
      None,     // nothing: the line as it is
    };
    Kind kind = Kind::Out;
    std::string text{};  // on err, in the user's language
    int errnum = 0;      // on err, the system's reason to name after it
    Prefix prefix = Prefix::File;
    std::string english{};  // a Problem's in English, for --json
  };

  std::vector<Line> lines;
  bool ok = false;           // converted, or what the options ask for done (a dry run, a file passed over)
  bool wrote = false;        // the output was put in place
  bool converted = false;    // the run went to its end (wrote counts it)
  bool interrupted = false;  // a stop ended the run; its partial output is named
  bool not_started = false;  // a stop came before the file was begun
  FileRecord record;         // the same for --json
};

}  // namespace cli
