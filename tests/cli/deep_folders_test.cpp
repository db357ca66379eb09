// wavwiden-cli over a tree deeper than one name may be long (PATH_MAX):
// 22 nested folders of 200-byte names. Their files are converted, in place
// and under --out-dir, as those of a shallow tree are; none is passed over
// without a word.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/run_program.h"
#include "tests/support/wav_bytes.h"

namespace {

using testing_support::Bytes;
using testing_support::RunCli;
using testing_support::RunSettings;
using testing_support::TempDir;

constexpr int kDepth = 22;

// The name of the folder at a depth: 200 bytes, its depth first.
std::string FolderName(int depth) {
  std::string name = std::to_string(100 + depth);
  name.resize(200, 'd');
  return name;
}

std::string DeepPath(const std::string& root, int depth) {
  std::string path = root;
  for (int d = 0; d < depth; ++d) {
    path += '/';
    path += FolderName(d);
  }
  return path;
}

// The folder root/... at a depth, opened by descriptors (and made, with
// make): the test must reach it without the names the program is tested on.
int OpenDeep(const std::string& root, int depth, bool make) {
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int d = 0; d < depth && fd >= 0; ++d) {
    const std::string name = FolderName(d);
    if (make && ::mkdirat(fd, name.c_str(), 0777) != 0 && errno != EEXIST) testing_support::FixtureFailed("mkdirat");
    const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    fd = next;
  }
  return fd;
}

void WriteDeep(const std::string& root, int depth, const std::string& name, const Bytes& bytes) {
  const int folder = OpenDeep(root, depth, true);
  const int fd = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    testing_support::FixtureFailed("cannot write " + name + " at depth " + std::to_string(depth));
  }
  ::close(fd);
  ::close(folder);
}

// The names in the folder at a depth, and the bytes of one of them.
std::vector<std::string> ListDeep(const std::string& root, int depth) {
  std::vector<std::string> names;
  const int folder = OpenDeep(root, depth, false);
  if (folder < 0) return names;
  const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ::close(folder);
  if (DIR* dir = ::fdopendir(fd)) {
    while (const dirent* e = ::readdir(dir)) {
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") {
        names.emplace_back(e->d_name);
      }
    }
    ::closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

Bytes ReadDeep(const std::string& root, int depth, const std::string& name) {
  const int folder = OpenDeep(root, depth, false);
  const int fd = folder < 0 ? -1 : ::openat(folder, name.c_str(), O_RDONLY | O_CLOEXEC);
  if (folder >= 0) ::close(folder);
  Bytes bytes;
  if (fd < 0) return bytes;
  std::uint8_t buf[65536];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) bytes.insert(bytes.end(), buf, buf + n);
  ::close(fd);
  return bytes;
}

TEST(CliDeepFolders, FilesBelowPathMaxAreConvertedInPlaceAndUnderOutDir) {
  TempDir dir;
  ASSERT_GT(DeepPath("LIB", kDepth).size(), static_cast<std::size_t>(PATH_MAX));
  const Bytes stereo = testing_support::CanonicalWav(2, 48000, 24, testing_support::Noise(6 * 5000, 11));
  const Bytes mono = testing_support::CanonicalWav(1, 44100, 16, testing_support::Noise(2 * 7000, 12));
  // The same files in a shallow folder: what their outputs must be.
  ::mkdir(dir.File("flat").c_str(), 0777);
  testing_support::WriteFile(dir.File("flat/b.wav"), stereo);
  testing_support::WriteFile(dir.File("flat/a.wav"), mono);
  ASSERT_EQ(RunCli({"-q", dir.File("flat")}).status, 0);
  const Bytes stereo_out = testing_support::ReadFile(dir.File("flat/b_LE.wav"));
  const Bytes mono_out = testing_support::ReadFile(dir.File("flat/a_LE.wav"));
  ASSERT_FALSE(stereo_out.empty());

  ::mkdir(dir.File("LIB").c_str(), 0777);
  WriteDeep(dir.File("LIB"), 3, "b.wav", stereo);     // a path of 3 * 201 bytes
  WriteDeep(dir.File("LIB"), kDepth, "a.wav", mono);  // past PATH_MAX
  WriteDeep(dir.File("LIB"), kDepth - 1, "c.wav", stereo);

  const std::string a = DeepPath("LIB", kDepth) + "/a.wav";
  const std::string b = DeepPath("LIB", 3) + "/b.wav";
  const std::string c = DeepPath("LIB", kDepth - 1) + "/c.wav";
  const auto summary = [](const std::string& in, const std::string& out, bool is_stereo) {
    return in + " -> " + out +
           (is_stereo ? ": S24_3LE -> S24_LE, 48000 Hz, 2 channels, 10000 samples (5000 frames)\n"
                      : ": S16_LE -> S24_LE, 44100 Hz, 1 channel, 7000 samples (7000 frames)\n");
  };
  const auto below = [](const std::string& path) { return path.substr(4); };  // without "LIB/"
  const auto le = [](const std::string& path) { return path.substr(0, path.size() - 4) + "_LE.wav"; };

  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string out_root;  // where the outputs go, for their paths
  };
  const Case cases[] = {
      {"under --out-dir", {"-j2", "--out-dir", "OUT", "LIB"}, "OUT/"},
      {"in place", {"-j2", "LIB"}, "LIB/"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const testing_support::Ran ran = RunCli(k.args, RunSettings().In(dir.path().string()));
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.err, "");
    // Every file, in byte order of the paths.
    EXPECT_EQ(ran.out, summary(a, k.out_root + le(below(a)), false) + summary(c, k.out_root + le(below(c)), true) +
                           summary(b, k.out_root + le(below(b)), true));
    const std::string root = dir.File(k.out_root.substr(0, 3));
    EXPECT_TRUE(ReadDeep(root, kDepth, "a_LE.wav") == mono_out);
    EXPECT_TRUE(ReadDeep(root, kDepth - 1, "c_LE.wav") == stereo_out);
    EXPECT_TRUE(ReadDeep(root, 3, "b_LE.wav") == stereo_out);
    // Nothing left under a temporary name.
    const std::vector<std::string> deepest = ListDeep(root, kDepth);
    const std::vector<std::string> want =
        k.out_root == "OUT/" ? std::vector<std::string>{"a_LE.wav"} : std::vector<std::string>{"a.wav", "a_LE.wav"};
    EXPECT_EQ(deepest, want);
  }

  // Started again: the outputs are there, and each file says so.
  const testing_support::Ran again = RunCli({"LIB"}, RunSettings().In(dir.path().string()));
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, "wavwiden-cli: " + a + ": the output " + le(a) + " exists (--force replaces it)\n" +
                           "wavwiden-cli: " + c + ": the output " + le(c) + " exists (--force replaces it)\n" +
                           "wavwiden-cli: " + b + ": the output " + le(b) + " exists (--force replaces it)\n");

  // With --force the deep outputs are replaced, as shallow ones are.
  WriteDeep(dir.File("LIB"), kDepth, "a_LE.wav", Bytes(10, 0));
  const testing_support::Ran forced = RunCli({"-q", "-f", "LIB"}, RunSettings().In(dir.path().string()));
  EXPECT_EQ(forced.status, 0) << forced.err;
  EXPECT_TRUE(ReadDeep(dir.File("LIB"), kDepth, "a_LE.wav") == mono_out);
}

}  // namespace
