// wavwiden-cli stopped by a signal in the middle of a run. The program as
// the tests build it holds its runs between two blocks at a gate the test
// opens (tests/cli/block_gate.cpp), so that the signal lands while blocks
// are still to come, however fast the machine. Pipes that the test holds
// stand for a producer that stops sending and a reader that stops reading:
// the signal comes while the program waits.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>

#include "tests/cli/gated_cli.h"
#include "tests/support/files.h"
#include "tests/support/run_program.h"
#include "tests/support/wav_bytes.h"

namespace {

using testing_support::BlockGate;
using testing_support::Bytes;
using testing_support::FileLength;
using testing_support::GatedCli;
using testing_support::kGone;
using testing_support::Le32At;
using testing_support::TempDir;
using testing_support::TemporaryOf;
using testing_support::WaitFor;

// True while the program handles the signal itself (its handler is still
// installed: it puts back the default action once it has taken one).
bool Catches(pid_t program, int sig) {
  std::ifstream status("/proc/" + std::to_string(program) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigCgt:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (sig - 1)) & 1;
  }
  return false;
}

// The input's samples widened to S24_LE.
Bytes Widened(const Bytes& samples) {
  Bytes out;
  for (std::size_t i = 0; i + 3 <= samples.size(); i += 3) {
    out.insert(out.end(), {samples[i], samples[i + 1], samples[i + 2],
                           (samples[i + 2] & 0x80) ? std::uint8_t{0xff} : std::uint8_t{0}});
  }
  return out;
}

TEST(CliStop, ASignalStopsAfterTheBlockLeavesAValidFileAndStartsNoFurtherInput) {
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
    // Two blocks let by: the run is held after its third.
    BlockGate gate;
    gate.Let(2);
    testing_support::StartedProgram cli = GatedCli({"-q", "-j", "1", "in.wav", "next.wav"}, dir.path().string(), gate);
    std::string out;
    ASSERT_TRUE(WaitFor([&] {
      out = TemporaryOf(dir, "in_LE.wav");
      return FileLength(out) >= 46 + 3 * 262144;
    })) << "the run never wrote its third block";
    ASSERT_TRUE(cli.Signal(c.sig));
    ASSERT_TRUE(WaitFor([&] { return !Catches(cli.pid(), c.sig); })) << "the signal was not taken";
    gate.Open();
    ASSERT_TRUE(cli.Wait(kGone)) << "still running after the signal";
    const int status = cli.status();
    const std::string& err = cli.err();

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
    EXPECT_EQ(data, 3u * 262144) << "the stop did not come after the block the run was on";
    EXPECT_TRUE(std::equal(got.begin() + 46, got.end(), full.begin())) << "a counted sample is wrong";
  }
}

TEST(CliStop, ASecondCtrlCEndsTheProgramAtOnceAndTheOutputIsStillValid) {
  TempDir dir;
  const Bytes samples = testing_support::Noise(196608 * 40, 12);
  testing_support::WriteFile(dir.File("in.wav"), testing_support::CanonicalWav(2, 48000, 24, samples));
  // Held after its first block: after the first Ctrl-C the run still waits
  // there when the second comes.
  BlockGate gate;
  testing_support::StartedProgram cli = GatedCli({"-q", "in.wav"}, dir.path().string(), gate);
  std::string out;
  ASSERT_TRUE(WaitFor([&] {
    out = TemporaryOf(dir, "in_LE.wav");
    return FileLength(out) >= 46 + 262144;
  })) << "the run never wrote its first block";
  ASSERT_TRUE(Catches(cli.pid(), SIGINT));
  ASSERT_TRUE(cli.Signal(SIGINT));
  ASSERT_TRUE(WaitFor([&] { return !Catches(cli.pid(), SIGINT); })) << "the first Ctrl-C was not taken";
  ASSERT_TRUE(cli.Signal(SIGINT));
  ASSERT_TRUE(cli.Wait(kGone)) << "still running after the second Ctrl-C";
  const int status = cli.status();
  ASSERT_TRUE(WIFSIGNALED(status)) << "exited with " << WEXITSTATUS(status) << ": " << cli.err();
  EXPECT_EQ(WTERMSIG(status), SIGINT);
  const Bytes got = testing_support::ReadFile(out);
  ASSERT_GE(got.size(), 46u);
  EXPECT_EQ(Le32At(got, 4), Le32At(got, 42) + 38);
  EXPECT_LE(46 + Le32At(got, 42), got.size()) << "the header counts bytes that are not there";
}

// --- stops while the program waits for a pipe

// A pipe whose reading end goes to the program as its standard input, fed
// by a thread here: the bytes given (in pieces of `piece`, `pause` apart),
// and then nothing, the writing end held open until the object goes: a
// producer that has stopped sending without ending its stream.
class StalledProducer {
 public:
  StalledProducer(Bytes bytes, std::size_t piece, std::chrono::milliseconds pause) : bytes_(std::move(bytes)) {
    ::signal(SIGPIPE, SIG_IGN);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) std::abort();
    read_ = fds[0];
    write_ = fds[1];
    feeder_ = std::thread([this, piece, pause] {
      for (std::size_t at = 0; at < bytes_.size() && !done_;) {
        const ssize_t put = ::write(write_, bytes_.data() + at, std::min(piece, bytes_.size() - at));
        if (put <= 0) break;
        at += static_cast<std::size_t>(put);
        sent_ = at;
        std::this_thread::sleep_for(pause);
      }
    });
  }
  ~StalledProducer() {
    done_ = true;
    // The program is gone by now: with the reading end closed a write that
    // waits fails.
    if (read_ >= 0) ::close(read_);
    feeder_.join();
    ::close(write_);
  }
  int read_fd() const { return read_; }
  std::size_t sent() const { return sent_; }

 private:
  Bytes bytes_;
  int read_ = -1;
  int write_ = -1;
  std::atomic<bool> done_{false};
  std::atomic<std::size_t> sent_{0};
  std::thread feeder_;
};

// A stream as ffmpeg sends it, both sizes unknown, of stereo S24_3LE.
Bytes UnknownSizeStream(const Bytes& samples) {
  Bytes b = testing_support::CanonicalWav(2, 48000, 24, samples);
  for (const int at : {4, 40}) std::fill_n(b.begin() + at, 4, 0xFF);
  return b;
}

// The output header counts exactly the bytes after it, all whole S24_LE
// stereo frames, and they are the input's first samples widened.
void ExpectValidPartial(const Bytes& got, const Bytes& full) {
  ASSERT_GE(got.size(), 46u);
  EXPECT_EQ(Le32At(got, 4), got.size() - 8);
  EXPECT_EQ(Le32At(got, 42), got.size() - 46);
  EXPECT_EQ((got.size() - 46) % 8, 0u) << "not whole frames";
  ASSERT_LE(got.size() - 46, full.size());
  EXPECT_TRUE(std::equal(got.begin() + 46, got.end(), full.begin())) << "a counted sample is wrong";
}

struct Stop {
  int sig;
  int status;
};
const Stop kStops[] = {{SIGINT, 130}, {SIGTERM, 143}};

// From a pipe into a file: a producer that sent a header and some samples
// and then waits (or sends a little now and then). Whatever arrived is
// converted and written at once, without waiting for a whole block; the stop
// ends the wait for more.
TEST(CliStopWhileWaiting, AStalledProducerIsNoReasonNotToStop) {
  struct Feed {
    const char* name;
    std::size_t bytes;  // of samples sent in all
    std::size_t piece;
    std::chrono::milliseconds pause;
  };
  // 600000 bytes are three blocks and some; 600 bytes each 50 ms take 16 s
  // for the first block.
  const Feed feeds[] = {{"600 KB, then nothing", 600000, 65536, std::chrono::milliseconds(0)},
                        {"600 bytes every 50 ms", 196608 * 4, 600, std::chrono::milliseconds(50)}};
  for (const Feed& feed : feeds) {
    for (const Stop stop : kStops) {
      SCOPED_TRACE(std::string(feed.name) + ", " + ::strsignal(stop.sig));
      const Bytes samples = testing_support::Noise(feed.bytes, 41);
      const Bytes full = Widened(samples);
      const Bytes stream = UnknownSizeStream(samples);
      TempDir dir;
      StalledProducer producer(stream, feed.piece, feed.pause);
      testing_support::StartedProgram cli({WAVWIDEN_CLI, "-q", "-", "-o", "out.wav"}, dir.path().string(),
                                          producer.read_fd());
      std::string part;
      // All that has come is in the file: for the first feed all of it.
      const std::int64_t want = feed.pause.count() == 0 ? 46 + static_cast<std::int64_t>(full.size()) : 46 + 8 * 200;
      ASSERT_TRUE(WaitFor([&] {
        part = TemporaryOf(dir, "out.wav");
        return FileLength(part) >= want;
      })) << "the samples that came were not written";
      ASSERT_TRUE(cli.Signal(stop.sig));
      ASSERT_TRUE(cli.Wait(kGone)) << "still running after the signal";
      ASSERT_TRUE(WIFEXITED(cli.status())) << "ended by the signal, not by itself";
      EXPECT_EQ(WEXITSTATUS(cli.status()), stop.status);
      EXPECT_EQ(cli.err(), "wavwiden-cli: (standard input): stopped: " + part.substr(part.rfind('/') + 1) +
                               " holds only the part converted before the stop, as a valid WAV file; out.wav is not "
                               "written\n");
      EXPECT_FALSE(testing_support::Exists(dir.File("out.wav")));
      const Bytes got = testing_support::ReadFile(part);
      ExpectValidPartial(got, full);
      if (feed.pause.count() == 0) {
        EXPECT_EQ(got.size(), 46 + full.size()) << "samples that came were lost";
      }
    }
  }
}

// From a file into a pipe whose reader takes nothing: the program waits to
// write, on a job thread, while the signal may go to any thread.
TEST(CliStopWhileWaiting, AReaderThatTakesNothingIsNoReasonNotToStop) {
  const Bytes samples = testing_support::Noise(196608 * 40, 42);
  const Bytes full = Widened(samples);
  for (const Stop stop : kStops) {
    SCOPED_TRACE(::strsignal(stop.sig));
    TempDir dir;
    testing_support::WriteFile(dir.File("in.wav"), testing_support::CanonicalWav(2, 48000, 24, samples));
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    testing_support::StartedProgram cli({WAVWIDEN_CLI, "-j", "2", "-o", "-", "in.wav"}, dir.path().string(), -1,
                                        out[1]);
    ::close(out[1]);
    ASSERT_TRUE(WaitFor([&] {
      int queued = 0;
      return ::ioctl(out[0], FIONREAD, &queued) == 0 && queued > 46;
    })) << "nothing was written";
    ASSERT_TRUE(cli.Signal(stop.sig));
    ASSERT_TRUE(cli.Wait(kGone)) << "still running after the signal";
    ASSERT_TRUE(WIFEXITED(cli.status())) << "ended by the signal, not by itself";
    EXPECT_EQ(WEXITSTATUS(cli.status()), stop.status);
    EXPECT_EQ(cli.err(),
              "wavwiden-cli: in.wav: stopped: (standard output) holds only the part converted before the stop, as a "
              "valid WAV file\n");
    // What the reader gets: a header for a stream of unknown length, and
    // whole frames.
    Bytes got;
    std::uint8_t buf[65536];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) got.insert(got.end(), buf, buf + n);
    ::close(out[0]);
    ASSERT_GE(got.size(), 46u);
    EXPECT_EQ(Le32At(got, 4), 0xFFFFFFFFu);
    EXPECT_EQ(Le32At(got, 42), 0xFFFFFFFFu);
    EXPECT_EQ((got.size() - 46) % 8, 0u) << "the stream ends inside a frame";
    EXPECT_LT(got.size() - 46, full.size()) << "the run was not stopped";
    EXPECT_TRUE(std::equal(got.begin() + 46, got.end(), full.begin()));
  }
}

// A stop before any file was begun (the stream's header never came), and
// one after the last output was put in place (the program was still waiting
// to print its summary, to a full pipe): each gets its line, and the status
// of the signal.
TEST(CliStopWhileWaiting, BeforeTheFirstFileAndAfterTheLastTheLineSaysSo) {
  for (const Stop stop : kStops) {
    SCOPED_TRACE(::strsignal(stop.sig));
    TempDir dir;
    {
      StalledProducer silent({}, 1, std::chrono::milliseconds(0));
      testing_support::StartedProgram cli({WAVWIDEN_CLI, "-", "-o", "out.wav"}, dir.path().string(), silent.read_fd());
      // Whenever it comes, the program has nothing: wait for it to be
      // waiting, as far as the test can see (its handler installed).
      ASSERT_TRUE(WaitFor([&] {
        std::ifstream status("/proc/" + std::to_string(cli.pid()) + "/status");
        for (std::string line; std::getline(status, line);) {
          if (line.rfind("SigCgt:", 0) == 0)
            return ((std::stoull(line.substr(7), nullptr, 16) >> (stop.sig - 1)) & 1) != 0;
        }
        return false;
      }));
      ASSERT_TRUE(cli.Signal(stop.sig));
      ASSERT_TRUE(cli.Wait(kGone)) << "still running after the signal";
      ASSERT_TRUE(WIFEXITED(cli.status()));
      EXPECT_EQ(WEXITSTATUS(cli.status()), stop.status);
      EXPECT_EQ(cli.err(), "wavwiden-cli: stopped before any output was written: nothing was converted\n");
      EXPECT_TRUE(testing_support::FolderListing(dir.path()).empty()) << "something was left";
    }

    const Bytes samples = testing_support::Noise(6000, 43);
    testing_support::WriteFile(dir.File("in.wav"), testing_support::CanonicalWav(2, 48000, 24, samples));
    // A standard output that is full already: the summary waits in write(2)
    // for a reader that takes nothing, and the stop ends that wait too.
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC | O_NONBLOCK), 0);
    const std::vector<std::uint8_t> filler(1 << 16, 'x');
    std::size_t filled = 0;
    for (ssize_t n; (n = ::write(out[1], filler.data(), filler.size())) > 0;) filled += static_cast<std::size_t>(n);
    ::fcntl(out[0], F_SETFL, 0);
    ::fcntl(out[1], F_SETFL, 0);
    testing_support::StartedProgram cli({WAVWIDEN_CLI, "in.wav"}, dir.path().string(), -1, out[1]);
    ::close(out[1]);
    ASSERT_TRUE(WaitFor([&] {
      std::ifstream wchan("/proc/" + std::to_string(cli.pid()) + "/wchan");
      std::string where;
      wchan >> where;
      return where.find("pipe_write") != std::string::npos;  // anon_pipe_write on recent kernels
    })) << "the summary was not waiting for its reader";
    ASSERT_TRUE(testing_support::Exists(dir.File("in_LE.wav")));
    ASSERT_TRUE(cli.Signal(stop.sig));
    ASSERT_TRUE(cli.Wait(kGone)) << "still running after the signal";
    ASSERT_TRUE(WIFEXITED(cli.status()));
    EXPECT_EQ(WEXITSTATUS(cli.status()), stop.status);
    EXPECT_EQ(cli.err(),
              "wavwiden-cli: cannot write the standard output (Interrupted system call)\n"
              "wavwiden-cli: stopped after the conversion had ended: the output is complete\n");
    int queued = 0;
    ASSERT_EQ(::ioctl(out[0], FIONREAD, &queued), 0);
    EXPECT_EQ(static_cast<std::size_t>(queued), filled) << "the summary went after all";
    ::close(out[0]);
    const Bytes got = testing_support::ReadFile(dir.File("in_LE.wav"));
    EXPECT_EQ(got.size(), 46u + 8000u);
    ExpectValidPartial(got, Widened(samples));
  }
}

// --json after a stop: a file that was never begun has a status and a code
// of its own, not an empty status.
TEST(CliStopWhileWaiting, AFileNeverBegunIsNotStartedInTheJson) {
  const Stop stop = kStops[0];
  TempDir dir;
  StalledProducer silent({}, 1, std::chrono::milliseconds(0));
  const std::string json = dir.File("out.json");
  const int out = ::open(json.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(out, 0);
  testing_support::StartedProgram cli({WAVWIDEN_CLI, "--json", "-", "-o", "out.wav"}, dir.path().string(),
                                      silent.read_fd(), out);
  ::close(out);
  ASSERT_TRUE(WaitFor([&] {
    std::ifstream status("/proc/" + std::to_string(cli.pid()) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("SigCgt:", 0) == 0) return ((std::stoull(line.substr(7), nullptr, 16) >> (stop.sig - 1)) & 1) != 0;
    }
    return false;
  }));
  ASSERT_TRUE(cli.Signal(stop.sig));
  ASSERT_TRUE(cli.Wait(kGone)) << "still running after the signal";
  ASSERT_TRUE(WIFEXITED(cli.status()));
  EXPECT_EQ(WEXITSTATUS(cli.status()), stop.status);
  EXPECT_EQ(cli.err(), "wavwiden-cli: stopped before any output was written: nothing was converted\n");
  const Bytes line = testing_support::ReadFile(json);
  const nlohmann::json record = nlohmann::json::parse(std::string(line.begin(), line.end()));
  EXPECT_EQ(record["input"], "-");
  EXPECT_EQ(record["status"], "not started");
  EXPECT_EQ(record["code"], "stopped-before-start");
  EXPECT_FALSE(record.contains("frames"));
}

}  // namespace
