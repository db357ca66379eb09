// wavwiden-cli stopped by a signal in the middle of a run. strace slows every
// write of the program down (its syscall delay injection), so that the signal
// lands while blocks are still being written, without touching a device.

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "tests/support/files.h"
#include "tests/support/wav_bytes.h"

namespace {

using testing_support::Bytes;
using testing_support::Le32At;
using testing_support::TempDir;

std::int64_t FileLength(const std::string& name) {
  struct stat st {};
  return ::stat(name.c_str(), &st) == 0 ? st.st_size : -1;
}

// The temporary file an output is written under, ".NAME.XXXXXX.part" in its
// folder, or an empty name while there is none.
std::string TemporaryOf(const TempDir& dir, const std::string& output) {
  for (const std::string& name : testing_support::FolderListing(dir.path())) {
    if (name.rfind("." + output + ".", 0) == 0 && name.size() == output.size() + 13 &&
        name.compare(name.size() - 5, 5, ".part") == 0) {
      return dir.File(name);
    }
  }
  return {};
}

bool HaveStrace() { return std::system("strace -V >/dev/null 2>&1") == 0; }

// wavwiden-cli under strace, each write and pwrite of it held for a while.
class SlowedCli {
 public:
  SlowedCli(const std::vector<std::string>& args, const std::string& cwd, int delay_us) {
    std::vector<std::string> argv = {"strace", "-f", "-qq", "-o", "/dev/null", "--seccomp-bpf",
                                     "-e", "trace=write,pwrite64",
                                     "-e", "inject=write,pwrite64:delay_exit=" + std::to_string(delay_us),
                                     WAVWIDEN_CLI};
    argv.insert(argv.end(), args.begin(), args.end());
    int err[2];
    if (::pipe(err) != 0) std::abort();
    strace_ = ::fork();
    if (strace_ < 0) std::abort();
    if (strace_ == 0) {
      ::dup2(err[1], 2);
      ::close(err[0]);
      ::close(err[1]);
      if (::chdir(cwd.c_str()) != 0) ::_exit(126);
      // LeakSanitizer cannot work in a traced process; the same runs are
      // checked for leaks untraced by the other tests.
      if (const char* asan = std::getenv("ASAN_OPTIONS")) {
        ::setenv("ASAN_OPTIONS", (std::string(asan) + ":detect_leaks=0").c_str(), 1);
      }
      std::vector<char*> v;
      for (std::string& a : argv) v.push_back(a.data());
      v.push_back(nullptr);
      ::execvp(v[0], v.data());
      ::_exit(127);
    }
    ::close(err[1]);
    err_ = err[0];
  }

  ~SlowedCli() {
    if (strace_ > 0) {
      ::kill(strace_, SIGKILL);
      ::waitpid(strace_, nullptr, 0);
    }
    if (err_ >= 0) ::close(err_);
  }

  // The traced wavwiden-cli: strace's child.
  pid_t Program() {
    if (program_ > 0) return program_;
    std::ifstream children("/proc/" + std::to_string(strace_) + "/task/" + std::to_string(strace_) + "/children");
    children >> program_;
    return program_;
  }

  // True while the program handles the signal itself (its handler is still
  // installed).
  bool Catches(int sig) {
    std::ifstream status("/proc/" + std::to_string(Program()) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("SigCgt:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (sig - 1)) & 1;
    }
    return false;
  }

  // Waits for the end; the status as waitpid gives it (strace ends as its
  // program ends: with its exit code, or by its signal).
  int Wait(std::string& err) {
    char buf[4096];
    for (ssize_t got; (got = ::read(err_, buf, sizeof buf)) != 0;) {
      if (got < 0) {
        if (errno == EINTR) continue;
        break;
      }
      err.append(buf, static_cast<std::size_t>(got));
    }
    int status = 0;
    ::waitpid(strace_, &status, 0);
    strace_ = -1;
    return status;
  }

 private:
  pid_t strace_ = -1;
  pid_t program_ = -1;
  int err_ = -1;
};

// Polls until predicate holds; false after 30 s.
template <class P>
bool WaitFor(P predicate) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The input's samples widened to S24_LE.
Bytes Widened(const Bytes& samples) {
  Bytes out;
  for (std::size_t i = 0; i + 3 <= samples.size(); i += 3) {
    out.insert(out.end(), {samples[i], samples[i + 1], samples[i + 2], (samples[i + 2] & 0x80) ? std::uint8_t{0xff}
                                                                                                 : std::uint8_t{0}});
  }
  return out;
}

TEST(CliStop, ASignalStopsAfterTheBlockLeavesAValidFileAndStartsNoFurtherInput) {
  if (!HaveStrace()) GTEST_SKIP() << "strace is not installed (scripts/setup installs it)";
  constexpr std::size_t kBlock = 196608;  // input bytes a block of stereo S24_3LE
  const Bytes samples = testing_support::Noise(kBlock * 40, 11);
  const Bytes full = Widened(samples);
  struct Case {
    int sig;
    int status;
  };
  for (const Case c : {Case{SIGINT, 130}, Case{SIGTERM, 143}}) {
    SCOPED_TRACE(::strsignal(c.sig));
    TempDir dir;
    testing_support::WriteFile(dir.File("in.wav"), testing_support::CanonicalWav(2, 48000, 24, samples));
    testing_support::WriteFile(dir.File("next.wav"), testing_support::CanonicalWav(2, 48000, 24, samples));
    SlowedCli cli({"-q", "-j", "1", "in.wav", "next.wav"}, dir.path().string(), 20000);
    std::string out;
    ASSERT_TRUE(WaitFor([&] {
      out = TemporaryOf(dir, "in_LE.wav");
      return FileLength(out) >= 46 + 3 * 262144;
    })) << "the run never got going";
    ASSERT_GT(cli.Program(), 0);
    ASSERT_EQ(::kill(cli.Program(), c.sig), 0);
    std::string err;
    const int status = cli.Wait(err);

    ASSERT_TRUE(WIFEXITED(status)) << "ended by a signal, not by itself";
    EXPECT_EQ(WEXITSTATUS(status), c.status);
    // What was converted stays under the temporary name: nothing under the
    // output's name passes for a finished output.
    EXPECT_EQ(err, "wavwiden-cli: in.wav: stopped: " + out.substr(out.rfind('/') + 1) +
                       " holds only the part converted before the stop, as a valid WAV file; in_LE.wav is not "
                       "written\n");
    EXPECT_FALSE(testing_support::Exists(dir.File("in_LE.wav")));
    EXPECT_FALSE(testing_support::Exists(dir.File("next_LE.wav"))) << "an INPUT after the stop was started";
    EXPECT_EQ(TemporaryOf(dir, "next_LE.wav"), "") << "an INPUT after the stop was started";

    const Bytes got = testing_support::ReadFile(out);
    ASSERT_GE(got.size(), 46u);
    const std::uint32_t data = Le32At(got, 42);
    EXPECT_EQ(Le32At(got, 4), got.size() - 8);
    EXPECT_EQ(data, got.size() - 46);
    EXPECT_EQ(data % 262144, 0u) << "not whole blocks";
    EXPECT_LT(data, full.size()) << "the run was not stopped";
    EXPECT_TRUE(std::equal(got.begin() + 46, got.end(), full.begin())) << "a counted sample is wrong";
  }
}

TEST(CliStop, ASecondCtrlCEndsTheProgramAtOnceAndTheOutputIsStillValid) {
  if (!HaveStrace()) GTEST_SKIP() << "strace is not installed (scripts/setup installs it)";
  TempDir dir;
  const Bytes samples = testing_support::Noise(196608 * 40, 12);
  testing_support::WriteFile(dir.File("in.wav"), testing_support::CanonicalWav(2, 48000, 24, samples));
  // Long delays: after the first Ctrl-C the program still has at least a
  // write ahead of it (the block's sizes, or its line on stderr) when the
  // second comes.
  SlowedCli cli({"-q", "in.wav"}, dir.path().string(), 400000);
  std::string out;
  ASSERT_TRUE(WaitFor([&] {
    out = TemporaryOf(dir, "in_LE.wav");
    return FileLength(out) >= 46 + 262144;
  })) << "the run never got going";
  ASSERT_TRUE(cli.Catches(SIGINT));
  ASSERT_EQ(::kill(cli.Program(), SIGINT), 0);
  ASSERT_TRUE(WaitFor([&] { return !cli.Catches(SIGINT); })) << "the first Ctrl-C was not taken";
  ASSERT_EQ(::kill(cli.Program(), SIGINT), 0);
  std::string err;
  const int status = cli.Wait(err);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exited with " << WEXITSTATUS(status) << ": " << err;
  EXPECT_EQ(WTERMSIG(status), SIGINT);
  const Bytes got = testing_support::ReadFile(out);
  ASSERT_GE(got.size(), 46u);
  EXPECT_EQ(Le32At(got, 4), Le32At(got, 42) + 38);
  EXPECT_LE(46 + Le32At(got, 42), got.size()) << "the header counts bytes that are not there";
}

}  // namespace
