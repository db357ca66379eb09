// The printers on plain results, with no conversion behind them: which line
// goes where, after which prefix, and what --json makes of them.

#include "cli/printer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

using cli::FileResult;
using What = FileResult::Event::What;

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

// A converted file with a report line, --for's two notes, two warnings and
// its summary: every place of a line and every prefix.
FileResult Mixed() {
  FileResult r;
  r.ok = true;
  r.record.status = cli::kConverted;
  r.record.input_format = "S16_LE";
  r.record.output_format = "S24_LE";
  r.record.input_rate = r.record.output_rate = 44100;
  r.record.channels = 2;
  r.record.frames = 10;
  r.events.push_back({.what = What::Report, .lines = {"report"}});
  r.events.push_back({.what = What::DeviceChoice,
                      .name = "hw:0",
                      .format = "S24_LE",
                      .rate = 48000,
                      .input_rate = 44100,
                      .channels = 2,
                      .input_channels = 2});
  r.events.push_back({.what = What::DeviceDropsChannels, .name = "hw:0", .channels = 2, .input_channels = 6});
  r.events.push_back({.what = What::Clipped, .count = 3});
  r.events.push_back({.what = What::LeftoverNotRemoved, .errnum = 2, .name = "in_LE.wav.part"});
  r.events.push_back({.what = What::Converted, .count = 20, .input_channels = 2});
  return r;
}

TEST(Printer, PeopleGetEveryLineWhereItBelongs) {
  const Printed p = PrintOne(Mixed(), false);
  EXPECT_EQ(p.out,
            "in.wav: report\n"
            "in.wav -> in_LE.wav: S16_LE -> S24_LE, 44100 Hz, 2 channels, 20 samples (10 frames)\n");
  EXPECT_EQ(p.err,
            "hw:0 takes S24_LE, 48000 Hz, 2 channels: converting in.wav from 44100 Hz, 2 channels\n"
            "wavwiden-cli: in.wav: warning: hw:0 takes at most 2 channels: only the first 2 of the input's 6 are kept\n"
            "wavwiden-cli: in.wav: 3 samples clipped at full scale\n"
            "wavwiden-cli: cannot remove in_LE.wav.part, left by a run that did not finish (No such file or "
            "directory)\n");
}

TEST(Printer, JsonTakesTheFirstProblemInEnglishAndNoNote) {
  const Printed p = PrintOne(Mixed(), true);
  // The lines for out are the JSON line's; those for err stay.
  EXPECT_EQ(p.out.find("samples ("), std::string::npos) << p.out;
  EXPECT_NE(p.out.find("\"input\":\"in.wav\",\"output\":\"in_LE.wav\",\"status\":\"converted\""), std::string::npos)
      << p.out;
  EXPECT_NE(p.out.find("\"message\":\"3 samples clipped at full scale\""), std::string::npos) << p.out;
  EXPECT_EQ(p.out.back(), '\n');
  EXPECT_EQ(p.out.find('\n'), p.out.size() - 1) << "one line a file";
  EXPECT_NE(p.err.find("wavwiden-cli: in.wav: 3 samples clipped at full scale\n"), std::string::npos);

  // Notes alone give no message; nor does a file with no line at all.
  FileResult noted;
  noted.record.status = cli::kConverted;
  noted.events.push_back({.what = What::DeviceDropsChannels, .name = "hw:0", .channels = 2, .input_channels = 6});
  EXPECT_EQ(PrintOne(noted, true).out.find("\"message\""), std::string::npos);
  FileResult quiet;
  quiet.record.status = cli::kConverted;
  const Printed q = PrintOne(quiet, false);
  EXPECT_EQ(q.out, "");
  EXPECT_EQ(q.err, "");
}

// Every kind of event has its words: one that a printer meets with no case
// of its own would print an empty line, or a prefix with nothing after it.
TEST(Printer, EveryKindOfEventIsWorded) {
  FileResult::Event e{.what = What::Report,
                      .text = "line",
                      .lines = {"line"},
                      .name = "name",
                      .format = "S24_LE",
                      .count = 2,
                      .expected = 3,
                      .rate = 48000,
                      .input_rate = 44100,
                      .channels = 2,
                      .input_channels = 2,
                      .outcome = wav::Outcome::ReadFailed,
                      .not_wave = cli::NotWaveKind::NotRiff,
                      .kind = wav::FileKind::Fifo,
                      .empty_data = wav::EmptyData::NoSamples};
  e.chunk.id = "LIST";
  e.chunk.bytes = 26;
  for (int i = 0; i <= static_cast<int>(What::ChunkLeftOut); ++i) {
    e.what = static_cast<What>(i);
    e.chunk.kind = e.what == What::ChunkLeftOut ? convert::ChunkNote::Kind::PastTheEnd : convert::ChunkNote::Kind::Kept;
    FileResult r;
    r.events.push_back(e);
    const Printed p = PrintOne(r, false);
    const std::string line = p.out + p.err;
    SCOPED_TRACE("event " + std::to_string(i) + ": " + line);
    ASSERT_GT(line.size(), 1U);
    EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line an event";
    EXPECT_EQ(line.find(": \n"), std::string::npos) << "words after the prefix";
  }
}

}  // namespace
