// The command line: which lines are accepted and what they ask for, and how
// every wrong one is answered (status 2, one line and a pointer to --help on
// stderr, nothing done).

#include "cli/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/run_program.h"
#include "tests/support/wav_bytes.h"

namespace {

using cli::ParseCommandLine;
using convert::Mode;

// Runs the parser on a line as main would hand it over, with the program's name in front. The
// parameter is taken by value, so this function owns the strings that argv points into until the
// parser returns. Parse({"-q", "a.wav"}) passes a count of 3 and four pointers, the last one null.
cli::ParsedCommandLine Parse(std::vector<std::string> args) {
  // This has to come before the loop below: inserting moves the strings, and pointers taken
  // earlier would no longer be valid.
  args.insert(args.begin(), "wavwiden-cli");
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  // The closing null is part of argv but not of the count, which is why the call uses args.size()
  // and not argv.size().
  argv.push_back(nullptr);
  return ParseCommandLine(static_cast<int>(args.size()), argv.data());
}

// An accepted line and what the parser must make of it. Rows fill the members by position, so a
// member added or moved here shifts the values in every row.
struct Good {
  std::vector<std::string> args;
  Mode mode;
  // Empty when the line has no -o/--output.
  std::string output;
  // Three flags of one type, which the compiler cannot tell apart in a row: "-fv" is true, true,
  // false in this order.
  bool force, verbose, quiet;
  std::vector<std::string> inputs;
};

TEST(CommandLine, AcceptsEveryWayOfWritingTheOptions) {
  // Names are bytes to the parser: the last row holds bytes that are not valid UTF-8 and expects
  // them back unchanged. The abbreviations --verb and --forc pass because a single option begins
  // with each, while --h in kBadLines is refused because two do.
  const Good cases[] = {
      {{"a.wav"}, Mode::S24LE, "", false, false, false, {"a.wav"}},
      {{"--s32", "a.wav", "b.wav"}, Mode::S32LE, "", false, false, false, {"a.wav", "b.wav"}},
      {{"--half", "a.wav"}, Mode::HalfRate, "", false, false, false, {"a.wav"}},
      // As in the window, half-rate wins over S32_LE in either order.
      {{"--s32", "--half", "a.wav"}, Mode::HalfRate, "", false, false, false, {"a.wav"}},
      {{"--half", "--s32", "a.wav"}, Mode::HalfRate, "", false, false, false, {"a.wav"}},
      {{"--half=drop", "a.wav"}, Mode::HalfRate, "", false, false, false, {"a.wav"}},
      {{"--half=filter", "--s32", "a.wav"}, Mode::HalfRateFilter, "", false, false, false, {"a.wav"}},
      // The last --half says how.
      {{"--half=filter", "--half", "a.wav"}, Mode::HalfRate, "", false, false, false, {"a.wav"}},
      // An optional value goes with "=" only: "filter" here is an INPUT.
      {{"--half", "filter", "a.wav"}, Mode::HalfRate, "", false, false, false, {"filter", "a.wav"}},
      {{"-o", "x.wav", "a.wav"}, Mode::S24LE, "x.wav", false, false, false, {"a.wav"}},
      {{"-ox.wav", "a.wav"}, Mode::S24LE, "x.wav", false, false, false, {"a.wav"}},
      {{"--output=x.wav", "a.wav"}, Mode::S24LE, "x.wav", false, false, false, {"a.wav"}},
      {{"a.wav", "--output", "x.wav"}, Mode::S24LE, "x.wav", false, false, false, {"a.wav"}},
      {{"-fv", "a.wav"}, Mode::S24LE, "", true, true, false, {"a.wav"}},
      {{"--force", "--quiet", "a.wav"}, Mode::S24LE, "", true, false, true, {"a.wav"}},
      {{"a.wav", "-q", "b.wav", "-f"}, Mode::S24LE, "", true, false, true, {"a.wav", "b.wav"}},
      {{"--verb", "--forc", "a.wav"}, Mode::S24LE, "", true, true, false, {"a.wav"}},  // unique abbreviations
      // After "--" everything is an INPUT, also a name that starts with '-'.
      {{"--", "-v.wav", "--s32"}, Mode::S24LE, "", false, false, false, {"-v.wav", "--s32"}},
      // "-" is the standard input, which needs an output name.
      {{"-", "-o", "x.wav"}, Mode::S24LE, "x.wav", false, false, false, {"-"}},
      {{"--half", "-o", "-", "-"}, Mode::HalfRate, "-", false, false, false, {"-"}},
      {{"-o", "-", "a.wav"}, Mode::S24LE, "-", false, false, false, {"a.wav"}},
      {{"caf\xe9.wav", "\x82\xa0.wav"}, Mode::S24LE, "", false, false, false, {"caf\xe9.wav", "\x82\xa0.wav"}},
  };
  for (const Good& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    const cli::ParsedCommandLine p = Parse(c.args);
    // ASSERT, not EXPECT: after a refusal the options mean nothing, so the test ends here and the
    // rows that follow are not tried.
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.options.mode, c.mode);
    EXPECT_EQ(p.options.output, c.output);
    EXPECT_EQ(p.options.force, c.force);
    EXPECT_EQ(p.options.verbose, c.verbose);
    EXPECT_EQ(p.options.quiet, c.quiet);
    EXPECT_EQ(p.options.inputs, c.inputs);
    // No row asks for help or the version, so both must stay off whatever else is given.
    EXPECT_FALSE(p.options.help);
    EXPECT_FALSE(p.options.version);
  }
}

// The table compares only the folder, the skipping and the number of jobs. What --parents and the
// two list options set is checked after the loop, on lines of their own.
TEST(CommandLine, TakesTheOptionsForWholeLibraries) {
  struct Case {
    std::vector<std::string> args;
    std::string out_dir;
    bool skip_existing;
    int jobs;  // 0: the default, one a processor
  };
  // 1 and 1024 are the ends of the range for --jobs; kBadLines has their neighbours 0 and 1025.
  // The row with --files0-from and no INPUT shows that a list is enough to make a line complete.
  const Case cases[] = {
      {{"lib"}, "", false, 0},
      {{"--out-dir", "out", "-j", "3", "--skip-existing", "lib"}, "out", true, 3},
      {{"--out-dir=out dir", "-j2", "lib"}, "out dir", false, 2},
      {{"lib", "--jobs", "1024", "--skip"}, "", true, 1024},
      {{"--jobs=1", "a.wav"}, "", false, 1},
      {{"--parents", "--out-dir", "out", "--files0-from", "-"}, "out", false, 0},
      {{"--files-from=list", "a.wav"}, "", false, 0},
  };
  for (const Case& c : cases) {
    // front() needs a row with at least one argument, which holds for each row here; kBadLines has
    // an empty one, so its loops join the arguments instead.
    SCOPED_TRACE(c.args.front());
    const cli::ParsedCommandLine p = Parse(c.args);
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.options.out_dir, c.out_dir);
    EXPECT_EQ(p.options.skip_existing, c.skip_existing);
    EXPECT_EQ(p.options.jobs, c.jobs);
  }
  // A list and an INPUT may stand on one line. Both list options store their name in files_from,
  // and files_from_nul tells which of them was used. The list's contents are not part of the
  // parse: inputs holds just "lib", the name on the line itself.
  const cli::Options lists = Parse({"--parents", "--out-dir", "out", "--files0-from", "-", "lib"}).options;
  EXPECT_TRUE(lists.parents);
  EXPECT_EQ(lists.files_from, "-");
  EXPECT_TRUE(lists.files_from_nul);
  EXPECT_EQ(lists.inputs, std::vector<std::string>{"lib"});
  // With --files-from the same field is filled and the flag stays false; a space inside the name
  // is kept, since it is one argument.
  const cli::Options lines = Parse({"--files-from=a list"}).options;
  EXPECT_FALSE(lines.parents);
  EXPECT_EQ(lines.files_from, "a list");
  EXPECT_FALSE(lines.files_from_nul);
  EXPECT_TRUE(lines.inputs.empty());
}

// These options lift the rule that an INPUT is needed, but not the other rules: "--bogus --help"
// is still refused, as kBadLines shows.
TEST(CommandLine, HelpAndVersionNeedNoInput) {
  EXPECT_TRUE(Parse({"--help"}).options.help);
  EXPECT_TRUE(Parse({"-h"}).ok);
  EXPECT_TRUE(Parse({"--version"}).options.version);
  EXPECT_TRUE(Parse({"--list-devices"}).options.list_devices);
  EXPECT_TRUE(Parse({"--list-devices"}).ok);

  // From here the built program runs, not just the parser, so the text must also reach stdout,
  // with nothing on stderr and status 0.
  const testing_support::Ran help = testing_support::RunCli({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, cli::Usage());
  EXPECT_EQ(help.err, "");

  const testing_support::Ran version = testing_support::RunCli({"--version"});
  EXPECT_EQ(version.status, 0);
  // The macro has to be a string literal, as it is joined to its neighbours at compile time. The
  // test and the program must be built with the same value.
  EXPECT_EQ(version.out, "wavwiden-cli " WAVWIDEN_VERSION "\n");
}

struct Bad {
  std::vector<std::string> args;
  std::string message;  // the reason printed before the pointer to --help
};

// Shared by the two tests below, so a row added here is tried both on the parser and on the built
// program. Where a line breaks several rules, the row fixes which reason is given: in "-o - - -"
// the first "-" is the output and the other two are INPUTs, and the answer is the single-INPUT
// one, not the one about the standard input given twice.
const Bad kBadLines[] = {
    {{}, "no INPUT given"},
    {{"-f", "-v"}, "no INPUT given"},
    {{"-o", "x.wav", "a.wav", "b.wav"}, "-o/--output works with a single INPUT only"},
    {{"a.wav", "-o"}, "option -o/--output needs a FILE"},
    {{"--output"}, "option -o/--output needs a FILE"},
    {{"-o", "", "a.wav"}, "the output name is empty"},
    {{"-o", "x.wav", "-o", "y.wav", "a.wav"}, "-o/--output given twice"},
    {{"-x", "a.wav"}, "unknown option -x"},
    {{"-fx", "a.wav"}, "unknown option -x"},
    {{"--s24", "a.wav"}, "unknown or ambiguous option --s24"},
    {{"--h", "a.wav"}, "unknown or ambiguous option --h"},  // --half or --help
    {{"--s32=yes", "a.wav"}, "option --s32 takes no value"},
    {{"--half=fir", "a.wav"}, "option --half takes drop or filter, not 'fir'"},
    {{"--force=1", "a.wav"}, "option --force takes no value"},
    {{"-q", "-v", "a.wav"}, "--quiet and --verbose exclude each other"},
    {{"--bogus", "--help"}, "unknown or ambiguous option --bogus"},
    {{"-j", "0", "a.wav"}, "-j/--jobs needs a number of files from 1 to 1024"},
    {{"-j", "1025", "a.wav"}, "-j/--jobs needs a number of files from 1 to 1024"},
    {{"--jobs=two", "a.wav"}, "-j/--jobs needs a number of files from 1 to 1024"},
    {{"-j", "-1", "a.wav"}, "-j/--jobs needs a number of files from 1 to 1024"},
    {{"a.wav", "-j"}, "option -j/--jobs needs a number"},
    {{"a.wav", "--out-dir"}, "option --out-dir needs a DIR"},
    {{"--out-dir=", "a.wav"}, "the output folder name is empty"},
    {{"--out-dir", "x", "--out-dir", "y", "a.wav"}, "--out-dir given twice"},
    {{"-o", "x.wav", "--out-dir", "d", "a.wav"}, "-o/--output and --out-dir exclude each other"},
    {{"-f", "--skip-existing", "a.wav"}, "--force and --skip-existing exclude each other"},
    {{"-"}, "the standard input (-) needs -o FILE, or -o - for the standard output"},
    {{"-", "a.wav"}, "the standard input (-) needs -o FILE, or -o - for the standard output"},
    {{"--out-dir", "d", "-"}, "the standard input (-) needs -o FILE, or -o - for the standard output"},
    {{"-", "-"}, "the standard input (-) can be only one INPUT"},
    {{"-o", "-", "-", "-"}, "-o/--output works with a single INPUT only"},
    {{"a.wav", "--for"}, "option --for needs a DEVICE"},
    {{"--for=", "a.wav"}, "the device name of --for is empty"},
    {{"--for", "hw:0", "--for", "hw:1", "a.wav"}, "--for given twice"},
    {{"--for", "hw:0", "--half", "a.wav"},
     "--for and --half exclude each other (--half writes the input's own format)"},
    {{"--list-devices", "a.wav"}, "--list-devices takes no INPUT"},
    {{"--list-devices=all"}, "option --list-devices takes no value"},
    {{"--parents", "a.wav"}, "--parents needs --out-dir DIR, the folder the INPUTs' paths are kept below"},
    {{"--parents=yes", "--out-dir", "d", "a.wav"}, "option --parents takes no value"},
    {{"--files-from"}, "option --files-from needs a FILE"},
    {{"a.wav", "--files0-from"}, "option --files0-from needs a FILE"},
    {{"--files0-from=", "a.wav"}, "the file name of --files0-from is empty"},
    {{"--files-from", "", "a.wav"}, "the file name of --files-from is empty"},
    {{"--files", "l"}, "unknown or ambiguous option --files"},
    {{"--files-from", "l", "--files0-from", "m"},
     "only one list of INPUTs (--files-from or --files0-from) may be given"},
    {{"--files-from", "l", "--files-from", "m"},
     "only one list of INPUTs (--files-from or --files0-from) may be given"},
    {{"-o", "x.wav", "--files-from", "l"}, "-o/--output works with a single INPUT only, not with a list of INPUTs"},
    {{"--files0-from", "-", "-"}, "the standard input (-) cannot be both the list of INPUTs and an INPUT"},
};

// Checks the parser's bare reason. The program's name in front and the pointer to --help are added
// outside it and are checked by the next test.
TEST(CommandLine, RefusesWrongLines) {
  for (const Bad& c : kBadLines) {
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    const cli::ParsedCommandLine p = Parse(c.args);
    // EXPECT lets the loop go on, so one run reports every row that is wrong.
    EXPECT_FALSE(p.ok);
    EXPECT_EQ(p.error, c.message);
  }
}

TEST(CommandLine, WrongLinesExitWithTwoAndOneLineAndConvertNothing) {
  testing_support::TempDir dir;
  // A real input in the folder: a wrong line must not convert it either.
  testing_support::WriteFile(dir.File("a.wav"),
                             testing_support::CanonicalWav(2, 48000, 24, testing_support::Noise(600, 1)));
  // The second INPUT for the row that names two. Each file holds 600 bytes of samples, which at 2
  // channels of 3 bytes is 100 frames.
  testing_support::WriteFile(dir.File("b.wav"),
                             testing_support::CanonicalWav(2, 48000, 24, testing_support::Noise(600, 2)));
  for (const Bad& c : kBadLines) {
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    // The rows use relative names, so the program has to run inside the folder for "a.wav" to be
    // the real file.
    const testing_support::Ran ran = testing_support::RunCli(c.args, testing_support::RunSettings().In(dir.path()));
    // 2 is kept apart from 1, the status that reruns_test.cpp expects when a file fails.
    EXPECT_EQ(ran.status, 2);
    EXPECT_EQ(ran.out, "");
    // Comparing the whole text rules out any further line. For "-x a.wav" it is "wavwiden-cli:
    // unknown option -x" and then the pointer to --help.
    EXPECT_EQ(ran.err, "wavwiden-cli: " + c.message + "\nTry 'wavwiden-cli --help' for more information.\n");
  }
  // One look after the loop is enough, because the rows share the folder and the test removes
  // nothing between them. The names are the default outputs of the two inputs and the ones the
  // rows give to -o.
  for (const char* name : {"a_LE.wav", "b_LE.wav", "x.wav", "y.wav"})
    EXPECT_FALSE(testing_support::Exists(dir.File(name))) << name;
}

}  // namespace
