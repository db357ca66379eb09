// The converter killed with SIGKILL in the middle of a run: the output's
// header never claims a byte that is not there, at most the block being
// written is left uncounted, and every counted byte is right.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "convert/run.h"
#include "tests/support/files.h"
#include "tests/support/wav_bytes.h"
#include "wav/header_reader.h"
#include "wav/input_choice.h"

namespace {

using testing_support::Bytes;
using testing_support::Le32At;

// Sample i of the stream holds the 24-bit value i, so any byte out of place
// shows.
Bytes CountingSamples(std::size_t samples) {
  Bytes b(samples * 3);
  for (std::size_t i = 0; i < samples; ++i) {
    b[3 * i] = static_cast<std::uint8_t>(i);
    b[3 * i + 1] = static_cast<std::uint8_t>(i >> 8);
    b[3 * i + 2] = static_cast<std::uint8_t>(i >> 16);
  }
  return b;
}

// Stands in for a slow disk, so that the kill can land anywhere in the run.
// The run never ends by itself: at its last position (after its last block)
// it waits for the kill, so that the kill lands in the run however fast the
// run goes.
class SlowReport : public wav::Report {
 public:
  void AddLine(std::string_view) override {}
  void SetProgress(int position) override {
    if (position == 100) {
      for (;;) ::pause();
    }
    const timespec pause{0, 200000};
    ::nanosleep(&pause, nullptr);
  }
};

std::int64_t FileLength(const std::string& name) {
  struct stat st {};
  return ::stat(name.c_str(), &st) == 0 ? st.st_size : -1;
}

TEST(KilledRun, HeaderCountsOnlyBytesThatAreThereAndAllOfThemRight) {
  testing_support::TempDir dir;
  const std::string in = dir.File("in.wav");
  constexpr std::size_t kSamples = 12 * 1024 * 1024;  // 36 MB of input, 48 MB of output
  const Bytes samples = CountingSamples(kSamples);
  testing_support::WriteFile(in, testing_support::CanonicalWav(2, 48000, 24, samples));

  // Kill at several points: early, in the middle, late.
  for (std::int64_t kill_after : {1000000LL, 17000000LL, 40000000LL}) {
    SCOPED_TRACE("killed after " + std::to_string(kill_after) + " bytes");
    const std::string out = dir.File("out" + std::to_string(kill_after) + ".wav");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      wav::WaveState state;
      SlowReport report;
      wav::ChooseInput(in, state, report);
      convert::Run(convert::Mode::S32LE, in, out, state, report);
      ::_exit(0);
    }
    // The run waits at its end for the kill, so the length comes; a run
    // that ended on the way (a fault) is looked for while the test waits.
    const timespec poll{0, 50000};
    int status = 0;
    bool gone = false;
    while (FileLength(out) < kill_after && !gone) {
      ::nanosleep(&poll, nullptr);
      gone = ::waitpid(child, &status, WNOHANG) == child;
    }
    ASSERT_FALSE(gone) << "the run ended before it wrote " << kill_after << " bytes";
    ::kill(child, SIGKILL);
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the run ended before it was killed";

    const Bytes got = testing_support::ReadFile(out);
    ASSERT_GE(got.size(), 46u);
    const std::uint32_t data = Le32At(got, 42);
    EXPECT_EQ(Le32At(got, 4), data + 38);
    EXPECT_LE(46u + data, got.size());
    EXPECT_LE(got.size() - 46 - data, 262144u) << "more than one block uncounted";
    EXPECT_EQ(data % 262144, 0u);
    for (std::size_t i = 0; i < data / 4; ++i) {
      const std::uint32_t word = Le32At(got, 46 + 4 * i);
      ASSERT_EQ(word, static_cast<std::uint32_t>(i << 8)) << "sample " << i;
    }
  }
}

}  // namespace
