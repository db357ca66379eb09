#include "cli/printer.h"

#include <cerrno>

#include "cli/language.h"
#include "cli/messages.h"
#include "cli/stdio.h"
#include "cli/terminal.h"

namespace cli {

Printer::Printer(const Console& console, bool json) : console_(console), json_(json) {}

void Printer::Flush() {
  // With -o -, out is the standard error, whose failures go unreported.
  if (std::fflush(console_.out) != 0 && output_error_ == 0 && console_.out != console_.err) output_error_ = errno;
}

void Printer::Print(const PlannedFile& source, const FileResult& result) {
  const bool last_on_out = PrintLines(source, result);
  if (json_) {
    PrintJson(source, result);
    Flush();
  } else if (last_on_out) {
    Flush();
  }
}

bool Printer::PrintLines(const PlannedFile& source, const FileResult& result) {
  using Line = FileResult::Line;
  bool last_on_out = false;
  for (const Line& line : result.lines) {
    if (json_ && line.kind == Line::Kind::Out) continue;  // the JSON line says it all
    if (line.kind == Line::Kind::Out) {
      std::fprintf(console_.out, "%s\n", line.text.c_str());
      last_on_out = true;
      continue;
    }
    Flush();  // what stdout got before stays before on a shared terminal
    switch (line.prefix) {
      case Line::Prefix::None:
        std::fprintf(console_.err, "%s\n", line.text.c_str());
        break;
      case Line::Prefix::File:
        std::fprintf(console_.err, "%s: %s: %s\n", kProgramName.data(), ShownInput(source.input).c_str(),
                     WithError(line.text, line.errnum).c_str());
        break;
      case Line::Prefix::Program:
        std::fprintf(console_.err, "%s: %s\n", kProgramName.data(), WithError(line.text, line.errnum).c_str());
        break;
    }
    std::fflush(console_.err);
    last_on_out = false;
  }
  return last_on_out;
}

void Printer::PrintJson(const PlannedFile& source, const FileResult& result) {
  FileRecord record = result.record;
  record.input = source.input;
  record.output = source.output;
  for (const FileResult::Line& line : result.lines) {
    if (line.kind == FileResult::Line::Kind::Problem && record.message.empty()) {
      record.message = InEnglish([&] { return WithError(line.english, line.errnum); });
    }
  }
  std::fprintf(console_.out, "%s\n", JsonLine(record).c_str());
}

}  // namespace cli
