// Runs from a stream and into a descriptor, held to the run from a file by
// name: the same samples, the same lines less the second header listing, and
// the header that a pipe can take.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <ostream>
#include <thread>

#include "convert/run.h"
#include "tests/support/block_latch.h"
#include "tests/support/files.h"
#include "tests/support/pipes.h"
#include "tests/support/recording_report.h"
#include "tests/support/thread_state.h"
#include "tests/support/wav_bytes.h"
#include "wav/header_reader.h"
#include "wav/input_choice.h"

namespace {

using convert::Mode;
using testing_support::BlockLatch;
using testing_support::Bytes;
using testing_support::ByteWriter;
using testing_support::Le32At;
using testing_support::Noise;
using testing_support::PipeDrain;
using testing_support::PipeFeed;
using testing_support::RecordingReport;
using testing_support::TempDir;
using Lines = std::vector<std::string>;

const Mode kModes[] = {Mode::S24LE, Mode::S32LE, Mode::HalfRate};

// A header with the given data size over the given samples, then any trailing
// bytes; a LIST chunk before "data" when asked, as ffmpeg writes.
Bytes Stream(std::uint16_t channels, std::uint16_t bits, std::uint32_t data_size, const Bytes& samples,
             const Bytes& trailing = {}, bool list_first = false) {
  const auto block = static_cast<std::uint16_t>(channels * bits / 8);
  ByteWriter w;
  w.Tag("RIFF").U32(0xFFFFFFFF).Tag("WAVE").Tag("fmt ").U32(16).FormatRecord(1, channels, 48000, block, bits);
  if (list_first) w.Tag("LIST").U32(26).Tag("INFO").Tag("ISFT").U32(14).Fill(14, 'L');
  w.Tag("data").U32(data_size).Raw(samples).Raw(trailing);
  return w.bytes();
}

struct StreamCase {
  const char* name;
  Bytes bytes;
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

std::vector<StreamCase> Cases() {
  const Bytes list = ByteWriter().Tag("LIST").U32(16).Tag("INFO").Tag("ICMT").U32(4).Tag("abc").bytes();
  // Two and a half blocks of stereo S24_3LE and two stray bytes.
  const Bytes stereo24 = Noise(196608 * 5 / 2 + 2, 1);
  const Bytes mono16 = Noise(2 * 140001, 2);
  return {
      {"DeclaredSizeThenAChunkAfterTheSamples", Stream(2, 24, 196608 * 2, stereo24, list)},
      {"FfmpegsUnknownSizes", Stream(2, 24, 0xFFFFFFFF, stereo24, {}, true)},
      {"ZeroSizeAndAChunkAfterTheSamples", Stream(1, 16, 0, mono16, list)},
      {"SoxsPlaceholder", Stream(2, 24, 0x7FFFEFFC, stereo24)},
      {"MoreDeclaredThanArrives", Stream(1, 16, 0x10000000, mono16)},
      // Its S24_LE form would pass 4 GiB, had it all come: only what comes counts.
      {"DeclaresPastTheLimitAndEndsLongBefore", Stream(1, 16, 0x90000000, mono16)},
      {"EndsInsideASample", Stream(6, 24, 0xFFFFFFFF, Noise(18 * 3001 + 2, 3))},
      {"EmptyStream", {}},
  };
}

// What the window's run from the file makes of the same bytes.
struct FromFile {
  Lines choice;
  Lines run;
  convert::RunResult result;
  Bytes output;
};

FromFile ConvertFile(Mode mode, const Bytes& bytes) {
  TempDir dir;
  const std::string in = dir.File("in.wav");
  const std::string out = dir.File("out.wav");
  testing_support::WriteFile(in, bytes);
  wav::WaveState state;
  RecordingReport choice;
  wav::ChooseInput(in, state, choice);
  RecordingReport run;
  FromFile f;
  f.result = convert::Run(mode, in, out, state, run);
  f.choice = choice.lines;
  f.run = run.lines;
  f.output = testing_support::ReadFile(out);
  return f;
}

// The run's lines without the header listing it makes when it reads a file
// again: a stream's run goes on from its one walk.
Lines WithoutSecondListing(const Lines& run, const Lines& listing) {
  Lines l = run;
  const auto at = std::search(l.begin(), l.end(), listing.begin(), listing.end());
  if (at != l.end()) l.erase(at, at + static_cast<long>(listing.size()));
  return l;
}

class StreamRun : public ::testing::TestWithParam<StreamCase> {};

TEST_P(StreamRun, ConvertsWhatTheFileRunConvertsIntoAFileAndIntoAPipe) {
  const StreamCase& c = GetParam();
  for (const Mode mode : kModes) {
    SCOPED_TRACE(static_cast<int>(mode));
    const FromFile file = ConvertFile(mode, c.bytes);

    // From a stream into a file: the very file.
    {
      PipeFeed feed(c.bytes, 5000);
      wav::StreamReader in(feed.fd());
      wav::WaveState state;
      RecordingReport choice;
      const wav::InputChoice chosen = wav::ChooseStream(in, state, choice);
      EXPECT_EQ(choice.lines, file.choice);
      if (chosen.outcome != wav::Outcome::Ok) {
        EXPECT_FALSE(file.result.ok);
        EXPECT_EQ(chosen.outcome, wav::Outcome::UnsupportedInput);
        continue;
      }
      TempDir dir;
      const std::string out = dir.File("out.wav");
      RecordingReport run;
      const convert::RunResult r =
          convert::Run(mode, convert::Source::Stream(in), convert::Sink::File(out), state, run);
      EXPECT_TRUE(r.ok);
      EXPECT_EQ(r.samples, file.result.samples);
      EXPECT_EQ(run.lines, WithoutSecondListing(file.run, file.choice));
      EXPECT_TRUE(testing_support::ReadFile(out) == file.output) << "the stream's output differs";
      EXPECT_EQ(state.InHandle, -1);
      EXPECT_EQ(state.OutHandle, -1);
    }

    // From the file into a pipe: a header that says "unknown", the same samples.
    {
      TempDir dir;
      const std::string in = dir.File("in.wav");
      testing_support::WriteFile(in, c.bytes);
      wav::WaveState state;
      RecordingReport choice;
      wav::ChooseInput(in, state, choice);
      PipeDrain drain;
      RecordingReport run;
      const convert::RunResult r =
          convert::Run(mode, convert::Source::File(in), convert::Sink::Descriptor(drain.fd()), state, run);
      EXPECT_NE(::fcntl(drain.fd(), F_GETFD), -1) << "the run closed a descriptor it was given";
      const Bytes& piped = drain.Finish();
      ASSERT_EQ(r.ok, file.result.ok);
      if (!r.ok) continue;
      ASSERT_EQ(piped.size(), file.output.size());
      Bytes want = file.output;
      for (const std::size_t at : {4, 42}) std::fill_n(want.begin() + static_cast<long>(at), 4, 0xFF);
      EXPECT_TRUE(piped == want) << "the piped output differs beyond its two sizes";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, StreamRun, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ffmpeg's 0xFFFFFFFF and sox's placeholder (the most whole frames in
// 0x7FFFF000 bytes, which sox streams past) say nothing about the length;
// a size the header means, arecord's 0x80000000 too, bounds the run.
TEST(StreamRunProgress, CountsBytesWhereTheTotalIsUnknownAndPercentWhereTheHeaderSaysIt) {
  const Bytes samples = Noise(196608 * 3 + 600, 4);
  struct Row {
    std::uint32_t declared;
    std::vector<std::int64_t> bytes;
    std::vector<int> percent;
  };
  const std::vector<std::int64_t> every_block = {0, 196608, 2 * 196608, 3 * 196608, 3 * 196608 + 600};
  const Row rows[] = {
      {0xFFFFFFFF, every_block, {}},
      {0x7FFFEFFC, every_block, {}},
      {196608 * 2, {}, {0, 50, 100}},
      {0x80000000, {}, {0, 0, 0, 0, 0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.declared);
    PipeFeed feed(Stream(2, 24, row.declared, samples));
    wav::StreamReader in(feed.fd());
    wav::WaveState state;
    RecordingReport choice;
    ASSERT_EQ(wav::ChooseStream(in, state, choice).outcome, wav::Outcome::Ok);
    TempDir dir;
    RecordingReport run;
    ASSERT_TRUE(
        convert::Run(Mode::S32LE, convert::Source::Stream(in), convert::Sink::File(dir.File("o.wav")), state, run).ok);
    EXPECT_EQ(run.progress_bytes, row.bytes);
    EXPECT_EQ(run.progress, row.percent);
  }
}

// A descriptor that is a regular file keeps its header current from where it
// stands; one open for appending cannot be rewritten and is written as a pipe.
TEST(DescriptorSink, ARegularFileIsKeptCurrentAndAnAppendedOneIsWrittenAsAPipe) {
  TempDir dir;
  const std::string in = dir.File("in.wav");
  const Bytes input = Stream(2, 16, 0, Noise(4 * 100001, 5));
  testing_support::WriteFile(in, input);
  const FromFile file = ConvertFile(Mode::S24LE, input);
  const Bytes before = {'a', 'b', 'c'};

  for (const bool append : {false, true}) {
    SCOPED_TRACE(append ? "appending" : "positioned");
    const std::string out = dir.File(append ? "appended.wav" : "positioned.wav");
    testing_support::WriteFile(out, before);
    const int fd = ::open(out.c_str(), O_WRONLY | (append ? O_APPEND : 0));
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::lseek(fd, 0, SEEK_END), 3);
    wav::WaveState state;
    RecordingReport choice;
    wav::ChooseInput(in, state, choice);
    RecordingReport run;
    ASSERT_TRUE(convert::Run(Mode::S24LE, convert::Source::File(in), convert::Sink::Descriptor(fd), state, run).ok);
    EXPECT_NE(::fcntl(fd, F_GETFD), -1);
    ::close(fd);

    Bytes want = before;
    want.insert(want.end(), file.output.begin(), file.output.end());
    if (append) {
      for (const std::size_t at : {4, 42}) std::fill_n(want.begin() + 3 + static_cast<long>(at), 4, 0xFF);
    }
    EXPECT_TRUE(testing_support::ReadFile(out) == want);
  }
}

TEST(DescriptorSink, AReaderThatWentAwayIsAWriteFailureWithEpipe) {
  TempDir dir;
  const std::string in = dir.File("in.wav");
  testing_support::WriteFile(in, Stream(2, 24, 0, Noise(196608 * 8, 6)));
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  ::signal(SIGPIPE, SIG_IGN);
  wav::WaveState state;
  RecordingReport choice;
  wav::ChooseInput(in, state, choice);
  RecordingReport run;
  const convert::RunResult r =
      convert::Run(Mode::S24LE, convert::Source::File(in), convert::Sink::Descriptor(fds[1]), state, run);
  EXPECT_EQ(r.outcome, wav::Outcome::WriteFailed);
  EXPECT_EQ(r.error, EPIPE);
  EXPECT_EQ(run.lines.back(), wav::kWriteFailed);
  ::close(fds[1]);
}

}  // namespace

namespace {

// Descriptors someone left non-blocking: a read or write that would wait
// fails with EAGAIN, which is not the end of the stream nor a failed write.
// The output pipe is full before the run begins, so that its first write
// fails so; after each piece of the input, the next comes only once the run
// has written all it could and sleeps with the input empty, so that its read
// has failed so too.
TEST(NonBlockingPipes, AreWaitedForOnBothSides) {
  const Bytes input = Stream(2, 24, 0xFFFFFFFF, Noise(196608 * 6 + 6, 8));
  const FromFile file = ConvertFile(Mode::S32LE, input);
  Bytes want = file.output;
  for (const std::size_t at : {4, 42}) std::fill_n(want.begin() + static_cast<long>(at), 4, 0xFF);
  // What the run writes for the first `in` bytes of the stream: its header
  // and the whole frames.
  const auto written_for = [&](std::size_t in) { return std::min(want.size(), 46 + (in - 44) / 6 * 8); };

  int in[2], out[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(out), 0);
  ::fcntl(in[0], F_SETFL, O_NONBLOCK);
  ::fcntl(out[1], F_SETFL, O_NONBLOCK);
  std::size_t filled = 0;
  const Bytes filler(65536, 0x5A);
  for (ssize_t n; (n = ::write(out[1], filler.data(), filler.size())) > 0;) filled += static_cast<std::size_t>(n);
  ASSERT_GT(filled, 0u);

  constexpr std::size_t kPiece = 60000;  // less than the pipe holds
  std::atomic<std::size_t> sent{0};
  const auto send = [&](std::size_t n) {
    n = std::min(n, input.size() - sent);
    EXPECT_EQ(::write(in[1], input.data() + sent, n), static_cast<ssize_t>(n));
    sent += n;
  };
  send(kPiece);
  wav::StreamReader reader(in[0]);
  wav::WaveState state;
  RecordingReport choice;
  ASSERT_EQ(wav::ChooseStream(reader, state, choice).outcome, wav::Outcome::Ok);

  std::atomic<pid_t> run_tid{0};
  convert::RunResult r;
  RecordingReport run;
  std::thread runner([&] {
    run_tid = testing_support::ThisThreadId();
    r = convert::Run(Mode::S32LE, convert::Source::Stream(reader), convert::Sink::Descriptor(out[1]), state, run);
    ::close(out[1]);
  });
  // Polls for a state the run reaches and holds; the deadline only guards
  // against a run that never gets there.
  const auto wait_for = [](const char* what, const std::function<bool()>& state_reached) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!state_reached()) {
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "gave up waiting for " << what;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  };
  // With bytes to write and the pipe full, the run asleep waits for room.
  wait_for("the run to wait for room in the full pipe",
           [&] { return run_tid != 0 && testing_support::ThreadSleeps(run_tid); });
  std::atomic<std::size_t> taken{0};
  Bytes got;
  std::thread consumer([&] {
    std::uint8_t buf[65536];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) {
      got.insert(got.end(), buf, buf + n);
      taken += static_cast<std::size_t>(n);
    }
  });
  // All it could write taken, the input empty, the run asleep: it waits for
  // the stream. (Where it never gets there the stream ends early, and the
  // output shows what was lost.)
  while (sent < input.size() && wait_for("the run to wait for the stream", [&] {
           int queued = -1;
           return taken == filled + written_for(sent) && ::ioctl(in[0], FIONREAD, &queued) == 0 && queued == 0 &&
                  testing_support::ThreadSleeps(run_tid);
         })) {
    send(kPiece);
  }
  ::close(in[1]);
  runner.join();
  consumer.join();
  ::close(in[0]);
  ::close(out[0]);
  EXPECT_TRUE(r.ok) << r.error;
  ASSERT_GE(got.size(), filled);
  EXPECT_TRUE(std::equal(got.begin(), got.begin() + static_cast<long>(filled), filler.begin()));
  EXPECT_TRUE(Bytes(got.begin() + static_cast<long>(filled), got.end()) == want);
}

}  // namespace

namespace {

// Reads from fd until `want` bytes are in `got`; false when they have not
// come within 30 s (the run is waiting for something it need not wait for).
bool ReadUntil(int fd, Bytes& got, std::size_t want) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::uint8_t buf[65536];
  while (got.size() < want) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    const ssize_t n = ::read(fd, buf, std::min(sizeof buf, want - got.size()));
    if (n <= 0) return false;
    got.insert(got.end(), buf, buf + n);
  }
  return true;
}

// Takes what the pipe holds now into got, without waiting for more.
void TakeQueued(int fd, Bytes& got) {
  int queued = 0;
  if (::ioctl(fd, FIONREAD, &queued) != 0 || queued <= 0) return;
  const std::size_t at = got.size();
  got.resize(at + static_cast<std::size_t>(queued));
  const ssize_t n = ::read(fd, got.data() + at, static_cast<std::size_t>(queued));
  got.resize(at + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
}

// A live stream: what has come is converted and written at once, whole
// frames of it, while the producer has sent far less than a block and waits;
// the frame it stopped inside is finished by what comes next. In the end the
// output is the file run's, byte for byte: the half rate's parity runs on
// across the short blocks, and the filter's output does not depend on them.
TEST(LiveStream, WhatHasComeIsWrittenWithoutWaitingForAWholeBlock) {
  const Bytes samples = Noise(196608 * 2 + 6 * 1000, 9);
  const Bytes stream = Stream(2, 24, 0xFFFFFFFF, samples);
  constexpr std::size_t kHeader = 44;
  // Header and 1001 frames and a half: far less than the 32768 frames of a block.
  const std::size_t first = kHeader + 6 * 1001 + 3;
  struct Row {
    Mode mode;
    std::size_t out_first;  // output bytes for the 1001 whole frames, the header not counted
  };
  const Row rows[] = {
      {Mode::S24LE, 1001 * 8}, {Mode::S32LE, 1001 * 8}, {Mode::HalfRate, 501 * 6}, {Mode::HalfRateFilter, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.mode));
    const FromFile file = ConvertFile(row.mode, stream);
    ASSERT_TRUE(file.result.ok);
    int in[2], out[2];
    ASSERT_EQ(::pipe(in), 0);
    ASSERT_EQ(::pipe(out), 0);
    ASSERT_EQ(::write(in[1], stream.data(), first), static_cast<ssize_t>(first));
    wav::StreamReader reader(in[0]);
    wav::WaveState state;
    RecordingReport choice;
    ASSERT_EQ(wav::ChooseStream(reader, state, choice).outcome, wav::Outcome::Ok);
    convert::RunResult r;
    RecordingReport run;
    // The run is held after each read it has written out: with the frames
    // that came written, the test looks at the pipe while the run cannot
    // write more.
    BlockLatch latch;
    convert::RunControl control;
    control.between_blocks = latch.Hook();
    std::thread runner([&] {
      r = convert::Run(row.mode, convert::Source::Stream(reader), convert::Sink::Descriptor(out[1]), state, run,
                       control);
      ::close(out[1]);
    });
    Bytes got;
    // The filter's first output waits for its length; the other modes' must
    // all be there once the run has taken what came.
    bool arrived = row.out_first == 0;
    for (int held = 1; !arrived && latch.WaitHeld(held); ++held) {
      TakeQueued(out[0], got);
      arrived = got.size() >= 46 + row.out_first;
      if (!arrived) latch.Let();
    }
    if (arrived && row.out_first > 0) {
      EXPECT_EQ(got.size(), 46 + row.out_first) << "more than the whole frames that came";
      EXPECT_TRUE(std::equal(got.begin() + 46, got.end(), file.output.begin() + 46)) << "other samples";
    }
    latch.Open();
    // The rest, and the end of the stream; then everything.
    for (std::size_t at = first; at < stream.size();) {
      const ssize_t n = ::write(in[1], stream.data() + at, stream.size() - at);
      ASSERT_GT(n, 0);
      at += static_cast<std::size_t>(n);
    }
    ::close(in[1]);
    ReadUntil(out[0], got, file.output.size() + 1);
    runner.join();
    ::close(out[0]);
    ::close(in[0]);
    EXPECT_TRUE(arrived) << "what came was not written";
    EXPECT_TRUE(r.ok);
    Bytes want = file.output;
    for (const std::size_t at : {4, 42}) std::fill_n(want.begin() + static_cast<long>(at), 4, 0xFF);
    EXPECT_TRUE(got == want) << "the stream's output differs from the file's";
  }
}

}  // namespace

namespace {

// What the output leaves out of a last frame begun is told, by file and by
// stream alike; but where the samples run to the end of the input, a single
// byte after an odd count of sample bytes is the pad byte of an odd-sized
// data chunk (sox streams one so), no part of a frame.
TEST(PartialFrame, IsToldExceptForThePadByteOfAnOddSizedChunk) {
  struct Row {
    const char* name;
    std::uint16_t channels, bits;
    std::uint32_t declared;
    std::size_t samples;  // bytes
    std::int64_t told;    // bytes left out, as told
  };
  const Row rows[] = {
      {"mono 24, odd frames and a pad byte, unknown size", 1, 24, 0xFFFFFFFF, 3 * 1001 + 1, 0},
      {"mono 24, odd frames and a pad byte, size 0", 1, 24, 0, 3 * 1001 + 1, 0},
      {"mono 24, even frames and a byte", 1, 24, 0xFFFFFFFF, 3 * 1000 + 1, 1},
      {"mono 24, odd frames and two bytes", 1, 24, 0xFFFFFFFF, 3 * 1001 + 2, 2},
      {"mono 24, declared to end one byte into a frame", 1, 24, 3 * 1001 + 1, 3 * 1001 + 7, 1},
      // A size past the end of the input is not trusted: the samples run to
      // the end, by stream as by file.
      {"mono 24, odd frames and a pad byte, size past the end", 1, 24, 410723, 3 * 1001 + 1, 0},
      {"mono 24, even frames and a byte, size past the end", 1, 24, 410723, 3 * 1000 + 1, 1},
      {"mono 16, a byte", 1, 16, 0xFFFFFFFF, 2 * 1001 + 1, 1},
      {"stereo 24, half a frame", 2, 24, 0xFFFFFFFF, 6 * 1001 + 3, 3},
      {"stereo 16, whole frames", 2, 16, 0xFFFFFFFF, 4 * 1001, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Bytes bytes = Stream(row.channels, row.bits, row.declared, Noise(row.samples, 10));
    for (const Mode mode : {Mode::S24LE, Mode::HalfRate}) {
      const FromFile file = ConvertFile(mode, bytes);
      ASSERT_TRUE(file.result.ok);
      EXPECT_EQ(file.result.partial_frame_bytes, row.told);
      const std::string line = wav::WithNumber(wav::kPartialFrame, row.told);
      EXPECT_EQ(std::count(file.run.begin(), file.run.end(), line), row.told > 0 ? 1 : 0);

      PipeFeed feed(bytes, 700);
      wav::StreamReader in(feed.fd());
      wav::WaveState state;
      RecordingReport choice;
      ASSERT_EQ(wav::ChooseStream(in, state, choice).outcome, wav::Outcome::Ok);
      TempDir dir;
      RecordingReport run;
      const convert::RunResult r =
          convert::Run(mode, convert::Source::Stream(in), convert::Sink::File(dir.File("o.wav")), state, run);
      EXPECT_EQ(r.partial_frame_bytes, row.told);
      EXPECT_EQ(run.lines, WithoutSecondListing(file.run, file.choice));
      EXPECT_TRUE(testing_support::ReadFile(dir.File("o.wav")) == file.output);
    }
  }
}

}  // namespace

namespace {

// A front end's stop with a wake descriptor (RunControl::wake_fd) ends a run
// that waits for a stream that sends nothing more, or for a pipe that takes
// nothing more, as a run between blocks is stopped: outcome Stopped, and
// what was written is whole frames.
TEST(StopWhileWaiting, EndsAWaitForTheStreamOrForThePipe) {
  for (const bool stalled_input : {true, false}) {
    SCOPED_TRACE(stalled_input ? "a stream that sends nothing more" : "a pipe that takes nothing");
    ::signal(SIGPIPE, SIG_IGN);
    int wake[2], in[2], out[2];
    ASSERT_EQ(::pipe(wake), 0);
    ASSERT_EQ(::pipe(in), 0);
    ASSERT_EQ(::pipe(out), 0);
    std::atomic<bool> stop{false};
    const convert::RunControl control{&stop, convert::OutputOpen::CreateOrTruncate, nullptr, wake[0]};
    TempDir dir;
    const Bytes samples = Noise(stalled_input ? 6 * 1000 + 4 : 196608 * 20, 12);
    const Bytes bytes = Stream(2, 24, 0xFFFFFFFF, samples);
    const FromFile file = ConvertFile(Mode::S24LE, bytes);
    std::optional<wav::StreamReader> reader;
    wav::WaveState state;
    RecordingReport choice, run;
    if (stalled_input) {
      ASSERT_EQ(::write(in[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
      reader.emplace(in[0], wake[0]);
      ASSERT_EQ(wav::ChooseStream(*reader, state, choice).outcome, wav::Outcome::Ok);
    } else {
      testing_support::WriteFile(dir.File("in.wav"), bytes);
      wav::ChooseInput(dir.File("in.wav"), state, choice);
    }
    const auto source = stalled_input ? convert::Source::Stream(*reader) : convert::Source::File(dir.File("in.wav"));
    const auto sink = stalled_input ? convert::Sink::File(dir.File("out.wav")) : convert::Sink::Descriptor(out[1]);
    auto running =
        std::async(std::launch::async, [&] { return convert::Run(Mode::S24LE, source, sink, state, run, control); });
    // Under way and waiting: all 1000 frames in the file, or the pipe's
    // first bytes written.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      int queued = 0;
      const bool going = stalled_input ? testing_support::Exists(dir.File("out.wav")) &&
                                             testing_support::ReadFile(dir.File("out.wav")).size() >= 46 + 8000
                                       : ::ioctl(out[0], FIONREAD, &queued) == 0 && queued > 46;
      if (going || std::chrono::steady_clock::now() > deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    stop = true;
    ASSERT_EQ(::write(wake[1], "", 1), 1);
    // Only a guard: a run that does not stop waits for ever.
    const bool ended = running.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    // Let a run that did not stop go, so that the test ends: the stream
    // ends, the pipe's reader is gone.
    ::close(in[1]);
    if (!ended) {
      ::close(out[0]);
      out[0] = -1;
    }
    const convert::RunResult r = running.get();
    EXPECT_TRUE(ended) << "the run went on waiting";
    EXPECT_EQ(r.outcome, wav::Outcome::Stopped);
    EXPECT_EQ(run.lines.back(), wav::kStopped);
    Bytes got;
    if (stalled_input) {
      got = testing_support::ReadFile(dir.File("out.wav"));
      ASSERT_GE(got.size(), 46u);
      EXPECT_EQ(Le32At(got, 42), got.size() - 46) << "the header counts other bytes";
      EXPECT_EQ(got.size(), 46u + 8000u) << "the whole frames that came";
    } else {
      ::close(out[1]);
      std::uint8_t buf[65536];
      for (ssize_t n; out[0] >= 0 && (n = ::read(out[0], buf, sizeof buf)) > 0;) got.insert(got.end(), buf, buf + n);
      ASSERT_GE(got.size(), 46u);
      EXPECT_EQ((got.size() - 46) % 8, 0u) << "the pipe got part of a frame";
      EXPECT_LT(got.size(), file.output.size());
    }
    EXPECT_TRUE(std::equal(got.begin() + 46, got.end(), file.output.begin() + 46)) << "other samples";
    for (const int fd : {wake[0], wake[1], in[0], out[0]}) {
      if (fd >= 0) ::close(fd);
    }
    if (stalled_input) ::close(out[1]);
  }
}

}  // namespace
