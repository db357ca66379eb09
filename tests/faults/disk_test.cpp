// Outputs that cannot be written: a file system that fills up, and a folder
// the user may not write to. Each ends with a clear error, never with the end
// line, and loses nothing.

#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "convert/run.h"
#include "tests/support/files.h"
#include "tests/support/recording_report.h"
#include "tests/support/wav_bytes.h"
#include "wav/header_reader.h"
#include "wav/input_choice.h"

namespace {

using testing_support::Bytes;
using testing_support::Le32At;

struct Converted {
  convert::RunResult result;
  testing_support::RecordingReport report;
};

Converted Convert(convert::Mode mode, const std::string& in, const std::string& out) {
  Converted c;
  wav::WaveState state;
  testing_support::RecordingReport choice;
  wav::ChooseInput(in, state, choice);
  c.result = convert::Run(mode, in, out, state, c.report);
  return c;
}

// A real full file system: a small tmpfs, where the test may mount one (as
// root, as CI runs). Elsewhere the file size limit test of the engine suite
// stands in for it.
TEST(FullDisk, SmallFileSystemFillsUpInTheMiddleOfARun) {
  testing_support::TempDir dir;
  const std::string mount_point = dir.File("small");
  ASSERT_EQ(::mkdir(mount_point.c_str(), 0755), 0);
  if (::mount("wavwiden-test", mount_point.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=600k") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  }
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{mount_point};

  const std::string in = dir.File("in.wav");
  const Bytes samples = testing_support::Noise(196608 * 4, 11);
  testing_support::WriteFile(in, testing_support::CanonicalWav(2, 48000, 24, samples));
  const Bytes input_before = testing_support::ReadFile(in);
  const std::string out = mount_point + "/out.wav";

  const Converted c = Convert(convert::Mode::S32LE, in, out);
  EXPECT_FALSE(c.result.ok);
  EXPECT_EQ(c.result.error, ENOSPC);
  EXPECT_EQ(c.report.lines.back(), wav::kWriteFailed);
  EXPECT_EQ(std::count(c.report.lines.begin(), c.report.lines.end(), std::string(wav::kFinished)), 0);

  // What is left is a valid file of the blocks that fitted, each of them right.
  const Bytes got = testing_support::ReadFile(out);
  ASSERT_GE(got.size(), 46u);
  const std::uint32_t data = Le32At(got, 42);
  EXPECT_EQ(got.size(), 46u + data);
  EXPECT_EQ(Le32At(got, 4), data + 38);
  EXPECT_GT(data, 0u);
  for (std::size_t i = 0; i < data / 4; ++i) {
    const std::uint32_t expected = (samples[3 * i] << 8) | (samples[3 * i + 1] << 16) |
                                   (static_cast<std::uint32_t>(samples[3 * i + 2]) << 24);
    ASSERT_EQ(Le32At(got, 46 + 4 * i), expected) << "sample " << i;
  }
  EXPECT_EQ(testing_support::ReadFile(in), input_before);
}

// A folder the user may not write to. Root may write anywhere, so a root test
// drops to the unprivileged user "nobody" in a child process first.
TEST(UnwritableFolder, OutputOpenFailsAndNothingIsCreated) {
  testing_support::TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const std::string in = dir.File("in.wav");
  testing_support::WriteFile(in, testing_support::CanonicalWav(1, 44100, 16, testing_support::Noise(4000, 3)));
  ASSERT_EQ(::chmod(in.c_str(), 0644), 0);
  const std::string locked = dir.File("locked");
  ASSERT_EQ(::mkdir(locked.c_str(), 0555), 0);
  const std::string out = locked + "/out.wav";

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
    const Converted c = Convert(convert::Mode::S24LE, in, out);
    const bool as_expected =
        !c.result.ok && c.result.error == EACCES && c.report.lines.back() == wav::kOutputOpenFailed;
    ::_exit(as_expected ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "3: could not drop privileges; 1: not refused as expected";
  EXPECT_FALSE(testing_support::Exists(out));
}

}  // namespace
