// wavwiden-cli started with standard streams closed (`>&-`, `<&-`, `2>&-`):
// no output file may take descriptor 1 and get the summary lines, and a
// closed standard output is still reported as one.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/run_program.h"
#include "tests/support/wav_bytes.h"

namespace {

using testing_support::Bytes;
using testing_support::ReadFile;
using testing_support::RunCli;
using testing_support::RunSettings;
using testing_support::TempDir;
using testing_support::TreeListing;

// A library of small files in three folders, in both input formats and both
// channel counts, every file's samples different.
void MakeLibrary(const std::string& root, int files) {
  for (int i = 0; i < files; ++i) {
    const std::string folder = root + "/d" + std::to_string(i % 3);
    std::filesystem::create_directories(folder);
    const std::uint16_t channels = i % 2 == 0 ? 2 : 1;
    const std::uint16_t bits = i % 4 < 2 ? 24 : 16;
    const std::size_t frames = 400 + static_cast<std::size_t>(i % 7);
    char name[32];  // room for any int, which GCC at -O0 cannot rule out
    std::snprintf(name, sizeof name, "/t%03d.WAV", i);
    testing_support::WriteFile(
        folder + name, testing_support::CanonicalWav(
                           channels, 8000, bits,
                           testing_support::Noise(frames * channels * bits / 8, static_cast<std::uint32_t>(i + 1))));
  }
}

// The outputs below a folder, by their paths below it.
std::vector<std::pair<std::string, Bytes>> Outputs(const std::string& root) {
  std::vector<std::pair<std::string, Bytes>> outputs;
  for (const std::string& path : TreeListing(root)) {
    if (path.back() != '/') outputs.emplace_back(path, ReadFile(root + "/" + path));
  }
  return outputs;
}

// The paths whose bytes differ between two sets of outputs, and those that
// only one of them has.
std::vector<std::string> Differing(const std::vector<std::pair<std::string, Bytes>>& got,
                                   const std::vector<std::pair<std::string, Bytes>>& want) {
  std::map<std::string, const Bytes*> wanted;
  for (const auto& [path, bytes] : want) wanted[path] = &bytes;
  std::vector<std::string> differing;
  for (const auto& [path, bytes] : got) {
    const auto it = wanted.find(path);
    if (it == wanted.end() || *it->second != bytes) differing.push_back(path);
    if (it != wanted.end()) wanted.erase(it);
  }
  for (const auto& [path, bytes] : wanted) differing.push_back(path + " (missing)");
  return differing;
}

TEST(ClosedStreams, NoOutputTakesTheClosedDescriptorsAndAClosedStdoutIsStillReported) {
  TempDir dir;
  const std::string lib = dir.File("LIB");
  MakeLibrary(lib, 300);

  // What the same command writes with every stream open.
  const testing_support::Ran open = RunCli({"-j2", "--out-dir", dir.File("REF"), lib});
  ASSERT_EQ(open.status, 0) << open.err;
  const auto reference = Outputs(dir.File("REF"));
  ASSERT_EQ(reference.size(), 300u);
  for (const auto& [path, bytes] : reference) {
    // Every output is a whole WAV file: the header counts what follows it.
    ASSERT_GE(bytes.size(), 46u) << path;
    EXPECT_EQ(testing_support::Le32At(bytes, 4), bytes.size() - 8) << path;
    EXPECT_EQ(testing_support::Le32At(bytes, 42), bytes.size() - 46) << path;
  }

  struct Case {
    std::string name;
    std::vector<int> closed;
    bool err_readable;
  };
  const Case cases[] = {
      {"stdout", {1}, true},
      {"stdin and stdout", {0, 1}, true},
      {"all three", {0, 1, 2}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " closed");
    const std::string out = dir.File("OUT " + c.name);
    RunSettings settings;
    for (const int fd : c.closed) settings.Closed(fd);
    const testing_support::Ran ran = RunCli({"-j2", "--out-dir", out, lib}, settings);
    // As before: the summaries could not be written, and the run says so.
    EXPECT_EQ(ran.status, 1);
    if (c.err_readable) {
      EXPECT_EQ(ran.err, "wavwiden-cli: cannot write the standard output (Bad file descriptor)\n");
    }
    // Every output holds what it holds after a run with the streams open,
    // and no summary line.
    EXPECT_EQ(Differing(Outputs(out), reference), std::vector<std::string>{});
  }

  // Nothing to print: a closed standard output harms no one.
  const testing_support::Ran quiet =
      RunCli({"-q", "-j2", "--out-dir", dir.File("QUIET"), lib}, RunSettings().Closed(0).Closed(1));
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.err, "");
  EXPECT_EQ(Differing(Outputs(dir.File("QUIET")), reference), std::vector<std::string>{});
}

// A pipe from a closed standard input reads nothing, and a closed standard
// output takes no WAV data: each says why, and no file is left behind.
TEST(ClosedStreams, StreamsThatAreClosedAreNeitherReadNorWritten) {
  TempDir dir;
  testing_support::WriteFile(dir.File("a.wav"),
                             testing_support::CanonicalWav(2, 8000, 24, testing_support::Noise(600, 3)));

  testing_support::Ran ran = RunCli({"-", "-o", "b.wav"}, RunSettings().In(dir.path().string()).Closed(0));
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.err, "wavwiden-cli: (standard input): reading the input failed (Bad file descriptor)\n");

  ran = RunCli({"a.wav", "-o", "-"}, RunSettings().In(dir.path().string()).Closed(1));
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.err, "wavwiden-cli: a.wav: writing the output (standard output) failed (Bad file descriptor)\n");
  EXPECT_EQ(testing_support::FolderListing(dir.path()), std::vector<std::string>{"a.wav"});
}

}  // namespace
