// The printers on plain results, with no conversion behind them: which line
// goes where, after which prefix, and what --json makes of them.

#include "cli/printer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

using cli::FileResult;
using Line = FileResult::Line;

// What a printer wrote to out and err, read back from two temporary files.
struct Printed {
  std::string out;
  std::string err;
};

std::string ReadBack(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string s;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
  std::fclose(f);
  return s;
}

Printed PrintOne(const FileResult& result, bool json) {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  cli::Printer printer(cli::Console{out, err, false}, json);
  cli::PlannedFile source;
  source.input = "in.wav";
  source.output = "in_LE.wav";
  printer.Print(source, result);
  EXPECT_EQ(printer.output_error(), 0);
  return {ReadBack(out), ReadBack(err)};
}

// A converted file with a report line, a --for note, two warnings and its
// summary: every kind of line and every prefix.
FileResult Mixed() {
  FileResult r;
  r.ok = true;
  r.record.status = cli::kConverted;
  r.lines.push_back({.text = "in.wav: report"});
  r.lines.push_back({.kind = Line::Kind::Note, .text = "hw:0 takes S24_LE", .prefix = Line::Prefix::None});
  r.lines.push_back({.kind = Line::Kind::Note, .text = "warning: a note", .prefix = Line::Prefix::File});
  r.lines.push_back({.kind = Line::Kind::Problem, .text = "first", .english = "first in English"});
  r.lines.push_back({.kind = Line::Kind::Problem,
                     .text = "second",
                     .errnum = 2,
                     .prefix = Line::Prefix::Program,
                     .english = "second in English"});
  r.lines.push_back({.text = "in.wav -> in_LE.wav: summary"});
  return r;
}

TEST(Printer, PeopleGetEveryLineWhereItBelongs) {
  const Printed p = PrintOne(Mixed(), false);
  EXPECT_EQ(p.out, "in.wav: report\nin.wav -> in_LE.wav: summary\n");
  EXPECT_EQ(p.err,
            "hw:0 takes S24_LE\n"
            "wavwiden-cli: in.wav: warning: a note\n"
            "wavwiden-cli: in.wav: first\n"
            "wavwiden-cli: second (No such file or directory)\n");
}

TEST(Printer, JsonTakesTheFirstProblemInEnglishAndNoNote) {
  const Printed p = PrintOne(Mixed(), true);
  // The lines for out are the JSON line's; those for err stay.
  EXPECT_EQ(p.out.find("summary"), std::string::npos) << p.out;
  EXPECT_NE(p.out.find("\"input\":\"in.wav\",\"output\":\"in_LE.wav\",\"status\":\"converted\""), std::string::npos)
      << p.out;
  EXPECT_NE(p.out.find("\"message\":\"first in English\""), std::string::npos) << p.out;
  EXPECT_EQ(p.out.back(), '\n');
  EXPECT_EQ(p.out.find('\n'), p.out.size() - 1) << "one line a file";
  EXPECT_NE(p.err.find("wavwiden-cli: in.wav: first\n"), std::string::npos);

  // Notes alone give no message; nor does a file with no line at all.
  FileResult noted;
  noted.record.status = cli::kConverted;
  noted.lines.push_back({.kind = Line::Kind::Note, .text = "warning: a note"});
  EXPECT_EQ(PrintOne(noted, true).out.find("\"message\""), std::string::npos);
  FileResult quiet;
  quiet.record.status = cli::kConverted;
  const Printed q = PrintOne(quiet, false);
  EXPECT_EQ(q.out, "");
  EXPECT_EQ(q.err, "");
}

}  // namespace
