// The paths the command line makes from a folder and a name below it, as
// each system writes them: the Windows form is checked here too, on any
// system, since it is plain string work.

#include <gtest/gtest.h>

#include <string>

#include "cli/tree.h"
#include "convert/run.h"

namespace {

TEST(CliPaths, JoinPathWritesTheSystemsOwnSeparator) {
  struct Row {
    std::string folder;
    std::string name;
    cli::PathStyle style;
    std::string expected;
  };
  const Row rows[] = {
      {"out", "a.wav", cli::kPosixPaths, "out/a.wav"},
      {"out/", "sub/a.wav", cli::kPosixPaths, "out/sub/a.wav"},
      {"/", "a.wav", cli::kPosixPaths, "/a.wav"},
      {"", "a.wav", cli::kPosixPaths, "/a.wav"},
      // On Linux a backslash is a byte of a name, nothing more.
      {"in\\x", "a\\b.wav", cli::kPosixPaths, "in\\x/a\\b.wav"},
      // Windows: the walk's '/' below a folder prints as '\\'.
      {"Z:\\tmp\\in", "\xe9\x8c\xb2\xe9\x9f\xb3/song1.wav", cli::kWindowsPaths,
       "Z:\\tmp\\in\\\xe9\x8c\xb2\xe9\x9f\xb3\\song1.wav"},  // 録音
      {"Z:\\out\\", "a/b/c_LE.wav", cli::kWindowsPaths, "Z:\\out\\a\\b\\c_LE.wav"},
      {"C:\\", "a.wav", cli::kWindowsPaths, "C:\\a.wav"},
      // The folder is kept as the user wrote it.
      {"Z:/tmp/in", "a.wav", cli::kWindowsPaths, "Z:/tmp/in\\a.wav"},
      {"Z:/tmp/in/", "s/a.wav", cli::kWindowsPaths, "Z:/tmp/in/s\\a.wav"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(cli::JoinPath(r.folder, r.name, r.style), r.expected) << r.folder << " + " << r.name;
  }
}

TEST(CliPaths, AnOutputBelowAWindowsOutDirHasOneKindOfSlash) {
  // As ExpandInputs names a file found at 録音/song1.wav below a folder,
  // under --out-dir Z:\tmp\out.
  const std::string below = "\xe9\x8c\xb2\xe9\x9f\xb3/song1.wav";
  EXPECT_EQ(
      cli::JoinPath("Z:\\tmp\\out", convert::OutputNameOf(below, convert::Mode::S24LE, cli::kWindowsPaths.slashes),
                    cli::kWindowsPaths),
      "Z:\\tmp\\out\\\xe9\x8c\xb2\xe9\x9f\xb3\\song1_LE.wav");
}

}  // namespace
