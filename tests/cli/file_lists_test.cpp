// A library handed over as lists of names (--files-from, --files0-from), as
// find, a scheduler's array job or a split of a listing gives them, and
// --parents, which keeps each name's path below --out-dir so that every part
// of a list lands where the whole library would.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "cli/name_list.h"
#include "cli/tree.h"
#include "tests/support/files.h"
#include "tests/support/run_program.h"
#include "tests/support/wav_bytes.h"

namespace {

using testing_support::Bytes;
using testing_support::CanonicalWav;
using testing_support::Exists;
using testing_support::Noise;
using testing_support::Ran;
using testing_support::ReadFile;
using testing_support::RunCli;
using testing_support::RunSettings;
using testing_support::RunShell;
using testing_support::TempDir;
using testing_support::TreeListing;
using testing_support::WriteFile;

// Non-ASCII bytes: UTF-8 Japanese, and a Latin-1 byte that is no UTF-8.
const std::string kKana = "\xe3\x83\x86\xe3\x82\xb9\xe3\x83\x88";  // テスト
const std::string kLatin1 = "caf\xe9";

// A library of nested folders, names with blanks, non-ASCII bytes and an
// upper-case extension, a file that is no WAV file (it fails), a text file.
void MakeLibrary(const std::string& lib) {
  for (const std::string& folder :
       std::vector<std::string>{"", "/Sub Dir", "/Sub Dir/" + kKana, "/" + kLatin1, "/a", "/a/b"}) {
    ::mkdir((lib + folder).c_str(), 0777);
  }
  std::uint32_t seed = 1;
  for (const std::string& name :
       std::vector<std::string>{"/take1.wav", "/Sub Dir/take1.wav", "/Sub Dir/" + kKana + "/" + kKana + " 2.wav",
                                "/" + kLatin1 + "/x.WAV", "/a/take1.wav", "/a/b/deep.wav"}) {
    WriteFile(lib + name, CanonicalWav(2, 48000, seed % 2 == 0 ? 16 : 24, Noise(600 + 6 * seed, seed)));
    ++seed;
  }
  WriteFile(lib + "/a/broken.wav", {'R', 'I', 'F', 'F'});
  WriteFile(lib + "/a/notes.txt", {'n', '\n'});
}

// Every file below a folder with its bytes ("path/" for a folder).
std::map<std::string, Bytes> Tree(const std::string& folder) {
  std::map<std::string, Bytes> tree;
  for (const std::string& path : TreeListing(folder)) {
    tree[path] = path.back() == '/' ? Bytes{} : ReadFile(folder + "/" + path);
  }
  return tree;
}

std::vector<std::string> Names(const std::map<std::string, Bytes>& tree) {
  std::vector<std::string> names;
  for (const auto& [name, bytes] : tree) names.push_back(name);
  return names;
}

TEST(CliFileLists, TheNamesOfAListAreInputsAsOnTheCommandLine) {
  TempDir dir;
  MakeLibrary(dir.File("lib"));
  // The same INPUTs, a folder among them, given on the command line and in
  // lists of each kind, from a file and from the standard input.
  const Ran given = RunCli({"--out-dir", "given", "lib/take1.wav", "lib/Sub Dir/" + kKana, "lib/" + kLatin1 + "/x.WAV"},
                           RunSettings().In(dir.path()));
  ASSERT_EQ(given.status, 0) << given.err;
  const std::string names = "lib/take1.wav\nlib/Sub Dir/" + kKana + "\nlib/" + kLatin1 + "/x.WAV";
  WriteFile(dir.File("lines"), Bytes(names.begin(), names.end()));
  std::string nul = names + "\n";
  for (char& c : nul) c = c == '\n' ? '\0' : c;
  WriteFile(dir.File("nul"), Bytes(nul.begin(), nul.end()));

  struct Case {
    std::string script;
    std::string out;
  };
  const Case cases[] = {
      {"\"$1\" --out-dir from-lines --files-from lines", "from-lines"},
      {"\"$1\" --files0-from=nul --out-dir from-nul", "from-nul"},
      {"\"$1\" --out-dir stdin --files-from - < lines", "stdin"},
      {"\"$1\" --out-dir stdin0 --files0-from - < nul", "stdin0"},
      // INPUTs of the command line come first, then the list's.
      {"tail -n 2 lines | \"$1\" --out-dir mixed lib/take1.wav --files-from -", "mixed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    const Ran ran = RunShell(dir.path(), c.script);
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.err, "");
    std::string expected = given.out;
    for (std::size_t at = 0; (at = expected.find(" -> given/", at)) != std::string::npos;) {
      expected.replace(at, 10, " -> " + c.out + "/");
    }
    EXPECT_EQ(ran.out, expected);
    EXPECT_EQ(Tree(dir.File(c.out)), Tree(dir.File("given")));
  }
}

TEST(CliFileLists, ANulListTakesNamesWithLineEndsAndAnEmptyListConvertsNothing) {
  TempDir dir;
  const std::string odd = "two\nlines.wav";
  WriteFile(dir.File(odd), CanonicalWav(1, 44100, 16, Noise(40, 3)));
  const Ran ran = RunShell(dir.path(), "printf 'two\\nlines.wav\\0' | \"$1\" -q --files0-from -");
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_TRUE(Exists(dir.File("two\nlines_LE.wav")));

  // A share of a split list may hold no name at all: nothing to do.
  for (const char* option : {"--files-from", "--files0-from"}) {
    SCOPED_TRACE(option);
    const Ran empty = RunShell(dir.path(), std::string("\"$1\" --out-dir out ") + option + " - < /dev/null");
    EXPECT_EQ(empty.status, 0) << empty.err;
    EXPECT_EQ(empty.out, "");
    EXPECT_EQ(empty.err, "");
    EXPECT_FALSE(Exists(dir.File("out")));
  }
}

// Lists that cannot be read or hold a name no file has: a usage error that
// names the list, and nothing converted, not even the good names before.
TEST(CliFileLists, ABadListIsAUsageErrorThatNamesItAndConvertsNothing) {
  TempDir dir;
  WriteFile(dir.File("a.wav"), CanonicalWav(2, 48000, 24, Noise(60, 1)));
  ::mkdir(dir.File("folder").c_str(), 0777);
  struct Case {
    std::string script;
    std::string message;
  };
  const Case cases[] = {
      {"\"$1\" --files-from missing", "cannot read the list of INPUTs missing (No such file or directory)"},
      {"\"$1\" --files0-from folder", "cannot read the list of INPUTs folder (Is a directory)"},
      {"printf 'a.wav\\n\\nb.wav\\n' | \"$1\" --files-from -",
       "(standard input): name 2 of the list of INPUTs is empty"},
      {"printf 'a.wav\\0\\0' | \"$1\" --files0-from -", "(standard input): name 2 of the list of INPUTs is empty"},
      {"printf '\\n' > l; \"$1\" --files-from l", "l: name 1 of the list of INPUTs is empty"},
      {"printf 'a.wav\\0' > l; \"$1\" --files-from l",
       "l: name 1 of the list of INPUTs holds a NUL byte (names that end in NUL are read by --files0-from)"},
      {"printf 'a.wav\\n-\\n' | \"$1\" --files-from -",
       "(standard input): name 2 of the list of INPUTs is -, and the standard input cannot be an INPUT of a list"},
      {"printf 'a.wav\\0/tmp/a.wav\\0' | \"$1\" --parents --out-dir out --files0-from -",
       "--parents keeps each INPUT's path below --out-dir, and /tmp/a.wav is absolute: it would leave it"},
      {"printf 'a.wav\\n./x/../../a.wav\\n' | \"$1\" --parents --out-dir out --files-from -",
       "--parents keeps each INPUT's path below --out-dir, and ./x/../../a.wav goes up (..): it would leave it"},
      {"\"$1\" --parents --out-dir out a.wav ..",
       "--parents keeps each INPUT's path below --out-dir, and .. goes up "
       "(..): it would leave it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    const Ran ran = RunShell(dir.path(), c.script);
    EXPECT_EQ(ran.status, 2);
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(ran.err, "wavwiden-cli: " + c.message + "\nTry 'wavwiden-cli --help' for more information.\n");
    EXPECT_FALSE(Exists(dir.File("a_LE.wav")));
    EXPECT_FALSE(Exists(dir.File("out")));
  }
}

TEST(CliFileLists, ParentsKeepsThePathAsGivenBelowTheOutputFolder) {
  struct Case {
    std::string input;
    cli::KeptPath result;
    std::string kept;
  };
  const Case cases[] = {
      {"a.wav", cli::KeptPath::Below, "a.wav"},
      {"lib/sub/a.wav", cli::KeptPath::Below, "lib/sub/a.wav"},
      {"./lib//sub/./a.wav", cli::KeptPath::Below, "lib/sub/a.wav"},
      {"lib/", cli::KeptPath::Below, "lib"},
      {".", cli::KeptPath::Below, ""},
      {"./", cli::KeptPath::Below, ""},
      {"..a/b..wav", cli::KeptPath::Below, "..a/b..wav"},
      {"/lib/a.wav", cli::KeptPath::Absolute, ""},
      {"//a.wav", cli::KeptPath::Absolute, ""},
      {"..", cli::KeptPath::GoesUp, ""},
      {"../lib/a.wav", cli::KeptPath::GoesUp, ""},
      {"lib/../a.wav", cli::KeptPath::GoesUp, ""},
      {"lib/..", cli::KeptPath::GoesUp, ""},
  };
  for (const Case& c : cases) {
    std::string kept = "left over";
    EXPECT_EQ(cli::PathKept(c.input, &kept), c.result) << c.input;
    EXPECT_EQ(kept, c.kept) << c.input;
  }
}

// The promise --parents makes: find's list of a library, whole or split in
// parts converted apart, makes the tree that --out-dir makes of the library
// in one run, byte for byte.
TEST(CliFileLists, ParentsMakesTheTreeOfOneRunFromAnyPartOfTheLibrarysList) {
  TempDir dir;
  MakeLibrary(dir.File("lib"));
  const Ran whole = RunCli({"--out-dir", "whole", "lib"}, RunSettings().In(dir.path()));
  // The broken file fails in every run alike.
  ASSERT_EQ(whole.status, 1) << whole.err;
  const std::map<std::string, Bytes> tree = Tree(dir.File("whole"));
  ASSERT_EQ(tree.size(), 11u);  // 6 outputs and 5 folders

  struct Case {
    std::string script;
    std::string out;
  };
  const Case cases[] = {
      {"cd lib && find . -iname '*.wav' -print0 | \"$1\" --files0-from - --parents --out-dir ../list", "list"},
      // Three parts of the sorted list, converted one after the other.
      {"cd lib && find . -iname '*.wav' -print0 | LC_ALL=C sort -z > ../all && w=0 && for k in 1 2 3; do"
       "  split -t '\\0' -n r/$k/3 ../all | \"$1\" --files0-from - --parents --out-dir ../parts; s=$?;"
       "  [ $s -gt $w ] && w=$s; done; exit $w",
       "parts"},
      // Folders as INPUTs keep their own path: "." none, "a" its own.
      {"cd lib && \"$1\" --parents --out-dir ../folders . ", "folders"},
      {"cd lib && \"$1\" --parents --out-dir ../mixed 'Sub Dir' a ./take1.wav ./" + kLatin1, "mixed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    const Ran ran = RunShell(dir.path(), c.script);
    EXPECT_EQ(ran.status, 1) << ran.err;  // the broken file
    EXPECT_NE(ran.err.find("broken.wav: "), std::string::npos) << ran.err;
    EXPECT_EQ(Names(Tree(dir.File(c.out))), Names(tree));
    EXPECT_EQ(Tree(dir.File(c.out)), tree);
  }

  // A folder INPUT below the library lands below DIR at its own path.
  const Ran sub = RunCli({"--parents", "--out-dir", "sub", "lib/a"}, RunSettings().In(dir.path()));
  EXPECT_EQ(sub.status, 1) << sub.err;
  EXPECT_EQ(TreeListing(dir.File("sub")),
            (std::vector<std::string>{"lib/", "lib/a/", "lib/a/b/", "lib/a/b/deep_LE.wav", "lib/a/take1_LE.wav"}));
  EXPECT_EQ(ReadFile(dir.File("sub/lib/a/b/deep_LE.wav")), ReadFile(dir.File("whole/a/b/deep_LE.wav")));
}

TEST(CliFileLists, SplitsAListAtItsEnds) {
  struct Case {
    std::string bytes;
    bool nul;
    std::vector<std::string> names;
    std::string error;
  };
  const std::string nul(1, '\0');
  const Case cases[] = {
      {"", false, {}, ""},
      {"a.wav", false, {"a.wav"}, ""},
      {"a.wav\nb c.wav\n", false, {"a.wav", "b c.wav"}, ""},
      {"a\r\n", false, {"a\r"}, ""},  // bytes as they are
      {"a\nb" + nul + "c", true, {"a\nb", "c"}, ""},
      {"a" + nul, true, {"a"}, ""},
      {"\n", false, {}, "L: name 1 of the list of INPUTs is empty"},
      {"a" + nul + nul, true, {}, "L: name 2 of the list of INPUTs is empty"},
      {"a" + nul + "b\n",
       false,
       {},
       "L: name 1 of the list of INPUTs holds a NUL byte (names that end in NUL are read by --files0-from)"},
      {"-" + nul,
       true,
       {},
       "L: name 1 of the list of INPUTs is -, and the standard input cannot be an INPUT of a list"},
      {"./-\n", false, {"./-"}, ""},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(cli::SplitNameList(c.bytes, c.nul, "L", &error), c.names) << c.bytes;
    EXPECT_EQ(error, c.error) << c.bytes;
  }
}

}  // namespace
