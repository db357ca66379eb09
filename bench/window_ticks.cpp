// bench_window_ticks: how the window's thread fares while the window converts
// a large file. A 10 ms timer runs on the window's thread; each round clicks
// through steps (1), (2), (3) as a user would and records when the timer
// ticked until the window has taken the run's end. Printed per round: the
// whole run's time (click on (3) to the end taken), the longest gap between
// two ticks in that time (the click and the end count as ticks), and the
// number of ticks.
//
//   bench_window_ticks INPUT OUTPUT [ROUNDS]
//
// INPUT is made (stereo S24_3LE at 48 kHz, 1 GB of samples) when it does not
// exist. The output is removed and the file system synced before each round.
// The same source builds against a window that converts on its own thread
// and against one that converts inside the click, so that both are measured
// alike (bench/window_run.sh does that).
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "app/Main1.h"
#include "platform/application.h"
#include "platform/questions.h"

namespace {

using Clock = std::chrono::steady_clock;

double CpuMs() {
  rusage u {};
  ::getrusage(RUSAGE_SELF, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// Answers the window's questions: the input, the output, OK to the warning.
class Answers final : public platform::Questions {
 public:
  Answers(std::string in, std::string out) : in_(std::move(in)), out_(std::move(out)) {}
  std::optional<std::string> AskOpenFile(const platform::FileQuestion&) override { return in_; }
  std::optional<std::string> AskSaveFile(const platform::FileQuestion&) override { return out_; }
  int AskMessageBox(std::string_view, std::string_view, int flags) override { return flags == MB_YESNO ? IDYES : IDOK; }
  void ShowException(std::string_view message) override {
    std::fprintf(stderr, "exception: %.*s\n", static_cast<int>(message.size()), message.data());
  }

 private:
  std::string in_, out_;
};

// Whether the window's run is still going after the click returned: never,
// for a window that converts inside the click.
template <class Form>
bool Busy(const Form& form) {
  if constexpr (requires { form.Converting(); }) {
    return form.Converting();
  } else {
    return false;
  }
}

bool MakeInput(const std::string& name, std::size_t data_bytes) {
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (fd < 0) return false;
  auto le32 = [](unsigned char* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
  };
  unsigned char h[44] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 2, 0};
  le32(h + 4, static_cast<std::uint32_t>(36 + data_bytes));
  le32(h + 24, 48000);
  le32(h + 28, 48000 * 6);
  h[32] = 6;
  h[34] = 24;
  h[36] = 'd', h[37] = 'a', h[38] = 't', h[39] = 'a';
  le32(h + 40, static_cast<std::uint32_t>(data_bytes));
  bool ok = ::write(fd, h, sizeof h) == static_cast<ssize_t>(sizeof h);
  std::vector<unsigned char> block(1 << 20);
  std::uint32_t x = 12345;
  for (std::size_t done = 0; ok && done < data_bytes; done += block.size()) {
    for (auto& b : block) {
      x ^= x << 13, x ^= x >> 17, x ^= x << 5;
      b = static_cast<unsigned char>(x >> 7);
    }
    const std::size_t n = std::min(block.size(), data_bytes - done);
    ok = ::write(fd, block.data(), n) == static_cast<ssize_t>(n);
  }
  return ::close(fd) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s INPUT OUTPUT [ROUNDS]\n", argv[0]);
    return 2;
  }
  const std::string in = argv[1];
  const std::string out = argv[2];
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
  if (::access(in.c_str(), R_OK) != 0) {
    std::fprintf(stderr, "making %s\n", in.c_str());
    if (!MakeInput(in, std::size_t{1000} * 1000 * 1000 / 6 * 6)) return 1;
  }
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  TApplication application;
  application.Initialize();
  Answers answers(in, out);
  platform::SetQuestions(&answers);

  std::printf("%-6s %10s %14s %8s %8s\n", "round", "run ms", "longest gap ms", "ticks", "cpu ms");
  for (int round = 1; round <= rounds; ++round) {
    ::unlink(out.c_str());
    ::sync();
    ::usleep(500000);
    TForm1 form(&application);
    form.Show();
    QCoreApplication::processEvents();
    form.Button1Click(nullptr);
    form.Button2Click(nullptr);

    std::vector<Clock::time_point> ticks;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, [&ticks] { ticks.push_back(Clock::now()); });
    timer.start(10);
    const double cpu_start = CpuMs();
    const Clock::time_point start = Clock::now();
    ticks.push_back(start);
    form.Button4Click(nullptr);
    while (Busy(form)) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const Clock::time_point end = Clock::now();
    const double cpu = CpuMs() - cpu_start;
    ticks.push_back(end);
    timer.stop();

    if (form.Memo1->Lines->Strings(form.Memo1->Lines->Count() - 1) != "ファイル書き込み終了") {
      std::fprintf(stderr, "the run did not finish\n");
      return 1;
    }
    std::sort(ticks.begin(), ticks.end());
    Clock::duration gap{};
    for (std::size_t i = 1; i < ticks.size(); ++i) gap = std::max(gap, ticks[i] - ticks[i - 1]);
    using ms = std::chrono::duration<double, std::milli>;
    std::printf("%-6d %10.1f %14.1f %8zu %8.1f\n", round, ms(end - start).count(), ms(gap).count(), ticks.size() - 2,
                cpu);
    std::fflush(stdout);
  }
  ::unlink(out.c_str());
  platform::SetQuestions(nullptr);
  return 0;
}
