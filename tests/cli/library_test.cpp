// cli_lib in process: the text helpers, and a whole command run on streams
// the test holds, with and without a terminal behind stderr.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cli/batch.h"
#include "cli/command.h"
#include "cli/output_file.h"
#include "cli/tree.h"
#include "tests/support/files.h"
#include "tests/support/wav_bytes.h"
#include "wav/sys.h"

namespace {

TEST(EscapeLine, KeepsTextAndShowsControlsAndBrokenBytesAsHex) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"RIFF", "RIFF"},
      {"ファイル書き込み終了", "ファイル書き込み終了"},
      {" freq=-1", " freq=-1"},
      {"\x1b[2J", "\\x1b[2J"},
      {"a\tb\r\n", "a\\x09b\\x0d\\x0a"},
      {"\x7f", "\\x7f"},
      {"\xc2\x9b"
       "31m",
       "\\xc2\\x9b31m"},         // C1 CSI, UTF-8 encoded
      {"\xc2\xa0", "\xc2\xa0"},  // U+00A0 is text
      {"\x9b"
       "31m",
       "\\x9b31m"},                         // a lone byte that is no UTF-8
      {"\xe3\x83", "\\xe3\\x83"},           // a character cut short
      {"\xc0\xaf", "\\xc0\\xaf"},           // an overlong '/'
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},  // a surrogate
      {"\xf0\x9f\x8e\xb5", "\xf0\x9f\x8e\xb5"},
      {std::string("da\0a", 4), "da\\x00a"},
  };
  for (const Case& c : cases) EXPECT_EQ(cli::EscapeLine(c.in), c.out) << c.in;
}

TEST(EscapeName, KeepsEveryByteButC0AndDel) {
  EXPECT_EQ(cli::EscapeName("caf\xe9.wav"), "caf\xe9.wav");
  EXPECT_EQ(cli::EscapeName("\x83\x65\x83\x58.wav"), "\x83\x65\x83\x58.wav");
  EXPECT_EQ(cli::EscapeName("a\nb\x1b\x7f.wav"), "a\\x0ab\\x1b\\x7f.wav");
}

// A run finds the leftovers of its output by the names TemporaryName gives:
// for every length of name, up to the longest a file system takes, where the
// temporary name keeps only the start of the output's.
TEST(TemporaryNames, AreKnownAsTheirOutputsAndNoOtherOnes) {
  for (const std::size_t length : {5u, 100u, 242u, 243u, 255u}) {
    const std::string last = std::string(length - 4, 'n') + ".wav";
    for (const std::string& output : {last, "out/" + last}) {
      SCOPED_TRACE(output);
      const std::string temporary = cli::TemporaryName(output);
      const std::string entry = temporary.substr(temporary.find_last_of('/') + 1);
      EXPECT_LE(entry.size(), 255u);
      EXPECT_TRUE(cli::IsTemporaryOf(entry, output));
      EXPECT_FALSE(cli::IsTemporaryOf(entry, "out/x" + last));
      EXPECT_FALSE(cli::IsTemporaryOf(entry.substr(1), output));
      EXPECT_FALSE(cli::IsTemporaryOf(entry + "~", output));
      std::string other = entry;
      other[other.size() - 7] = '-';  // the last of the six letters
      EXPECT_FALSE(cli::IsTemporaryOf(other, output));
    }
  }
}

// The letters come from a generator each thread seeds once: names follow
// one another without a repeat, in one thread and between threads.
TEST(TemporaryNames, DoNotRepeatWithinOrAcrossThreads) {
  std::vector<std::string> names[2];
  const auto make = [&](std::vector<std::string>& into) {
    for (int i = 0; i < 2000; ++i) into.push_back(cli::TemporaryName("out/take.wav"));
  };
  std::thread other(make, std::ref(names[1]));
  make(names[0]);
  other.join();
  std::set<std::string> all;
  for (const auto& list : names) {
    for (const std::string& name : list) {
      EXPECT_TRUE(cli::IsTemporaryOf(name.substr(4), "out/take.wav")) << name;
      all.insert(name);
    }
  }
  EXPECT_EQ(all.size(), 4000u);
}

// A temporary output ends in one of four ways, and each leaves the folder as
// it says: dropped, it is gone; put in place, its bytes are under the final
// name (over an old file only where told to replace it, the old file
// untouched otherwise and the temporary gone all the same); kept, it stays
// under its own name, unlocked, for the next run to clear away.
TEST(TemporaryOutput, LeavesTheFolderAsItsEndSays) {
  enum class End { Drop, PutInPlace, Replace, Keep };
  struct Case {
    const char* what;
    bool old_file;  // a file under the final name before
    End end;
    bool placed;              // what PutInPlace returns
    const char* final_bytes;  // under the final name afterwards, nullptr: none
    bool temporary_stays;
  };
  const Case cases[] = {
      {"dropped", false, End::Drop, false, nullptr, false},
      {"dropped beside an old file", true, End::Drop, false, "old", false},
      {"put in place", false, End::PutInPlace, true, "new", false},
      {"put in place where a file has turned up", true, End::PutInPlace, false, "old", false},
      {"put in place over the old file", true, End::Replace, true, "new", false},
      {"kept", false, End::Keep, false, nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::TempDir dir;
    const std::string final_name = dir.File("take.wav");
    if (c.old_file) testing_support::WriteFile(final_name, {'o', 'l', 'd'});
    std::string name;
    {
      cli::TemporaryOutput temporary(final_name);
      ASSERT_TRUE(temporary.Create());
      name = temporary.name();
      EXPECT_TRUE(cli::IsTemporaryOf(std::string(cli::LastPart(name)), final_name));
      ASSERT_EQ(wav::WriteAt(temporary.fd(), "new", 3, 0), 3);
      if (c.end == End::PutInPlace || c.end == End::Replace) {
        errno = 0;
        EXPECT_EQ(temporary.PutInPlace(c.end == End::Replace), c.placed);
        if (!c.placed) {
          EXPECT_EQ(errno, EEXIST);
        }
      }
      if (c.end == End::Keep) temporary.Keep();
    }
    if (c.final_bytes == nullptr) {
      EXPECT_FALSE(testing_support::Exists(final_name));
    } else {
      const std::string bytes(c.final_bytes);
      EXPECT_EQ(testing_support::ReadFile(final_name), testing_support::Bytes(bytes.begin(), bytes.end()));
    }
    EXPECT_EQ(testing_support::Exists(name), c.temporary_stays);
    // What was kept is let go: the next run's look for leftovers takes it.
    cli::Leftovers leftovers;
    const std::vector<cli::Leftovers::Removal> removed = leftovers.Clear(final_name);
    EXPECT_EQ(removed.size(), c.temporary_stays ? 1u : 0u);
    EXPECT_FALSE(testing_support::Exists(name));
  }
}

// A temporary held by a run under way is no leftover of another; and the
// file that a run created itself under the name a failed Create tried is
// removed only once it is taken as the temporary's own.
TEST(TemporaryOutput, RemovesOnlyWhatItHolds) {
  testing_support::TempDir dir;
  const std::string final_name = dir.File("take.wav");
  {
    cli::TemporaryOutput temporary(final_name);
    ASSERT_TRUE(temporary.Create());
    cli::Leftovers leftovers;
    EXPECT_TRUE(leftovers.Clear(final_name).empty());
    EXPECT_TRUE(testing_support::Exists(temporary.name()));
  }
  EXPECT_TRUE(testing_support::FolderListing(dir.path()).empty());

  const std::string missing = dir.File("sub/take.wav");
  for (const bool adopted : {false, true}) {
    SCOPED_TRACE(adopted ? "adopted" : "not adopted");
    std::string name;
    {
      cli::TemporaryOutput temporary(missing);
      errno = 0;
      ASSERT_FALSE(temporary.Create());
      EXPECT_EQ(errno, ENOENT);
      EXPECT_EQ(temporary.fd(), -1);
      name = temporary.name();
      std::filesystem::create_directories(dir.File("sub"));
      testing_support::WriteFile(name, {'r', 'u', 'n'});
      if (adopted) temporary.Adopt();
    }
    EXPECT_EQ(testing_support::Exists(name), !adopted);
    std::filesystem::remove_all(dir.File("sub"));
  }
}

// FileKeys gives what FileKey gives, name by name, with its folders looked
// up once: files, names that do not exist yet in folders that do and do
// not, links to files, to folders and to nothing, and names that climb out
// of a folder again.
TEST(FileKeys, GiveTheKeysFileKeyGives) {
  testing_support::TempDir dir;
  const std::string d = dir.path().string();
  std::filesystem::create_directories(d + "/in/deep");
  testing_support::WriteFile(d + "/in/a.wav",
                             testing_support::CanonicalWav(2, 48000, 24, testing_support::Noise(8, 1)));
  std::filesystem::create_symlink("a.wav", d + "/in/link.wav");
  std::filesystem::create_symlink("gone.wav", d + "/in/dangling.wav");
  std::filesystem::create_symlink("in", d + "/via");
  std::filesystem::create_symlink("in/deep", d + "/deeplink");
  const std::vector<std::string> names = {
      d + "/in/a.wav",         d + "/in/link.wav",        d + "/in/dangling.wav",  d + "/in/new.wav",
      d + "/via/a.wav",        d + "/via/new.wav",        d + "/via/deep/new.wav", d + "/deeplink/new.wav",
      d + "/in/deep/../a.wav", d + "/in/deep/../new.wav", d + "/out/new.wav",      d + "/out/sub/new.wav",
      d + "/via/out/new.wav",  d + "/in/a.wav/new.wav",   d + "/in/deep/..",       d + "/in/.",
      d + "/in/deep/",         d + "/in/new.wav",         d + "/out/new.wav"};
  cli::FileKeys keys;
  for (const std::string& name : names) EXPECT_EQ(keys.Key(name), cli::FileKey(name)) << name;
  // The same file by two names, and the same name to be in two spellings.
  EXPECT_EQ(keys.Key(d + "/via/a.wav"), keys.Key(d + "/in/link.wav"));
  EXPECT_EQ(keys.Key(d + "/via/out/x.wav"), keys.Key(d + "/in/out/x.wav"));
  EXPECT_NE(keys.Key(d + "/in/new.wav"), keys.Key(d + "/in/a.wav"));
}

// Runs the command in process, stdout and stderr into temporary files.
struct InProcess {
  int status;
  std::string out, err;
};

std::string Slurp(std::FILE* f) {
  std::rewind(f);
  std::string s;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
  std::fclose(f);
  return s;
}

InProcess RunInProcess(std::vector<std::string> args, bool terminal) {
  args.insert(args.begin(), "wavwiden-cli");
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  const int status = cli::RunCommand(static_cast<int>(args.size()), argv.data(), out, err, terminal);
  return {status, Slurp(out), Slurp(err)};
}

TEST(RunCommand, ConvertsAndReportsOnTheStreamsItIsGiven) {
  testing_support::TempDir dir;
  // Four blocks of stereo S16_LE: 32768 frames a block, whose widened form
  // fills the buffer.
  testing_support::WriteFile(dir.File("in.wav"),
                             testing_support::CanonicalWav(2, 44100, 16, testing_support::Noise(2 * 262144, 21)));

  InProcess r = RunInProcess({"--s32", dir.File("in.wav")}, true);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, dir.File("in.wav") + " -> " + dir.File("in_LE.wav") +
                       ": S16_LE -> S32_LE, 44100 Hz, 2 channels, 262144 samples (131072 frames)\n");
  // The bar after every block, then wiped.
  // Appended rather than "\r" + ...: GCC 12 at -O3 takes that for an
  // overlapping copy (-Wrestrict) where there is none.
  const std::string label = std::string("\r").append(dir.File("in.wav")).append(" [");
  std::string bar;
  for (const int percent : {0, 25, 50, 75, 100}) {
    const std::size_t filled = static_cast<std::size_t>(percent * 30 / 100);
    bar += label + std::string(filled, '#') + std::string(30 - filled, '.') + "] " + std::to_string(percent) + "%";
  }
  const std::size_t widest = label.size() - 1 + 30 + 6;
  EXPECT_EQ(r.err, bar + "\r" + std::string(widest, ' ') + "\r");

  r = RunInProcess({"--s32", dir.File("in.wav")}, true);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "wavwiden-cli: " + dir.File("in.wav") + ": the output " + dir.File("in_LE.wav") +
                       " exists (--force replaces it)\n");

  r = RunInProcess({"-q", "-f", "--half", dir.File("in.wav")}, true);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(testing_support::ReadFile(dir.File("in_HALF.wav")).size(), 46u + 262144u);

  r = RunInProcess({"--frobnicate"}, false);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err,
            "wavwiden-cli: unknown or ambiguous option --frobnicate\n"
            "Try 'wavwiden-cli --help' for more information.\n");
}

}  // namespace
